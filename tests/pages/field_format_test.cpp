// The live fields' formatters: each one's documented forms and edges.
#include <gtest/gtest.h>

#include "pages/FieldFormat.h"

using namespace tezu::pages;

namespace {

// Compares the exact text or number that each formatter gives for fixed inputs, so the tests need
// no clock, network or running host. Most tests walk a local table of rows; a failed EXPECT prints
// the row's input or name and lets the remaining rows run. The clock and date cases build their
// input here, with the month counted from 0 and the weekday from Sunday as 0. The fields are
// stored as given, without mktime, so a second of 60 reaches the formatter unchanged.
std::tm at(int hour, int minute, int second, int mday = 1, int month = 0, int weekday = 0) {
    std::tm t{};
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_mday = mday;
    t.tm_mon = month;
    t.tm_wday = weekday;
    return t;
}

// In microseconds, the unit of the up-time rows built from it.
constexpr bigtime_t kMinute = 60000000;

}  // namespace

TEST(FieldFormat, ClockDateAndDay) {
    EXPECT_EQ(formatClock(at(14, 5, 9), false), "14:05");
    EXPECT_EQ(formatClock(at(14, 5, 9), true), "14:05:09");
    EXPECT_EQ(formatClock(at(0, 0, 0), true), "00:00:00");
    EXPECT_EQ(formatClock(at(23, 59, 60), true), "23:59:60");  // a leap second
    EXPECT_EQ(formatDate(at(0, 0, 0, 22, 11)), "22 Dec");
    EXPECT_EQ(formatDate(at(0, 0, 0, 5, 0)), "5 Jan");
    EXPECT_EQ(formatWeekday(at(0, 0, 0, 1, 0, 2)), "Tue");
    EXPECT_EQ(formatWeekday(at(0, 0, 0, 1, 0, 0)), "Sun");
    EXPECT_EQ(formatWeekday(at(0, 0, 0, 1, 0, 6)), "Sat");
}

TEST(FieldFormat, UpTime) {
    struct Row {
        bigtime_t micros;
        const char* expected;
    };
    // The two largest units are shown and the rest is cut off, not rounded: 3 days 4 hours 59
    // minutes is "3d04h". From 100 days on the hours go too, and a negative time counts as zero.
    const Row rows[] = {
        {0, "0m"},
        {kMinute - 1, "0m"},
        {12 * kMinute + 59999999, "12m"},
        {59 * kMinute, "59m"},
        {60 * kMinute, "1h00m"},
        {(4 * 60 + 5) * kMinute, "4h05m"},
        {(23 * 60 + 59) * kMinute, "23h59m"},
        {24 * 60 * kMinute, "1d00h"},
        {(3 * 24 + 4) * 60 * kMinute + 59 * kMinute, "3d04h"},
        {(99 * 24 + 23) * 60 * kMinute, "99d23h"},
        {100 * 24 * 60 * kMinute, "100d"},
        {-5, "0m"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatUpShort(row.micros), row.expected) << row.micros;
    }
}

TEST(FieldFormat, LoadAverage) {
    struct Row {
        int32 hundredths;
        const char* expected;
    };
    // Decimals give way as the load grows, so no row exceeds four characters. Digits are dropped
    // without rounding: 9999 hundredths is "99.9", not "100".
    const Row rows[] = {
        {0, "0.00"},    {52, "0.52"},   {5, "0.05"},    {999, "9.99"},  {1000, "10.0"},
        {1234, "12.3"}, {9999, "99.9"}, {10000, "100"}, {12345, "123"}, {-1, "0.00"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatLoad(row.hundredths), row.expected) << row.hundredths;
    }
}

TEST(FieldFormat, Percentages) {
    EXPECT_EQ(formatPercentText(0), "0%");
    EXPECT_EQ(formatPercentText(45), "45%");
    EXPECT_EQ(formatPercentText(100), "100%");
    EXPECT_EQ(formatPercentText(250), "100%");
    EXPECT_EQ(formatPercentText(-3), "0%");

    struct Row {
        const char* name;
        int64 used, total, expected;
    };
    // 30 percent of 24680656 is 7404196.8, so 7404197 only just reaches 30. A zero total must give
    // 0 instead of a division by zero, and in the last row a plain used * 100 would overflow
    // int64.
    const Row rows[] = {
        {"memory", 7404197, 24680656, 30},
        {"no swap at all", 0, 0, 0},
        {"all of it", 2048, 2048, 100},
        {"truncated", 999, 1000, 99},
        {"huge figures", INT64_MAX / 2, INT64_MAX, 49},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(percentOf(row.used, row.total), row.expected) << row.name;
    }
}

