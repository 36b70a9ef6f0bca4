// The Linux system figures: the parsers over captured /proc and sysfs
// texts, the reader over folders of captured files, and get_system_info on
// this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/SystemInfo.h"
#include "platform/SystemInfoParse.h"
#include "tests/support/testkit.h"

using namespace tezu::kit;
namespace fs = std::filesystem;

namespace {

std::string fixtureText(const std::string& name) {
    return testkit::readFile(testkit::fixture("platform/" + name));
}

// The reader converts ticks with this machine's own rate, so the tests below build their expected
// times from the same rate instead of assuming 100 a second.
int64 ticksPerSecond() {
    return ::sysconf(_SC_CLK_TCK);
}

}  // namespace

// Each row is a whole /proc/stat text with the active ticks expected for cpu0 and cpu1. The two
// are judged separately: a missing or unusable line empties its own figure and leaves the other
// one standing.
TEST(ProcStat, ActiveTicksOfProcessorsZeroAndOne) {
    struct Row {
        const char* name;
        std::string text;
        // Empty means that no figure could be read, which is different from a processor that has
        // been active for 0 ticks.
        std::optional<int64> cpu0;
        std::optional<int64> cpu1;
    };
    // In the cut-off row, cpu0 counts 1 + 2 + 3 + 6 + 7 + 8 = 27, leaving out the 4 and the 5 as
    // idle and iowait. Its cpu1 line stops after three fields, so it gives nothing rather than a
    // sum that is too small. Seven fields are enough, as the old kernel's row shows, but four are
    // not.
    const Row rows[] = {
        // user + nice + system + irq + softirq + steal; idle and iowait left out.
        {"vm capture, 15 processors", fixtureText("proc-stat-vm.txt"), 2565 + 399 + 254 + 3,
         2946 + 314 + 101 + 2},
        {"laptop, every field busy", fixtureText("proc-stat-laptop.txt"),
         926011 + 2054 + 291912 + 35660 + 14706 + 256,
         927351 + 2055 + 291828 + 35665 + 14706 + 256},
        {"one processor: no cpu1 line", fixtureText("proc-stat-1cpu.txt"),
         120433 + 12 + 40211 + 512, std::nullopt},
        {"old kernel without steal", fixtureText("proc-stat-old.txt"), 2500 + 5 + 1000 + 20 + 25,
         2500 + 5 + 1000 + 20 + 25},
        {"empty text", "", std::nullopt, std::nullopt},
        {"too few fields", "cpu  1 2 3\ncpu0 1 2 3 4\n", std::nullopt, std::nullopt},
        {"line cut off by the read", "cpu  1 1 1 1 1 1 1 1\ncpu0 1 2 3 4 5 6 7 8\ncpu1 1 2 3",
         1 + 2 + 3 + 6 + 7 + 8, std::nullopt},
        {"cpu10 is not cpu1", "cpu0 1 0 0 0 0 0 0 0\ncpu10 5 0 0 0 0 0 0 0\n", 1, std::nullopt},
        {"not a number", "cpu0 x 0 0 0 0 0 0 0\n", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        ProcStatTicks ticks = parseProcStat(row.text);
        EXPECT_EQ(ticks.active[0], row.cpu0) << row.name;
        EXPECT_EQ(ticks.active[1], row.cpu1) << row.name;
    }
}

// Total and available are parsed independently, so one bad line does not spoil the other figure.
TEST(MemInfo, TotalAndAvailable) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<int64> total;
        std::optional<int64> available;
    };
    // The kB unit also proves that a line is complete: "MemAvailable: 50" at the end of the text
    // could be the start of a longer number, so it is refused.
    const Row rows[] = {
        {"vm capture", fixtureText("meminfo-vm.txt"), 24680656, 24303792},
        {"old kernel: MemFree stands in", fixtureText("meminfo-old.txt"), 2055068, 803312},
        {"empty", "", std::nullopt, std::nullopt},
        {"no unit", "MemTotal: 1000\nMemAvailable: 500 kB\n", std::nullopt, 500},
        {"garbage", "MemTotal: lots kB\n", std::nullopt, std::nullopt},
        {"cut off", "MemTotal: 1000 kB\nMemAvailable: 50", 1000, std::nullopt},
    };
    for (const Row& row : rows) {
        MemInfo mem = parseMemInfo(row.text);
        EXPECT_EQ(mem.totalKB, row.total) << row.name;
        EXPECT_EQ(mem.availableKB, row.available) << row.name;
    }
}

