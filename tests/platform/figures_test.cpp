// The figures of the live fields: the parsers over captured texts, the
// reader over a captured laptop (/proc and sysfs), and the reader on this
// machine against what its own tools say.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <filesystem>

#include "platform/SystemFigures.h"
#include "tests/support/testkit.h"

using namespace tezu::kit;
namespace fs = std::filesystem;

namespace {

// The name is a path below the platform fixtures, so one helper serves both the single captured
// texts and files inside the root-laptop tree.
std::string fixtureText(const std::string& name) {
    return testkit::readFile(testkit::fixture("platform/" + name));
}

// Root of the captured machine. Its proc and sys folders are handed to the reader in place of the
// real ones, so the expected figures are fixed by the capture and not by the machine running the
// test.
fs::path laptop() {
    return testkit::fixture("platform/root-laptop");
}

}  // namespace

TEST(ProcStat, AllProcessorsTogether) {
    // An empty active marks a text the parser must turn down; total is then empty too. The sums
    // are spelled out column by column, so a wrong figure can be traced to the column that was
    // missed or counted twice. For the old kernel they come to 7100 active ticks and, with 90300
    // of idle and iowait, 97400 in total.
    struct Row {
        const char* name;
        std::string text;
        std::optional<int64> active;
        std::optional<int64> total;
    };
    // The two refused rows fix the limits: a cpu line with just four numbers gives nothing rather
    // than a partial sum, and the line of a single processor, cpu0, is not mistaken for the
    // combined one.
    const Row rows[] = {
        // Non-idle: user nice system irq softirq steal; then idle and iowait.
        {"laptop", fixtureText("proc-stat-laptop.txt"),
         1853362 + 4109 + 583740 + 71325 + 29412 + 512,
         1853362 + 4109 + 583740 + 71325 + 29412 + 512 + 30571447 + 48751},
        {"old kernel without steal", fixtureText("proc-stat-old.txt"), 5000 + 10 + 2000 + 40 + 50,
         5000 + 10 + 2000 + 40 + 50 + 90000 + 300},
        {"cut off in the first line", "cpu  1 2 3 4", std::nullopt, std::nullopt},
        {"cpu0 is not the sum", "cpu0 1 0 0 0 0 0 0 0\n", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        auto all = parseProcStat(row.text).all;
        EXPECT_EQ(all.has_value(), row.active.has_value()) << row.name;
        // Presence was compared above. This guard keeps a mismatch from dereferencing an empty
        // optional, so the remaining rows still run.
        if (all && row.active) {
            EXPECT_EQ(all->active, *row.active) << row.name;
            EXPECT_EQ(all->total, *row.total) << row.name;
        }
    }
}

TEST(MemInfo, Swap) {
    MemInfo mem = parseMemInfo(fixtureText("root-laptop/proc/meminfo"));
    EXPECT_EQ(mem.totalKB, 16231084);
    EXPECT_EQ(mem.availableKB, 9812344);
    EXPECT_EQ(mem.swapTotalKB, 8388604);
    EXPECT_EQ(mem.swapFreeKB, 6291452);
    // Without swap the lines are still there with 0 in them, and 0 is what must come back. The
    // second blank before the number must not matter.
    MemInfo none = parseMemInfo("MemTotal: 1000 kB\nSwapTotal:  0 kB\nSwapFree:  0 kB\n");
    EXPECT_EQ(none.swapTotalKB, 0);
    EXPECT_EQ(none.swapFreeKB, 0);
}

TEST(LoadAverage, OneMinuteInHundredths) {
    struct Row {
        const char* text;
        std::optional<int32> expected;
    };
    // The result is the first number times 100, as an integer. Missing decimals count as zeros, so
    // 0.5 gives 50, not 5, and 3 gives 300. Junk directly after the digits spoils the number. The
    // last row would be 9999999999900, far above the int32 limit of 2147483647, so it gives
    // nothing instead of a wrapped value.
    const Row rows[] = {
        {"0.52 0.58 0.59 1/467 12345\n", 52},
        {"9.28 11.89 8.63 7/343 11638\n", 928},
        {"123.45 1.00 1.00 1/1 1\n", 12345},
        {"0.5 0 0\n", 50},
        {"3 2 1\n", 300},
        {"", std::nullopt},
        {"x.52 0 0\n", std::nullopt},
        {"0.5x 0 0\n", std::nullopt},
        {"99999999999.00 0 0\n", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseLoadAverage(row.text), row.expected) << '"' << row.text << '"';
    }
}

TEST(Routes, TheDefaultRoutesInterface) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // A route counts as default when both destination and mask are zero and it is up; among those
    // the lowest metric wins. In the row with a route that is down, eth0 would win with metric 0
    // against 600, but its flags 0002 lack the lowest bit that 0001 and 0003 have. With equal
    // metrics a later route does not replace an earlier one, and wg0 shows that a gateway of zero
    // is no obstacle.
    const Row rows[] = {
        {"laptop: wired beats wireless by metric", fixtureText("root-laptop/proc/net/route"),
         "enp0s31f6"},
        {"one default route",
         header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                  "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         "eth0"},
        {"a route that is not up does not count",
         header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                  "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlan0"},
        {"equal metrics: the first",
         header + "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
         "wg0"},
        {"no default route",
         header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
        {"a half default: mask not 0",
         header + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n", std::nullopt},
        {"only the header", header, std::nullopt},
        {"malformed line", header + "eth0\tzz\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseDefaultRoute(row.text), row.expected) << row.name;
    }
}

TEST(NetDev, ByteCountersOfOneInterface) {
    std::string text = fixtureText("root-laptop/proc/net/dev");
    struct Row {
        const char* name;
        std::optional<int64> received;
        std::optional<int64> sent;
    };
    // Names must match whole: wlp2s is only the start of wlp2s0 and finds nothing, and the
    // heading's own text is not an interface. The count 2894572166 is above the int32 limit, so a
    // 32-bit signed step in the parser would show here.
    const Row rows[] = {
        {"lo", 1817276, 1817276},
        {"enp0s31f6", 2894572166, 123456789},  // a long name runs into its counter
        {"wlp2s0", 912345, 54321},
        {"wlp2s", std::nullopt, std::nullopt},
        {"eth0", std::nullopt, std::nullopt},
        {"face |bytes    packets errs drop fifo frame compressed multicast|bytes", std::nullopt,
         std::nullopt},
    };
    for (const Row& row : rows) {
        auto bytes = parseNetDev(text, row.name);
        // A fatal check, because the values below are dereferenced: past this point, bytes being
        // present means that the row has figures as well.
        ASSERT_EQ(bytes.has_value(), row.received.has_value()) << row.name;
        if (bytes) {
            EXPECT_EQ(bytes->received, *row.received) << row.name;
            EXPECT_EQ(bytes->sent, *row.sent) << row.name;
        }
    }
    // Bytes sent are the ninth number of a line. With three numbers the received count could be
    // read, but half a result is not given.
    EXPECT_EQ(parseNetDev("  eth0: 1 2 3\n", "eth0"), std::nullopt) << "cut short";
}

TEST(Sysfs, IntegersAndWords) {
    EXPECT_EQ(parseSysfsInteger("47000\n"), 47000);
    EXPECT_EQ(parseSysfsInteger("-5500\n"), -5500);
    EXPECT_EQ(parseSysfsInteger("0"), 0);
    EXPECT_EQ(parseSysfsInteger(""), std::nullopt);
    EXPECT_EQ(parseSysfsInteger("\n"), std::nullopt);
    // The whole text has to be one number: the 12 is not taken when something other than the
    // line's end follows it.
    EXPECT_EQ(parseSysfsInteger("12 34\n"), std::nullopt);
    EXPECT_EQ(parseSysfsInteger("not a number\n"), std::nullopt);
    EXPECT_EQ(trimmedText("Battery\n"), "Battery");
    EXPECT_EQ(trimmedText("  vm \n"), "vm");
    EXPECT_EQ(trimmedText("\n"), "");
}

TEST(Battery, SeveralBatteriesAsOneFigure) {
    // The mean is cut, not rounded: (80 + 95) / 2 is 87.5 and gives 87.
    const std::optional<int64> two[] = {80, 95};
    EXPECT_EQ(combinedBatteryPercent(two), 87);
    // An unreadable battery leaves the mean altogether. Counted as 0 it would pull the result down
    // to 30.
    const std::optional<int64> oneUnreadable[] = {std::nullopt, 60};
    EXPECT_EQ(combinedBatteryPercent(oneUnreadable), 60);
    // Values are brought into 0 to 100 before the mean is taken: 100 and 0 give 50, while the raw
    // 120 and -10 would give 55.
    const std::optional<int64> outOfRange[] = {120, -10};
    EXPECT_EQ(combinedBatteryPercent(outOfRange), 50);
    const std::optional<int64> unreadable[] = {std::nullopt};
    EXPECT_EQ(combinedBatteryPercent(unreadable), std::nullopt);
    // No battery at all must not end in a division by zero.
    EXPECT_EQ(combinedBatteryPercent({}), std::nullopt);
}

TEST(SystemFigureReader, CapturedLaptop) {
    SystemFigureReader reader(laptop() / "proc", laptop() / "sys");
    EXPECT_EQ(reader.hostName(), "tezu-laptop");
    EXPECT_EQ(reader.loadAverage(), 52);
    auto ticks = reader.processorTicks();
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->active, 1853362 + 4109 + 583740 + 71325 + 29412 + 512);
    EXPECT_EQ(reader.memory().swapFreeKB, 6291452);
    // The hottest of the thermal zones and the hwmon inputs; a zone that
    // gives no number, the labels and the limits do not count.
    EXPECT_EQ(reader.hottestTemperature(), 52000);
    EXPECT_EQ(reader.defaultRouteInterface(), "enp0s31f6");
    auto bytes = reader.interfaceBytes("enp0s31f6");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->received, 2894572166);
    // BAT0 and BAT1; the mains adapter and the mouse's battery are no
    // batteries of the machine.
    BatteryState battery = reader.battery();
    EXPECT_TRUE(battery.present);
    EXPECT_EQ(battery.percent, 87);
}

TEST(SystemFigureReader, NothingToReadGivesNothing) {
    testkit::TempDir empty;
    // Neither folder exists below the scratch folder. Building the reader must still work, and the
    // absence shows up later as empty results.
    SystemFigureReader reader(empty.path() / "proc", empty.path() / "sys");
    EXPECT_EQ(reader.hostName(), std::nullopt);
    EXPECT_EQ(reader.loadAverage(), std::nullopt);
    EXPECT_EQ(reader.processorTicks(), std::nullopt);
    EXPECT_EQ(reader.memory().totalKB, std::nullopt);
    EXPECT_EQ(reader.hottestTemperature(), std::nullopt);
    EXPECT_EQ(reader.defaultRouteInterface(), std::nullopt);
    EXPECT_EQ(reader.interfaceBytes("eth0"), std::nullopt);
    EXPECT_EQ(reader.interfaceAddress(""), std::nullopt);
    // Linux interface names have at most 15 bytes, so a name of 40 has to be refused, not cut
    // short or copied past a fixed-size field.
    EXPECT_EQ(reader.interfaceAddress(std::string(40, 'x')), std::nullopt);
    BatteryState battery = reader.battery();
    EXPECT_FALSE(battery.present);
    EXPECT_EQ(battery.percent, std::nullopt);
}

TEST(SystemFigureReader, ReadsChangingFiguresAgainAndFindsANewBattery) {
    testkit::TempDir dir;
    fs::path proc = dir.path() / "proc";
    fs::path sys = dir.path() / "sys";
    testkit::writeFile(proc / "loadavg", "0.52 0.58 0.59 1/467 12345\n");
    SystemFigureReader reader(proc, sys);
    EXPECT_EQ(reader.loadAverage(), 52);
    // The file is kept open; the kernel's files give new text at offset 0,
    // and a captured file written in place does the same.
    testkit::writeFile(proc / "loadavg", "1.25 0.58 0.59 1/467 12345\n");
    EXPECT_EQ(reader.loadAverage(), 125);

    // Asked before the battery appears, so that the reader has already looked and found none;
    // otherwise the loop below would prove nothing about finding it later.
    EXPECT_FALSE(reader.battery().present);
    testkit::writeFile(sys / "class/power_supply/BAT0/type", "Battery\n");
    testkit::writeFile(sys / "class/power_supply/BAT0/capacity", "42\n");
    // The list of batteries is taken afresh within a minute of calls.
    std::optional<BatteryState> found;
    // The loop does not sleep, so the renewed search has to come from the number of calls, not
    // from time passing. Sixty calls are the limit, and the first one that sees the battery ends
    // the loop.
    for (int call = 0; call < 60 && !found; ++call) {
        BatteryState state = reader.battery();
        if (state.present) {
            found = state;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->percent, 42);
}

TEST(SystemFiguresLive, AgreeWithThisMachine) {
    SystemFigureReader reader;
    // The buffer starts zeroed and gethostname is told of one byte less, so the name is terminated
    // even if it fills the space it was given.
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(reader.hostName(), std::string(name));
    EXPECT_TRUE(reader.loadAverage());
    auto ticks = reader.processorTicks();
    ASSERT_TRUE(ticks);
    // Strictly greater, since total also holds the idle and iowait ticks that active leaves out.
    EXPECT_GT(ticks->total, ticks->active);
    EXPECT_TRUE(reader.memory().swapTotalKB);
    EXPECT_TRUE(reader.interfaceBytes("lo"));
    EXPECT_EQ(reader.interfaceAddress("lo"), 0x7F000001u);

    // The default route as iproute2 gives it, and the interface's address
    // as getifaddrs gives it.
    testkit::RunResult route = testkit::run({"ip", "-4", "route", "show", "default"});
    auto iface = reader.defaultRouteInterface();
    // When ip fails or names no device, the reader must have found no default route either, and
    // there is no interface left whose address could be compared.
    if (route.code != 0 || route.out.find(" dev ") == std::string::npos) {
        EXPECT_EQ(iface, std::nullopt) << route.out;
        return;
    }
    ASSERT_TRUE(iface) << route.out;
    // The blanks on both sides make this a match of the whole name: eth0 is not found in a line
    // that says eth01.
    EXPECT_NE(route.out.find(" dev " + *iface + " "), std::string::npos) << route.out;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::vector<uint32> addresses;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An entry may come without an address, so the pointer is tested before its family is
        // read. An interface has one entry for each of its addresses, hence the list of results
        // instead of a single one.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && *iface == a->ifa_name) {
            // The socket address is in network byte order; it is turned round to compare with the
            // reader's host-order value. The numbers are copied, so nothing points into the list
            // once it is freed.
            addresses.push_back(
                ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
        }
    }
    ::freeifaddrs(list);
    auto address = reader.interfaceAddress(*iface);
    ASSERT_TRUE(address);
    // An interface can carry several IPv4 addresses and the reader gives one, so being among them
    // is enough.
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), *address), addresses.end());
}
