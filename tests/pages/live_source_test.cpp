// The live source on this machine: every field gives a text in its own
// form, read from the real system, and the rates and the processor load
// are measured between the source's own readings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "pages/FieldFormat.h"
#include "pages/LiveFieldSource.h"
#include "pages/PerformancePage.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/testkit.h"

using namespace tezu::pages;

namespace {

bool matches(const std::optional<std::string>& text, const char* pattern) {
    return text && std::regex_match(*text, std::regex(pattern));
}

// The clock the tests move by hand.
bigtime_t fakeNow = 1000000000;
bigtime_t fakeClock() {
    return fakeNow;
}

// "cpu" of /proc/stat with these active and idle ticks, and no processor lines.
std::string statWith(int64 active, int64 idle) {
    return "cpu  " + std::to_string(active) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
}

std::string netDevWith(int64 received, int64 sent) {
    return "Inter-|\n face |\nenp0s31f6: " + std::to_string(received) + " 0 0 0 0 0 0 0 " +
           std::to_string(sent) + " 0 0 0 0 0 0 0\n";
}

}  // namespace

TEST(LiveFieldSource, EveryFieldInItsForm) {
    ASSERT_EQ(remote, nullptr) << "no player front end in this test";
    LiveFieldSource source;
    source.startRefresh();
    struct Row {
        FieldName name;
        const char* pattern;
    };
    const Row rows[] = {
        {FieldName::time, "[0-2][0-9]:[0-5][0-9]"},
        {FieldName::timeSeconds, "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"},
        {FieldName::date, "[1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"},
        {FieldName::day, "Sun|Mon|Tue|Wed|Thu|Fri|Sat"},
        {FieldName::up, "[0-9]+m|[0-9]+h[0-5][0-9]m|[0-9]+d([0-2][0-9]h)?"},
        {FieldName::load, "[0-9]+(\\.[0-9]+)?"},
        {FieldName::cpu, "[0-9]{1,3}%"},
        {FieldName::mem, "[0-9]{1,3}%"},
        {FieldName::swap, "[0-9]{1,3}%"},
        {FieldName::disk, "[0-9]+(\\.[0-9])?[KMGTPE]?"},
    };
    for (const Row& row : rows) {
        auto text = source.text(row.name);
        EXPECT_TRUE(matches(text, row.pattern)) << int(row.name) << ": " << text.value_or("(none)");
    }
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(source.text(FieldName::host), std::string(host));
    // Without a player every player field is blank.
    for (FieldName name : {FieldName::title, FieldName::artist, FieldName::pos}) {
        EXPECT_EQ(source.text(name), std::string()) << int(name);
    }
}

TEST(LiveFieldSource, RatesAreMeasuredFromTheSourcesPreviousReading) {
    LiveFieldSource source("/proc", "/sys", fakeClock);
    source.startRefresh();
    auto firstIp = source.text(FieldName::ip);
    auto firstRx = source.text(FieldName::rx);
    if (!firstIp) {
        GTEST_SKIP() << "this machine has no default route";
    }
    EXPECT_TRUE(matches(firstIp, "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")) << *firstIp;
    // Nothing to measure against yet.
    EXPECT_EQ(firstRx, std::nullopt);
    EXPECT_EQ(source.text(FieldName::tx), std::nullopt);
    // The next refresh, a second later, measures from this one.
    fakeNow += 1000000;
    source.startRefresh();
    EXPECT_TRUE(matches(source.text(FieldName::rx), "[0-9]+(\\.[0-9])?[kM]B/s"));
    EXPECT_TRUE(matches(source.text(FieldName::tx), "[0-9]+(\\.[0-9])?[kM]B/s"));
}

TEST(LiveFieldSource, TheProcessorLoadLeavesThePerformancePagesSamplingAlone) {
    bigtime_t savedNow = now, savedLast = last;
    bigtime_t savedActive[2] = {lastActive[0], lastActive[1]};
    LiveFieldSource source;
    for (int i = 0; i < 3; ++i) {
        source.startRefresh();
        EXPECT_TRUE(matches(source.text(FieldName::cpu), "[0-9]{1,3}%"));
    }
    EXPECT_EQ(now, savedNow);
    EXPECT_EQ(last, savedLast);
    EXPECT_EQ(lastActive[0], savedActive[0]);
    EXPECT_EQ(lastActive[1], savedActive[1]);
}

TEST(LiveFieldSource, FreeSpaceOfRootAsDfWritesIt) {
    LiveFieldSource source;
    // The disk may change between the two readings: a few tries.
    std::string df, shown;
    bool same = testkit::waitFor(
        [&] {
            testkit::RunResult r = testkit::run({"df", "-h", "--output=avail", "/"});
            if (r.code != 0) {
                return false;
            }
            std::istringstream in(r.out);
            in >> df >> df;  // the header, then the figure
            source.startRefresh();
            shown = source.text(FieldName::disk).value_or("(none)");
            return shown == df;
        },
        std::chrono::milliseconds(3000));
    EXPECT_TRUE(same) << "df " << df << ", field " << shown;
}

