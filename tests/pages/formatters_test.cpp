// The pages' figures: every documented example and boundary, and the forms
// chosen where the fixed layouts run out of digits.
#include <gtest/gtest.h>

#include "pages/DiskspacePage.h"
#include "pages/Figure.h"
#include "pages/MemoryPage.h"
#include "pages/PerformancePage.h"
#include "pages/SystemPage.h"
#include "platform/SystemInfo.h"

using namespace tezu::pages;

TEST(SystemPage, ClockSpeed) {
    struct Row {
        int64 hertz;
        const char* expected;
    };
    // Megahertz are truncated but tenths of a gigahertz are rounded: 999999999 stays 999MHz, while
    // 1049999999 is 1.0GHz and 1050000000 is 1.1GHz. Below 10 MHz a leading zero keeps two digits,
    // negative input counts as 0, and 999GHz is the ceiling.
    const Row rows[] = {
        {0, "00MHz"},
        {5000000, "05MHz"},
        {90000000, "90MHz"},
        {99999999, "99MHz"},
        {100000000, "100MHz"},
        {450000000, "450MHz"},
        {999999999, "999MHz"},
        {1000000000, "1.0GHz"},
        {1049999999, "1.0GHz"},
        {1050000000, "1.1GHz"},
        {1449999999, "1.4GHz"},
        {1450000000, "1.5GHz"},
        {2445404000, "2.4GHz"},
        {9949999999, "9.9GHz"},
        // From here the tenths would need two whole digits: whole gigahertz.
        {9950000000, "10GHz"},
        {10499999999, "10GHz"},
        {10500000000, "11GHz"},
        {99499999999, "99GHz"},
        {99500000000, "100GHz"},
        {998999999999, "999GHz"},
        {999000000000, "999GHz"},
        {INT64_MAX, "999GHz"},
        {-1, "00MHz"},
    };
    for (const Row& row : rows) {
        std::string got = formatClockSpeed(row.hertz);
        EXPECT_EQ(got, row.expected) << row.hertz;
        EXPECT_LE(got.size(), 6u) << row.hertz;
    }
}

TEST(SystemPage, InstalledMemory) {
    struct Row {
        int32 pages;
        const char* expected;
    };
    // A page is 4 kB, so 256 pages make 1 MB and 255 truncate to 0. The dot groups thousands and
    // is no decimal point: 256000 pages are 1000 MB, "1.000MB". The gigabyte form rounds instead:
    // 4057771 pages are about 15.48 GB, shown as 15, and 6170164 about 23.54, shown as 24.
    const Row rows[] = {
        {0, "00MB"},
        {255, "00MB"},
        {256, "01MB"},
        {2048, "08MB"},
        {16384, "64MB"},
        {25599, "99MB"},
        {25600, "100MB"},
        {65536, "256MB"},
        {255999, "999MB"},
        {256000, "1.000MB"},
        {262144, "1.024MB"},
        {2559999, "9.999MB"},
        // 10,000 MB and more: whole gigabytes, rounded to the nearest.
        {2560000, "10GB"},
        {6170164, "24GB"},  // 24,680,656 kB of MemTotal, a "24 GB" machine
        {4057771, "15GB"},  // 16,231,084 kB: a "16 GB" laptop less its reserved memory
        {33554432, "128GB"},
        {INT32_MAX, "8192GB"},
        {-5, "00MB"},
    };
    for (const Row& row : rows) {
        std::string got = formatInstalledMemory(row.pages);
        EXPECT_EQ(got, row.expected) << row.pages;
        EXPECT_LE(got.size(), 7u) << row.pages;
    }
}

TEST(SystemPage, Uptime) {
    constexpr int64 s = 1000000;
    constexpr int64 h = 3600 * s;
    struct Row {
        int64 micros;
        const char* expected;
    };
    // Nine cells must hold each form, so every step up gives something away: the seconds at 1000
    // hours, the space after the d at 100 days, the minutes at 1000 days. 1000 hours are 41 days
    // (984 hours) and 16 hours. Past 9999 days and 23 hours the text stops growing, and negative
    // input shows zero.
    const Row rows[] = {
        {0, "00:00:00"},
        {999999, "00:00:00"},
        {59 * s, "00:00:59"},
        {60 * s, "00:01:00"},
        {23 * h + 59 * 60 * s + 59 * s, "23:59:59"},
        {99 * h + 59 * 60 * s + 59 * s + 999999, "99:59:59"},
        {100 * h, "100:00:00"},
        {999 * h + 59 * 60 * s + 59 * s, "999:59:59"},
        // 1000 hours and more: days, hours and minutes in the same nine cells.
        {1000 * h, "41d 16:00"},
        {1000 * h + 39 * 60 * s + 59 * s, "41d 16:39"},
        {(99 * 24 + 23) * h + 59 * 60 * s, "99d 23:59"},
        {100 * 24 * h, "100d00:00"},
        {(999 * 24 + 23) * h + 59 * 60 * s, "999d23:59"},
        {1000 * 24 * h, "1000d 00h"},
        {(9999 * 24 + 23) * h, "9999d 23h"},
        {20000 * 24 * h, "9999d 23h"},
        {INT64_MAX, "9999d 23h"},
        {-5 * s, "00:00:00"},
    };
    for (const Row& row : rows) {
        std::string got = formatUptime(row.micros);
        EXPECT_EQ(got, row.expected) << row.micros;
        EXPECT_LE(got.size(), 9u) << row.micros;
    }
}