// Both parsers answer in hertz, though cpuinfo is written in megahertz and cpufreq in kilohertz.
// The results are already computed in the table, which lets one loop check both parsers.
TEST(CpuClock, FromCpuinfoAndCpufreq) {
    struct Row {
        const char* name;
        std::optional<int64> got;
        std::optional<int64> expected;
    };
    // Digits after the sixth decimal are cut, not rounded: 1796.99999999 MHz gives 1796999999 Hz,
    // not 1797000000. Results such as 3400000000 do not fit in 32 bits. A cpufreq text must be a
    // number alone, so "12 kHz" is refused.
    const Row rows[] = {
        {"x86 cpuinfo", parseCpuInfoClock(fixtureText("cpuinfo-x86.txt")), 2445404000},
        {"arm cpuinfo has no clock", parseCpuInfoClock(fixtureText("cpuinfo-arm.txt")),
         std::nullopt},
        {"whole megahertz", parseCpuInfoClock("cpu MHz\t\t: 3000\n"), 3000000000},
        {"fraction past hertz dropped", parseCpuInfoClock("cpu MHz : 1796.99999999\n"), 1796999999},
        {"first processor wins", parseCpuInfoClock("cpu MHz : 800.000\ncpu MHz : 4000.000\n"),
         800000000},
        {"no number", parseCpuInfoClock("cpu MHz : fast\n"), std::nullopt},
        {"cpufreq kHz", parseCpuFreqMax("3400000\n"), 3400000000},
        {"cpufreq empty", parseCpuFreqMax(""), std::nullopt},
        {"cpufreq garbage", parseCpuFreqMax("12 kHz\n"), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.expected) << row.name;
    }
}

TEST(CpuList, CountsOnlineProcessors) {
    struct Row {
        const char* text;
        std::optional<int32> expected;
    };
    // Ranges include both ends, so "0-3,8-11" is 4 + 4 = 8 processors. A reversed range, an open
    // one or a wrong separator makes the whole list invalid; no partial count is given.
    const Row rows[] = {
        {"0-14\n", 15},      {"0\n", 1},           {"0-3,8-11\n", 8},
        {"0,2,4", 3},        {"", std::nullopt},   {"3-1", std::nullopt},
        {"a", std::nullopt}, {"0-", std::nullopt}, {"0;1", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseCpuList(row.text), row.expected) << '"' << row.text << '"';
    }
}

TEST(Units, TicksAndPages) {
    // 3221 is cpu0's sum in the virtual machine row of the ProcStat test: 3221 ticks at 100 a
    // second are 32.21 s.
    EXPECT_EQ(ticksToMicroseconds(3221, 100), 32210000);
    EXPECT_EQ(ticksToMicroseconds(7, 250), 28000);
    // Fractions of a microsecond are dropped: 1000000 / 300 gives 3333.
    EXPECT_EQ(ticksToMicroseconds(1, 300), 3333);
    EXPECT_EQ(ticksToMicroseconds(301, 300), 1003333);
    // A rate of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(ticksToMicroseconds(5, 0), 0);
    // A page is 4 kB here. Partial pages are dropped, negative sizes become 0, and 2^40 kB, which
    // would be 2^38 pages, is held at the largest int32.
    EXPECT_EQ(kilobytesToPages(16231084), 4057771);
    EXPECT_EQ(kilobytesToPages(3), 0);
    EXPECT_EQ(kilobytesToPages(-4), 0);
    EXPECT_EQ(kilobytesToPages(int64(1) << 40), INT32_MAX);
}