// The source's wiring over a captured laptop: each field from its file,
// the processor load since boot at the first reading, the rates from the
// reading before, and outside text folded to the module's characters.
TEST(LiveFieldSource, CapturedLaptop) {
    testkit::TempDir dir;
    std::filesystem::copy(testkit::fixture("platform/root-laptop"), dir.path(),
                          std::filesystem::copy_options::recursive);
    testkit::writeFile(dir.path() / "proc/sys/kernel/hostname", "caf\xc3\xa9-laptop\n");
    LiveFieldSource source((dir.path() / "proc").string(), (dir.path() / "sys").string(),
                           fakeClock);
    source.startRefresh();
    struct Row {
        FieldName name;
        std::optional<std::string> expected;
    };
    const int64 active = 1853362 + 4109 + 583740 + 71325 + 29412 + 512;
    const Row rows[] = {
        {FieldName::load, "0.52"},
        {FieldName::cpu, formatPercentText(active * 100 / (active + 30571447 + 48751))},
        {FieldName::mem, "39%"},   // (16231084 - 9812344) / 16231084
        {FieldName::swap, "25%"},  // (8388604 - 6291452) / 8388604
        {FieldName::temp, "52C"},
        {FieldName::host, "cafe-laptop"},
        {FieldName::bat, "87%"},
        // The captured interface is not on this machine: no address.
        {FieldName::ip, std::nullopt},
        {FieldName::rx, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(source.text(row.name), row.expected) << int(row.name);
    }
    testkit::writeFile(
        dir.path() / "proc/net/dev",
        "Inter-|\n face |\nenp0s31f6: 2894672166 0 0 0 0 0 0 0 123456789 0 0 0 0 0 0 0\n");
    fakeNow += 1000000;
    source.startRefresh();
    auto rx = source.text(FieldName::rx);
    ASSERT_TRUE(rx);
    EXPECT_TRUE(matches(rx, "[0-9]+(\\.[0-9])?[kM]B/s")) << *rx;
    EXPECT_NE(*rx, "0kB/s") << "100000 bytes came in since the reading before";
    EXPECT_EQ(source.text(FieldName::tx), "0kB/s");
    EXPECT_EQ(source.text(FieldName::cpu), "0%") << "no tick since the reading before";
}

// A reading a few milliseconds after another (a page drawn just after its
// refresh) finds the counters moved by a tick or not at all: it shows the
// last measure, and the next reading measures from the one that made it.
TEST(LiveFieldSource, AReadingRightAfterAnotherShowsTheLastMeasure) {
    testkit::TempDir dir;
    std::filesystem::copy(testkit::fixture("platform/root-laptop"), dir.path(),
                          std::filesystem::copy_options::recursive);
    auto proc = dir.path() / "proc";
    testkit::writeFile(proc / "stat", statWith(1000, 3000));
    testkit::writeFile(proc / "net/dev", netDevWith(1000000, 0));
    LiveFieldSource source(proc.string(), (dir.path() / "sys").string(), fakeClock);
    auto read = [&](FieldName name) {
        source.startRefresh();
        return source.text(name).value_or("-");
    };
    EXPECT_EQ(read(FieldName::cpu), "25%") << "since boot";
    EXPECT_EQ(read(FieldName::rx), "-") << "nothing to measure from yet";

    // One second: 300 of 1000 ticks busy, 250 kB in.
    fakeNow += 1000000;
    testkit::writeFile(proc / "stat", statWith(1300, 3700));
    testkit::writeFile(proc / "net/dev", netDevWith(1250000, 0));
    EXPECT_EQ(read(FieldName::cpu), "30%");
    EXPECT_EQ(read(FieldName::rx), "250kB/s");

    // 5 ms later one tick has passed, a busy one, and a packet came in.
    struct Row {
        const char* name;
        bigtime_t after;
        int64 active, idle, received;
        const char* cpu;
        const char* rx;
    };
    const Row rows[] = {
        {"5 ms later: the last measure", 5000, 1301, 3700, 1251500, "30%", "250kB/s"},
        {"0.4 s later: still the last measure", 395000, 1340, 3760, 1290000, "30%", "250kB/s"},
        // 0.6 s after the reading that made the last measure: measured from it.
        {"0.6 s later: a new measure", 200000, 1400, 4100, 1400000, "20%", "250kB/s"},
    };
    for (const Row& row : rows) {
        fakeNow += row.after;
        testkit::writeFile(proc / "stat", statWith(row.active, row.idle));
        testkit::writeFile(proc / "net/dev", netDevWith(row.received, 0));
        EXPECT_EQ(read(FieldName::cpu), row.cpu) << row.name;
        EXPECT_EQ(read(FieldName::rx), row.rx) << row.name;
    }
}