TEST(MemoryPage, GroupedForm) {
    struct Row {
        int64 kB;
        const char* expected;
    };
    // Groups after the first have three digits, even behind a lone zero, so 8 is "0.008kB". From
    // 10,000,000 kB the value is divided by 1024 and truncated: 10000000 / 1024 is 9765.6, grouped
    // as "9.765MB", so the text gets shorter as the value grows. The int64 cast comes before the
    // multiplication by 4, which would overflow 32 bits.
    const Row rows[] = {
        {0, "0.000kB"},
        {8, "0.008kB"},
        {512, "0.512kB"},
        {9999, "9.999kB"},
        {10000, "10.000kB"},
        {40000, "40.000kB"},
        {99999, "99.999kB"},
        {100000, "100.000kB"},
        {131072, "131.072kB"},
        {999999, "999.999kB"},
        {1000000, "1.000.000kB"},
        {1048576, "1.048.576kB"},
        {9999999, "9.999.999kB"},
        // 10,000,000 kB and more: megabytes in the same grouping.
        {10000000, "9.765MB"},
        {24680656, "24.102MB"},
        {int64(INT32_MAX) * 4, "8.388.607MB"},
        {-1, "0.000kB"},
    };
    for (const Row& row : rows) {
        std::string got = formatGroupedKB(row.kB);
        EXPECT_EQ(got, row.expected) << row.kB;
        EXPECT_LE(got.size(), 11u) << row.kB;
    }
}

TEST(MemoryPage, CompactForm) {
    struct Row {
        int64 kB;
        const char* expected;
    };
    // Unlike the grouped form, values below 1000 have no leading zero group: 8 is "8kB" here and
    // "0.008kB" there. Rows that both tables have, such as 100000 and 10000000, show the same
    // text, so a change to the larger forms touches both.
    const Row rows[] = {
        {0, "0kB"},
        {4, "4kB"},
        {8, "8kB"},
        {9, "9kB"},
        {10, "10kB"},
        {96, "96kB"},
        {99, "99kB"},
        {100, "100kB"},
        {996, "996kB"},
        {999, "999kB"},
        {1000, "1.000kB"},
        {4000, "4.000kB"},
        {91072, "91.072kB"},
        {99996, "99.996kB"},
        {100000, "100.000kB"},
        {142144, "142.144kB"},
        {1044576, "1.044.576kB"},
        {10000000, "9.765MB"},
        {-3, "0kB"},
    };
    for (const Row& row : rows) {
        std::string got = formatCompactKB(row.kB);
        EXPECT_EQ(got, row.expected) << row.kB;
        EXPECT_LE(got.size(), 11u) << row.kB;
    }
}

TEST(MemoryPage, FiguresFromPages) {
    system_info info;
    info.max_pages = 262144;
    info.used_pages = 32768;
    MemoryFigures f = memoryFigures(info);
    EXPECT_EQ(f.total, 1048576);
    EXPECT_EQ(f.used, 131072);
    EXPECT_EQ(f.free, 917504);
    // 4 TiB: 32-bit kilobytes would overflow.
    info.max_pages = INT32_MAX;
    info.used_pages = INT32_MAX - 1;
    f = memoryFigures(info);
    EXPECT_EQ(f.total, int64(INT32_MAX) * 4);
    // One page free: the subtraction must be exact at the top of the range too, where the total is
    // 8589934588 kB.
    EXPECT_EQ(f.free, 4);
}

namespace {

// Active times are running totals per processor, not shares, so what a sample shows depends on the
// totals kept from the one before.
system_info load(bigtime_t a0, bigtime_t a1, int32 maxPages, int32 usedPages) {
    system_info info;
    info.cpu_count = 2;
    info.cpu_infos[0].active_time = a0;
    info.cpu_infos[1].active_time = a1;
    info.max_pages = maxPages;
    info.used_pages = usedPages;
    return info;
}

}  // namespace

