// The level of a buffer, its step limits, the bar length and command, and
// the fall-off, as tables.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "plugin/VuLevels.h"

using namespace tezu::plugin;

namespace {

// The samples are interleaved left, right, so 512 frames make 1024 values.
std::vector<int16> frames(size_t count, int16 left, int16 right) {
    std::vector<int16> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(left);
        out.push_back(right);
    }
    return out;
}

// Left samples alternate -32768, 32767, ... from the first frame on.
std::vector<int16> alternatingLeft(int16 right) {
    std::vector<int16> out;
    for (size_t i = 0; i < 512; ++i) {
        // Each change from one sample to the next is 65535, the largest step 16-bit samples allow.
        out.push_back(i % 2 == 0 ? int16(-32768) : int16(32767));
        out.push_back(right);
    }
    return out;
}

// Runs the full computation of one buffer against the previous levels, as
// the plug-in does.
std::pair<uint32, uint32> step(const std::vector<int16>& buffer, std::pair<uint32, uint32> last) {
    ChannelSums sums = movementSums(buffer.data(), buffer.size());
    // The level handed in is the one last drawn, not the last raw level, so the limits apply to
    // what the bar shows. The two channels do not affect each other.
    return {limitStep(rawLevel(sums.left), last.first),
            limitStep(rawLevel(sums.right), last.second)};
}

}  // namespace

// A channel's sum adds up the absolute change from sample to sample, counting the first sample as
// a change from 0. Full scale gives 32768 + 511 * 65535 = 33521153, and the samples 100, -100, 100
// give 100 + 200 + 200 = 500. A constant signal therefore counts once, however loud it is.
TEST(VuLevels, SumsOfABuffer) {
    struct Row {
        const char* name;
        std::vector<int16> samples;
        uint32 left;
        uint32 right;
    };
    std::vector<Row> rows = {
        {"Silence", frames(512, 0, 0), 0, 0},
        {"AlternatingFullScale", alternatingLeft(0), 33521153, 0},
        {"ConstantOnlyFirstFrameMoves", frames(512, 24576, -100), 24576, 100},
        {"RightOnly", frames(512, 0, 30000), 0, 30000},
        {"Empty", {}, 0, 0},
        // A short buffer: the missing frames repeat the last sample.
        {"OneFrame", {1000, -2000}, 1000, 2000},
        {"OddCountHasNoLastRight", {1000, -2000, 3000}, 3000, 2000},
        {"ThreeFramesMoving", {100, 0, -100, 0, 100, 0}, 500, 0},
    };
    for (const auto& row : rows) {
        ChannelSums sums = movementSums(row.samples.data(), row.samples.size());
        EXPECT_EQ(sums.left, row.left) << row.name;
        EXPECT_EQ(sums.right, row.right) << row.name;
    }
    // A null pointer gives zero sums even when the count claims a full buffer.
    EXPECT_EQ(movementSums(nullptr, 1024).left, 0u);
}

TEST(VuLevels, ShortBufferCountsAsRepeatingItsLastSample) {
    std::vector<int16> shortBuffer = {5000, -5000, -7000, 9000, 12000, 0};
    std::vector<int16> full = shortBuffer;
    while (full.size() < kBufferSamples) {
        // Two places back is the previous sample of the same channel. This needs at least one
        // whole frame to start from. The padding repeats the last value and so adds no movement:
        // the left sum stays 5000 + 12000 + 19000 = 36000.
        full.push_back(full[full.size() - 2]);
    }
    ChannelSums a = movementSums(shortBuffer.data(), shortBuffer.size());
    ChannelSums b = movementSums(full.data(), full.size());
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// The sum is divided by 24576 with the remainder dropped, then capped at 100. A sum of 50 * 24576
// + 24575 is one short of the next level and still gives 50.
TEST(VuLevels, RawLevels) {
    struct Row {
        const char* name;
        uint32 sum;
        uint32 level;
    };
    std::vector<Row> rows = {
        {"Zero", 0, 0},
        {"JustBelowOne", 24575, 0},
        {"One", 24576, 1},
        {"Fifty", 50 * 24576 + 24575, 50},
        {"Hundred", 100 * 24576, 100},
        {"AboveHundredClamped", 101 * 24576, 100},
        {"FullScaleIs1363Clamped", 33521153, 100},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawLevel(row.sum), row.level) << row.name;
    }
    // The uncapped quotient is checked separately, since rawLevel's result of 100 would hide a
    // changed divisor.
    EXPECT_EQ(33521153u / kLevelDivisor, 1363u);
}

// The drawn level rises by at most 2 and falls by at most 1 per buffer, and it stops at the
// target: 100 after 99 gives 100, not 101. The levels are unsigned, so a fall must also stop at 0
// instead of wrapping round.
TEST(VuLevels, StepLimits) {
    struct Row {
        const char* name;
        uint32 level;
        uint32 last;
        uint32 drawn;
    };
    std::vector<Row> rows = {
        {"SilenceAfterZero", 0, 0, 0},      {"SilenceAfterFifty", 0, 50, 49},
        {"SilenceAfterOne", 0, 1, 0},       {"LoudAfterZero", 100, 0, 2},
        {"LoudAfterTwo", 100, 2, 4},        {"LoudAfterNinetyNine", 100, 99, 100},
        {"SameLevel", 40, 40, 40},          {"RiseOfTwoAllowed", 42, 40, 42},
        {"RiseOfThreeLimited", 43, 40, 42}, {"FallOfOneAllowed", 39, 40, 39},
        {"FallOfTwoLimited", 38, 40, 39},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(limitStep(row.level, row.last), row.drawn) << row.name;
    }
}