TEST(FieldFormat, ProcessorLoad) {
    struct Row {
        const char* name;
        int64 activeBefore, totalBefore, activeNow, totalNow, expected;
    };
    // The load is the growth of active over the growth of total: 375 of 1500 ticks is 25. Since
    // boot it is 41590 of 1544394, about 2.69 percent, cut to 2. With no growth in total the
    // answer is 0.
    const Row rows[] = {
        {"a quarter of 15 processors", 1000, 10000, 1375, 11500, 25},
        {"since boot", 0, 0, 35436 + 5488 + 641 + 25, 35436 + 5488 + 641 + 25 + 1502230 + 574, 2},
        {"all busy", 100, 200, 300, 400, 100},
        {"idle", 100, 200, 100, 400, 0},
        {"no tick passed", 100, 200, 100, 200, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(processorLoad(row.activeBefore, row.totalBefore, row.activeNow, row.totalNow),
                  row.expected)
            << row.name;
    }
}

TEST(FieldFormat, Temperature) {
    struct Row {
        int64 milli;
        const char* expected;
    };
    // Thousandths of a degree, with halves rounded away from zero: 47500 gives 48 and -5500 gives
    // -6. A value that rounds to zero from below carries no minus sign.
    const Row rows[] = {
        {47000, "47C"}, {47499, "47C"}, {47500, "48C"}, {0, "0C"},
        {-5000, "-5C"}, {-5500, "-6C"}, {-400, "0C"},   {105000, "105C"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatTemperature(row.milli), row.expected) << row.milli;
    }
}

TEST(FieldFormat, Address) {
    // The highest byte comes first: C0, A8, 01, 14 are 192, 168, 1, 20.
    EXPECT_EQ(formatIPv4(0xC0A80114), "192.168.1.20");
    EXPECT_EQ(formatIPv4(0x7F000001), "127.0.0.1");
    EXPECT_EQ(formatIPv4(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(formatIPv4(0), "0.0.0.0");
}

TEST(FieldFormat, Rates) {
    struct Row {
        int64 bytesPerSecond;
        const char* expected;
    };
    // Units are powers of 1000 and figures are cut, so 1549999 stays "1.5MB/s". The decimal
    // appears only from 1 to below 10 MB/s, and MB is the largest unit even at 1250.
    const Row rows[] = {
        {0, "0kB/s"},           {999, "0kB/s"},
        {12345, "12kB/s"},      {999999, "999kB/s"},
        {1000000, "1.0MB/s"},   {1549999, "1.5MB/s"},
        {9999999, "9.9MB/s"},   {10000000, "10MB/s"},
        {125000000, "125MB/s"}, {1250000000, "1250MB/s"},
        {-1, "0kB/s"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatRate(row.bytesPerSecond), row.expected) << row.bytesPerSecond;
    }

    EXPECT_EQ(transferRate(1000, 13345, 1000000), 12345);
    // The third argument is the elapsed time in microseconds: 1000 bytes in half a second are 2000
    // a second.
    EXPECT_EQ(transferRate(1000, 2000, 500000), 2000);
    EXPECT_EQ(transferRate(5000, 1000, 1000000), std::nullopt) << "counter went back";
    EXPECT_EQ(transferRate(1000, 2000, 0), std::nullopt) << "no time passed";
    // Multiplying this difference by 1000000 in int64 would overflow, yet the result must be
    // exact.
    EXPECT_EQ(transferRate(0, INT64_MAX, 1000000), INT64_MAX);
}

TEST(FieldFormat, SizeAsDfGivesIt) {
    constexpr int64 K = 1024, M = K * K, G = M * K, T = G * K;
    struct Row {
        int64 bytes;
        const char* expected;
    };
    // Units are powers of 1024, and raising can change the form: 10K less one byte becomes "10K"
    // without a decimal, and 1023M plus one byte carries over to "1.0G".
    const Row rows[] = {
        {0, "0"},
        {1023, "1023"},
        {1024, "1.0K"},
        {1025, "1.1K"},  // raised, as df raises
        {4096, "4.0K"},
        {9 * K + 1, "9.1K"},
        {10 * K - 1, "10K"},
        {10 * K, "10K"},
        {10 * K + 1, "11K"},
        {980 * M, "980M"},
        {1023 * M + 1, "1.0G"},
        {9 * G + 6 * G / 10, "9.6G"},
        {12 * G, "12G"},
        {1500 * G, "1.5T"},
        {3 * T, "3.0T"},
        {INT64_MAX, "8.0E"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatSize(row.bytes), row.expected) << row.bytes;
    }
}

TEST(FieldFormat, SongPosition) {
    // Milliseconds in, cut to whole seconds. Minutes are padded to two digits only after an hour:
    // 3723 seconds are 3600 + 120 + 3, "1:02:03".
    EXPECT_EQ(formatSongPosition(0), "0:00");
    EXPECT_EQ(formatSongPosition(61000), "1:01");
    EXPECT_EQ(formatSongPosition(61999), "1:01");
    EXPECT_EQ(formatSongPosition(754000), "12:34");
    EXPECT_EQ(formatSongPosition(3599000), "59:59");
    EXPECT_EQ(formatSongPosition(3723000), "1:02:03");
    EXPECT_EQ(formatSongPosition(-5), "0:00");
}

TEST(FieldFormat, ArtistAndTitle) {
    struct Row {
        const char* text;
        const char* artist;
        const char* title;
    };
    // The first " - " splits artist from title, and later ones stay in the title. A hyphen without
    // spaces does not split, and text without a separator is all title.
    const Row rows[] = {
        {"Band - Song", "Band", "Song"},
        {"Song", "", "Song"},
        {"A, B - Song - 2011 Remaster", "A, B", "Song - 2011 Remaster"},
        {"Re-Mix", "", "Re-Mix"},
        {"", "", ""},
        {" - Song", "", "Song"},
    };
    for (const Row& row : rows) {
        TrackText t = splitTrack(row.text);
        EXPECT_EQ(t.artist, row.artist) << row.text;
        EXPECT_EQ(t.title, row.title) << row.text;
    }
}