TEST(PerformancePage, LoadArithmetic) {
    struct Row {
        const char* name;
        bigtime_t last;
        bigtime_t lastActive[2];
        system_info info;
        bigtime_t time;
        int32 cpu0, cpu1, memory;
    };
    // A share is the growth in active time over the time between samples, in percent and
    // truncated: 456789 of 1000000 is 45, and 10000 of 32768 pages is 30. With zeroed state the
    // first sample covers all the time so far: 30000000 of 120000000 is 25. A zero interval or
    // page total gives 0 instead of a division by zero. In the last row 29999999 times 100 is past
    // the signed 32-bit limit of 2147483647.
    const Row rows[] = {
        {"45.6789 truncated",
         1000000,
         {0, 0},
         load(456789, 999999, 32768, 10000),
         2000000,
         45,
         99,
         30},
        {"first sample: average since boot",
         0,
         {0, 0},
         load(30000000, 60000000, 100, 50),
         120000000,
         25,
         50,
         50},
        {"fully busy", 5000000, {1000000, 0}, load(2000000, 1000000, 4, 4), 6000000, 100, 100, 100},
        {"idle", 5000000, {7000, 9000}, load(7000, 9000, 4, 0), 6000000, 0, 0, 0},
        {"zero-length interval shows 0",
         5000000,
         {1000, 2000},
         load(5000, 6000, 10, 5),
         5000000,
         0,
         0,
         50},
        {"no memory pages shows 0", 0, {0, 0}, load(0, 0, 0, 0), 1000, 0, 0, 0},
        {"memory beyond 82 GB in 64 bits",
         0,
         {0, 0},
         load(0, 0, 30000000, 29999999),
         1000,
         0,
         0,
         99},
    };
    for (const Row& row : rows) {
        bigtime_t now = 0;
        bigtime_t last = row.last;
        bigtime_t lastActive[2] = {row.lastActive[0], row.lastActive[1]};
        LoadFigures f = takeSample(row.info, row.time, now, last, lastActive);
        EXPECT_EQ(f.cpu[0], row.cpu0) << row.name;
        EXPECT_EQ(f.cpu[1], row.cpu1) << row.name;
        EXPECT_EQ(f.memory, row.memory) << row.name;
        // The state moves on to this sample whatever the figures were, the zero-length interval
        // included; otherwise the next sample would count the same active time again.
        EXPECT_EQ(now, row.time) << row.name;
        EXPECT_EQ(last, row.time) << row.name;
        EXPECT_EQ(lastActive[0], row.info.cpu_infos[0].active_time) << row.name;
        EXPECT_EQ(lastActive[1], row.info.cpu_infos[1].active_time) << row.name;
    }
}

// Each sample measures only the interval since the one before it.
TEST(PerformancePage, SuccessiveSamples) {
    bigtime_t now = 0, last = 0, lastActive[2] = {0, 0};
    takeSample(load(500000, 0, 1, 0), 1000000, now, last, lastActive);
    // The first call leaves time 1000000 and active totals 500000 and 0. Growth of 100000 and
    // 250000 over 1000000 gives 10 and 25; measured from zero, the first would be 600000 of
    // 2000000, or 30.
    LoadFigures f = takeSample(load(600000, 250000, 1, 0), 2000000, now, last, lastActive);
    EXPECT_EQ(f.cpu[0], 10);
    EXPECT_EQ(f.cpu[1], 25);
    // The interval is half as long this time: 250000 of 500000 is 50, and an unchanged total is 0.
    f = takeSample(load(850000, 250000, 1, 0), 2500000, now, last, lastActive);
    EXPECT_EQ(f.cpu[0], 50);
    EXPECT_EQ(f.cpu[1], 0);
}

TEST(PerformancePage, Layout) {
    EXPECT_TRUE(oneProcessorLayout(1));
    for (int32 count : {0, 2, 4, 64}) {
        EXPECT_FALSE(oneProcessorLayout(count)) << count;
    }
}

TEST(DiskspacePage, Usage) {
    struct Row {
        const char* name;
        off_t capacity, free;
        int32 expected;
    };
    // The used share is not truncated as the loads are: 995 of 1000 used shows 100, and the real
    // disk's 58.98 percent shows 59. A volume can thus read as full with a little space left.
    const Row rows[] = {
        {"one byte free of 100", 100, 1, 99},
        {"half a percent free shows 100", 1000, 5, 100},
        {"entirely free", 1000, 1000, 0},
        {"full", 1000, 0, 100},
        {"half", 2000, 1000, 50},
        {"capacity 0 shows 0", 0, 0, 0},
        {"a real disk", off_t(490577010688), off_t(201234567168), 59},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(volumeUsage(row.capacity, row.free), row.expected) << row.name;
    }
}