TEST(SystemInfoReader, DesktopWithCpufreq) {
    fs::path root = testkit::fixture("platform/root-desktop");
    SystemInfoReader reader(root / "proc", root / "sys");
    system_info info;
    ASSERT_EQ(reader.read(&info), B_OK);
    EXPECT_EQ(info.cpu_count, 2);
    EXPECT_EQ(info.cpu_clock_speed, 3400000000);  // cpufreq wins over "cpu MHz"
    EXPECT_EQ(info.max_pages, 16231084 / 4);
    // Used is total minus available, each turned into pages first: 4057771 - 3001385 = 1056386.
    EXPECT_EQ(info.used_pages, 16231084 / 4 - 12005540 / 4);
    EXPECT_EQ(info.cpu_infos[0].active_time,
              ticksToMicroseconds(926011 + 2054 + 291912 + 35660 + 14706 + 256, ticksPerSecond()));
    EXPECT_EQ(info.cpu_infos[1].active_time,
              ticksToMicroseconds(927351 + 2055 + 291828 + 35665 + 14706 + 256, ticksPerSecond()));
}

TEST(SystemInfoReader, BoardWithOneProcessorAndNoClock) {
    fs::path root = testkit::fixture("platform/root-arm");
    SystemInfoReader reader(root / "proc", root / "sys");
    system_info info;
    ASSERT_EQ(reader.read(&info), B_OK);
    EXPECT_EQ(info.cpu_count, 1);
    // With no clock in either source the figure is 0, and the call still succeeds.
    EXPECT_EQ(info.cpu_clock_speed, 0);
    EXPECT_EQ(info.max_pages, 2055068 / 4);
    EXPECT_EQ(info.used_pages, 2055068 / 4 - 803312 / 4);
    EXPECT_EQ(info.cpu_infos[0].active_time,
              ticksToMicroseconds(120433 + 12 + 40211 + 512, ticksPerSecond()));
    // The parser's empty cpu1 becomes 0 in the structure, which has no way to mark a figure as
    // absent.
    EXPECT_EQ(info.cpu_infos[1].active_time, 0);
}

TEST(SystemInfoReader, VirtualMachineUsesCpuinfoClock) {
    fs::path root = testkit::fixture("platform/root-vm");
    SystemInfoReader reader(root / "proc", root / "sys");
    system_info info;
    ASSERT_EQ(reader.read(&info), B_OK);
    EXPECT_EQ(info.cpu_count, 15);
    // The same value as the x86 cpuinfo text gives in the CpuClock test.
    EXPECT_EQ(info.cpu_clock_speed, 2445404000);
}

