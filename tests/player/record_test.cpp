// The player's 116-byte record, read and written by one piece of code, and
// the front end's two speed scales.
#include <gtest/gtest.h>

#include <cstring>

#include "player/CLAmp_FrontEnd.h"
#include "player/FrontEndInfo.h"
#include "tests/support/testkit.h"

namespace {

// Checks the record's layout from both sides: a fixture file pins where the parser finds each
// field, and flattening the parsed result must give the same bytes back. Hand-made buffers then
// cover wrong sizes, flag bytes and negative numbers. The last test is separate and checks the
// conversion between raw and displayed speeds.
testkit::Bytes fixtureRecord() {
    return testkit::readBytes(testkit::fixture("player/record.bin"));
}

TEST(FrontEndInfo, ReadsEveryFieldAtItsOffsetLittleEndian) {
    testkit::Bytes bytes = fixtureRecord();
    // Stops here if the fixture is missing or has another length, before its contents are
    // compared.
    ASSERT_EQ(bytes.size(), kFrontEndInfoSize);
    FrontEndInfo info;
    ASSERT_TRUE(parseFrontEndInfo(bytes.data(), bytes.size(), &info));
    // Four different bytes make the order visible: little-endian storage holds them as 04 03 02
    // 01.
    EXPECT_EQ(info.spare0, 0x01020304);
    EXPECT_EQ(info.currTime, 61000);
    EXPECT_EQ(info.totTime, 245000);
    EXPECT_STREQ(info.title, "Fixture Song");
    EXPECT_TRUE(info.isPlaying);
    EXPECT_FALSE(info.isPaused);
    // The spare bytes are kept as well; the byte-for-byte comparison in the next test depends on
    // it.
    EXPECT_EQ(info.spare94[0], 0xAA);
    EXPECT_EQ(info.spare94[1], 0xBB);
    EXPECT_EQ(info.position, 7);
    EXPECT_EQ(info.frequency, 44100);
    EXPECT_EQ(info.bitRate, 128);
    EXPECT_EQ(info.volume, 80);
    EXPECT_EQ(info.speed, 500);
    EXPECT_EQ(info.panning, -3);
    EXPECT_TRUE(info.stereo);
    EXPECT_FALSE(info.fading);
}

TEST(FrontEndInfo, WritesTheSameBytesItReads) {
    testkit::Bytes bytes = fixtureRecord();
    FrontEndInfo info;
    ASSERT_TRUE(parseFrontEndInfo(bytes.data(), bytes.size(), &info));
    auto flat = flattenFrontEndInfo(info);
    // Compared as hex text, so a failure shows which bytes differ.
    EXPECT_EQ(testkit::hex(testkit::Bytes(flat.begin(), flat.end())), testkit::hex(bytes));
}

TEST(FrontEndInfo, ShortLongAndExactInput) {
    testkit::Bytes bytes = fixtureRecord();
    testkit::Bytes longer = bytes;
    longer.resize(200, 0xEE);  // what follows the record is no part of it
    struct Row {
        const char* name;
        size_t size;
        bool accepted;
    } rows[] = {
        {"empty", 0, false},
        {"one byte short", 115, false},
        {"exact", 116, true},
        {"longer", 200, true},
    };
    for (const Row& r : rows) {
        FrontEndInfo info;
        info.totTime = -42;  // untouched when refused
        // The buffer is 200 bytes long in every row and just the size passed in changes. With 115
        // the missing byte does exist in memory, so the parser must go by the size it is told.
        bool ok = parseFrontEndInfo(longer.data(), r.size, &info);
        EXPECT_EQ(ok, r.accepted) << r.name;
        EXPECT_EQ(info.totTime, r.accepted ? 245000 : -42) << r.name;
        if (r.accepted) {
            EXPECT_EQ(info.fading, false) << r.name << ": byte 115 is the last one read";
        }
    }
    FrontEndInfo info;
    // The size is right here, so the null pointer itself has to be the reason for refusal.
    EXPECT_FALSE(parseFrontEndInfo(nullptr, 116, &info));
}

TEST(FrontEndInfo, AnyNonzeroFlagByteCounts) {
    FrontEndInfo info;
    testkit::Bytes bytes(116, 0);
    // None of these values is 1, and 0x80 and 0x02 have their lowest bit clear, so comparing with
    // 1 or testing that bit would fail. Byte 115 stays zero and gives the false at the end.
    bytes[92] = 0x80;
    bytes[93] = 0x02;
    bytes[114] = 0xFF;
    ASSERT_TRUE(parseFrontEndInfo(bytes.data(), bytes.size(), &info));
    EXPECT_TRUE(info.isPlaying);
    EXPECT_TRUE(info.isPaused);
    EXPECT_TRUE(info.stereo);
    EXPECT_FALSE(info.fading);
}

TEST(FrontEndInfo, NegativeNumbersKeepTheirSign) {
    FrontEndInfo in;
    in.currTime = -1;
    in.totTime = INT32_MIN;
    in.volume = INT16_MIN;
    in.panning = -1;
    auto flat = flattenFrontEndInfo(in);
    // currTime starts at byte 4 and -1 is FF throughout. totTime takes bytes 8 to 11, and
    // INT32_MIN, 0x80000000, is stored low byte first as 00 00 00 80.
    EXPECT_EQ(flat[4], 0xFF);
    EXPECT_EQ(flat[11], 0x80);
    EXPECT_EQ(flat[8], 0x00);
    FrontEndInfo out;
    ASSERT_TRUE(parseFrontEndInfo(flat.data(), flat.size(), &out));
    EXPECT_EQ(out.currTime, -1);
    EXPECT_EQ(out.totTime, INT32_MIN);
    EXPECT_EQ(out.volume, INT16_MIN);
    EXPECT_EQ(out.panning, -1);
}

TEST(SpeedScales, BothDirections) {
    struct Row {
        const char* name;
        int16 value;
        bool convert;
        int16 expected;
    };
    // Up to 1000 the raw value is 500 less, so 750 gives 250; above it the value is halved, so
    // 1200 gives 600. The two rules meet at 1000, where both give 500. Integer division turns 1001
    // into 500 as well.
    Row toRaw[] = {
        {"1200 converted", 1200, true, 600},  {"750 converted", 750, true, 250},
        {"750 unconverted", 750, false, 750}, {"1001 converted", 1001, true, 500},
        {"1000 converted", 1000, true, 500},  {"999 converted", 999, true, 499},
        {"500 converted", 500, true, 0},      {"1200 unconverted", 1200, false, 1200},
    };
    for (const Row& r : toRaw) {
        EXPECT_EQ(speedToRaw(r.value, r.convert), r.expected) << r.name;
    }
    // The way back changes rule at raw 500: below it 500 is added, so 499 gives 999, and from
    // there on the value is doubled, so 600 gives 1200. An odd speed above 1000 does not survive
    // the round trip: 1001 becomes 500 and returns as 1000.
    Row fromRaw[] = {
        {"raw 499 converted", 499, true, 999}, {"raw 500 converted", 500, true, 1000},
        {"raw 250 converted", 250, true, 750}, {"raw 600 converted", 600, true, 1200},
        {"raw 0 converted", 0, true, 500},     {"raw 600 unconverted", 600, false, 600},
    };
    for (const Row& r : fromRaw) {
        EXPECT_EQ(speedFromRaw(r.value, r.convert), r.expected) << r.name;
    }
}

}  // namespace