TEST(DiskspacePage, NamePlacement) {
    struct Row {
        const char* name;
        int column, length;
    };
    // The name is set against the right edge of 8 cells: the column is 8 less the length, so
    // "root" starts at 4. Longer names are cut to 8 and start at 0; an empty one gives column 8
    // with nothing to draw.
    const Row rows[] = {
        {"", 8, 0},        {"a", 7, 1},        {"root", 4, 4},
        {"1234567", 1, 7}, {"12345678", 0, 8}, {"a much longer name", 0, 8},
    };
    for (const Row& row : rows) {
        NamePlacement p = placeName(row.name);
        EXPECT_EQ(p.column, row.column) << '"' << row.name << '"';
        EXPECT_EQ(p.length, row.length) << '"' << row.name << '"';
    }
}

TEST(DiskspacePage, WalkSkipsBootAndEmptyVolumes) {
    const dev_t boot = 1;
    struct Row {
        const char* name;
        std::vector<WalkedVolume> volumes;
        int32 count;
        int found;
        std::vector<std::string> names;
        std::vector<int32> usages;
    };
    // The count is 1 for the boot volume even when the walk finds nothing, plus one for each other
    // volume kept or passed over for lack of room: five others make 6 though two are kept. The
    // boot volume is known by its device number, not its name. The trailing false marks a volume
    // that gave no answer; it is kept despite a capacity of 0, and figures it does carry are
    // ignored, as for sshfs.
    const Row rows[] = {
        {"boot alone", {{boot, 100, 50, "root"}}, 1, 0, {}, {}},
        {"nothing at all", {}, 1, 0, {}, {}},
        {"capacity 0 neither shown nor counted",
         {{boot, 100, 50, "root"}, {4, 0, 0, "cdrom"}, {5, 200, 100, "home"}},
         2,
         1,
         {"home"},
         {50}},
        {"boot device under another name skipped",
         {{5, 200, 100, "home"}, {boot, 100, 50, "again"}, {boot, 100, 50, "root"}},
         2,
         1,
         {"home"},
         {50}},
        {"five further volumes: first two kept, all counted",
         {{boot, 100, 50, "root"},
          {2, 100, 10, "a"},
          {3, 100, 20, "b"},
          {4, 100, 30, "c"},
          {5, 100, 40, "d"},
          {6, 100, 50, "e"}},
         6,
         2,
         {"a", "b"},
         {90, 80}},
        {"a volume that does not answer is kept, with no usage",
         {{boot, 100, 50, "root"}, {7, 0, 0, "nfs", false}, {8, 400, 100, "sshfs", false}},
         3,
         2,
         {"nfs", "sshfs"},
         {kUsageNotReady, kUsageNotReady}},
    };
    for (const Row& row : rows) {
        VolumeWalk walk = walkVolumes(row.volumes, boot);
        EXPECT_EQ(walk.count, row.count) << row.name;
        // Ends the test on a mismatch, since found bounds the indexing of the expected lists
        // below.
        ASSERT_EQ(walk.found, row.found) << row.name;
        for (int i = 0; i < walk.found; ++i) {
            EXPECT_EQ(walk.name[i], row.names[size_t(i)]) << row.name;
            EXPECT_EQ(walk.usage[i], row.usages[size_t(i)]) << row.name;
        }
    }
}

TEST(DiskspacePage, RedrawWhenTheCountChanges) {
    EXPECT_FALSE(diskspaceNeedsRedraw(1, 1));
    EXPECT_FALSE(diskspaceNeedsRedraw(6, 6));
    // A count that falls needs a redraw as much as one that rises.
    EXPECT_TRUE(diskspaceNeedsRedraw(2, 1));
    EXPECT_TRUE(diskspaceNeedsRedraw(1, 3));
}

TEST(RefreshedFigure, SpacesOnlyOverAnOlderLongerTail) {
    struct Row {
        const char* name;
        std::string figure;
        int column;
        int previousEnd;
        std::string expected;
    };
    // previousEnd is the column just past the older figure, 0 when there was none. Spaces fill
    // from the new figure's end up to it: "9.765MB" at 8 ends at 15, so an older end of 19 adds
    // four. The fill stops at column 20, the row's width: "9kB" ends at 11 and gets nine spaces,
    // not fourteen. An empty figure still erases, here the three cells from 8 to 11.
    const Row rows[] = {
        {"first on its row", "9.765MB", 8, 0, "9.765MB"},
        {"same length", "9.999.992kB", 8, 19, "9.999.992kB"},
        {"longer", "9.999.996kB", 8, 15, "9.999.996kB"},
        {"kB form to MB form", "9.765MB", 8, 19, "9.765MB    "},
        {"compact form loses a digit", "996kB", 8, 15, "996kB  "},
        {"old figure ran past the row", "9kB", 8, 25, "9kB         "},
        {"at the row's end", "12:34:56", 12, 20, "12:34:56"},
        {"empty figure", "", 8, 11, "   "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(figureOverTail(row.figure, row.column, row.previousEnd), row.expected)
            << row.name;
    }
}