TEST(VuLevels, SequencesOfBuffers) {
    struct Row {
        const char* name;
        std::pair<uint32, uint32> start;
        std::vector<int16> buffer;
        std::vector<std::pair<uint32, uint32>> drawn;
    };
    // Nine moves of 20000 on the left, 180000 in all: level 7. The bar
    // climbs 2, 4, 6 and stops at 7.
    std::vector<int16> seven;
    for (size_t i = 0; i < 512; ++i) {
        // The left channel alternates only up to frame 8 and rests at 20000 from there, so the
        // later frames add nothing to the sum.
        seven.push_back(i < 9 && i % 2 == 1 ? int16(0) : int16(20000));
        seven.push_back(0);
    }
    std::vector<Row> rows = {
        {"SilentAfterZero", {0, 0}, frames(512, 0, 0), {{0, 0}, {0, 0}}},
        {"SilentAfterFifty", {50, 50}, frames(512, 0, 0), {{49, 49}, {48, 48}, {47, 47}}},
        {"LoudAfterZero", {0, 0}, alternatingLeft(0), {{2, 0}, {4, 0}, {6, 0}, {8, 0}}},
        {"LoudUpToTheTop", {97, 0}, alternatingLeft(0), {{99, 0}, {100, 0}, {100, 0}}},
        {"UpToTheComputedLevel", {0, 0}, seven, {{2, 0}, {4, 0}, {6, 0}, {7, 0}, {7, 0}}},
    };
    for (const auto& row : rows) {
        auto last = row.start;
        for (size_t i = 0; i < row.drawn.size(); ++i) {
            // The drawn level is fed back as the next starting point, which makes the limits build
            // up over the buffers: from 97 a loud signal gives 99, then 100.
            last = step(row.buffer, last);
            EXPECT_EQ(last, row.drawn[i]) << row.name << ", buffer " << i;
        }
    }
    // The constant 24576 buffer moves only in its first frame: raw level 1.
    ChannelSums sums = movementSums(frames(512, 24576, 0).data(), 1024);
    EXPECT_EQ(rawLevel(sums.left), 1u);
}

// The length is level * 108 / 100 in whole numbers, so 99 gives 106 and not 107. Levels below 0
// count as 0 and levels above 100 as 100, which keeps the length within 0 to 108.
TEST(VuLevels, BarLengths) {
    struct Row {
        const char* name;
        int32 level;
        uint8 length;
    };
    std::vector<Row> rows = {
        {"Full", 100, 108}, {"Half", 50, 54},    {"NinetyNine", 99, 106}, {"One", 1, 1},
        {"Zero", 0, 0},     {"Negative", -5, 0}, {"AboveFull", 150, 108}, {"Two", 2, 2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(barLength(row.level), row.length) << row.name;
    }
}

// Between the two bars just the last two bytes differ: the length, 54 for level 50 and 108 for
// level 100, and the row.
TEST(VuLevels, BarCommandIsSevenBytesWithoutCursorHome) {
    std::array<uint8, 7> left = {0x12, 0x00, 0x3C, 0x02, 0x13, 54, 0x01};
    std::array<uint8, 7> right = {0x12, 0x00, 0x3C, 0x02, 0x13, 108, 0x02};
    EXPECT_EQ(barCommand(50, tezu::lcd::VU_LEFT_ROW), left);
    EXPECT_EQ(barCommand(100, tezu::lcd::VU_RIGHT_ROW), right);
}

// Each step lowers both levels by one, and a level already at 0 stays there until the other
// arrives. From 2 and 5 that makes five drawings, as many as the higher level.
TEST(VuLevels, FallOff) {
    struct Row {
        const char* name;
        uint32 left;
        uint32 right;
        std::vector<std::pair<uint32, uint32>> drawn;
    };
    std::vector<std::pair<uint32, uint32>> hundred;
    // The test comes before the decrement, so v runs from 99 down to 0 and the loop ends without
    // counting below zero.
    for (uint32 v = 100; v-- > 0;) {
        hundred.push_back({v, v});
    }
    std::vector<Row> rows = {
        {"BothZeroDrawsNothing", 0, 0, {}},
        {"ThreeAndZero", 3, 0, {{2, 0}, {1, 0}, {0, 0}}},
        {"TwoAndFive", 2, 5, {{1, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}},
        {"OneAndOne", 1, 1, {{0, 0}}},
        {"FromTheTop", 100, 100, hundred},
    };
    for (const auto& row : rows) {
        // The fall-off changes the levels it is given, so it works on copies and the zeros can be
        // checked afterwards.
        uint32 left = row.left;
        uint32 right = row.right;
        std::vector<std::pair<uint32, uint32>> drawn;
        std::vector<bigtime_t> pauses;
        runFallOff(
            left, right,
            [&](uint32 l, uint32 r) {
                drawn.push_back({l, r});
            },
            [&](bigtime_t us) { pauses.push_back(us); });
        EXPECT_EQ(drawn, row.drawn) << row.name;
        // One pause of 10000 microseconds goes with each drawing, and none when nothing is drawn.
        // The pauses are recorded instead of slept, so the hundred steps from the top do not cost
        // the test a second.
        EXPECT_EQ(pauses, std::vector<bigtime_t>(row.drawn.size(), 10000)) << row.name;
        EXPECT_EQ(left, 0u) << row.name;
        EXPECT_EQ(right, 0u) << row.name;
    }
}