TEST(SystemInfoReader, MissingFilesGiveAnErrorAndZeros) {
    testkit::TempDir empty;
    SystemInfoReader reader(empty.path() / "proc", empty.path() / "sys");
    system_info info;
    // A leftover value, to show that a failing read clears the structure instead of leaving old
    // figures in it.
    info.max_pages = 77;
    EXPECT_EQ(reader.read(&info), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(info.max_pages, 0);
    EXPECT_EQ(info.cpu_infos[0].active_time, 0);
    EXPECT_GE(info.cpu_count, 1);  // the C library's count stands in
    EXPECT_EQ(reader.read(nullptr), B_BAD_VALUE);
}

// A call for some of the figures opens only the files they come from: the
// memory page's refresh works with no /proc/stat at all.
TEST(SystemInfoReader, ReadsOnlyTheFiguresAskedFor) {
    // Works on a copy, because the test deletes files from the folder.
    testkit::TempDir dir;
    fs::copy(testkit::fixture("platform/root-desktop"), dir.path(), fs::copy_options::recursive);
    fs::remove(dir.path() / "proc/stat");
    SystemInfoReader reader(dir.path() / "proc", dir.path() / "sys");
    system_info info;
    // Figures that were not asked for come back as 0, not as the caller left them; the 5 makes
    // that visible.
    info.cpu_infos[0].active_time = 5;
    ASSERT_EQ(reader.read(&info, B_SYSTEM_INFO_MEMORY), B_OK);
    EXPECT_EQ(info.max_pages, 16231084 / 4);
    EXPECT_EQ(info.used_pages, 16231084 / 4 - 12005540 / 4);
    EXPECT_EQ(info.cpu_clock_speed, 3400000000);
    EXPECT_EQ(info.cpu_infos[0].active_time, 0);
    EXPECT_EQ(reader.read(&info), B_ENTRY_NOT_FOUND);  // the load needs the missing file

    // The same reader is used on purpose: its failure to find stat must not stick once the file is
    // there again.
    fs::copy(testkit::fixture("platform/root-desktop/proc/stat"), dir.path() / "proc/stat");
    fs::remove(dir.path() / "proc/meminfo");
    ASSERT_EQ(reader.read(&info, B_SYSTEM_INFO_LOAD), B_OK);
    EXPECT_GT(info.cpu_infos[0].active_time, 0);
    EXPECT_EQ(info.max_pages, 0);
}

// The changing files are read afresh on every call through the descriptor
// kept open; the clock and the processor count are read once.
TEST(SystemInfoReader, RereadsChangingFiguresOnly) {
    testkit::TempDir dir;
    fs::copy(testkit::fixture("platform/root-desktop"), dir.path(), fs::copy_options::recursive);
    SystemInfoReader reader(dir.path() / "proc", dir.path() / "sys");
    system_info first;
    ASSERT_EQ(reader.read(&first), B_OK);

    // A descriptor kept open sees the new text only when the file is rewritten in place; a new
    // file under the same name would leave it on the old one.
    testkit::writeFile(dir.path() / "proc/stat",
                       "cpu0 100 0 0 0 0 0 0 0\ncpu1 200 0 0 0 0 0 0 0\n");
    testkit::writeFile(dir.path() / "proc/meminfo", "MemTotal: 4000 kB\nMemAvailable: 1000 kB\n");
    // Read again, these two would give 1000 Hz and 8 processors; the first call's 3400000000 and 2
    // must stay.
    testkit::writeFile(dir.path() / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1\n");
    testkit::writeFile(dir.path() / "sys/devices/system/cpu/online", "0-7\n");
    system_info second;
    ASSERT_EQ(reader.read(&second), B_OK);
    EXPECT_EQ(second.cpu_infos[0].active_time, ticksToMicroseconds(100, ticksPerSecond()));
    EXPECT_EQ(second.cpu_infos[1].active_time, ticksToMicroseconds(200, ticksPerSecond()));
    EXPECT_EQ(second.max_pages, 1000);
    // 4000 / 4 - 1000 / 4 = 750.
    EXPECT_EQ(second.used_pages, 750);
    EXPECT_EQ(second.cpu_clock_speed, first.cpu_clock_speed);
    EXPECT_EQ(second.cpu_count, first.cpu_count);
}

TEST(SystemInfoLive, AgreesWithThisMachine) {
    system_info info;
    ASSERT_EQ(get_system_info(&info), B_OK);
    EXPECT_EQ(info.cpu_count, int32(::sysconf(_SC_NPROCESSORS_ONLN)));

    // The total is compared exactly, but memory in use changes between the two reads, so it is
    // only checked against its bounds.
    MemInfo mem = parseMemInfo(testkit::readFile("/proc/meminfo"));
    ASSERT_TRUE(mem.totalKB);
    EXPECT_EQ(info.max_pages, *mem.totalKB / 4);
    EXPECT_GT(info.used_pages, 0);
    EXPECT_LE(info.used_pages, info.max_pages);

    // Follows the reader's own order: cpufreq first, then cpuinfo, then 0.
    std::optional<int64> clock =
        parseCpuFreqMax(testkit::readFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (!clock) {
        clock = parseCpuInfoClock(testkit::readFile("/proc/cpuinfo"));
    }
    EXPECT_EQ(info.cpu_clock_speed, clock.value_or(0));

    EXPECT_GT(info.cpu_infos[0].active_time, 0);
    system_info later;
    ASSERT_EQ(get_system_info(&later), B_OK);
    // Equal is allowed, since both calls may fall within one tick.
    EXPECT_GE(later.cpu_infos[0].active_time, info.cpu_infos[0].active_time);
    EXPECT_GE(later.cpu_infos[1].active_time, info.cpu_infos[1].active_time);
    if (info.cpu_count == 1) {
        EXPECT_EQ(info.cpu_infos[1].active_time, 0);
    }
}
