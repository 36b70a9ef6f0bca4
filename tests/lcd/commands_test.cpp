// The pure byte builders of the module protocol, row by row against the
// documented figures.
#include "lcd/Commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/testkit.h"

using namespace tezu::lcd;
using testkit::Bytes;

namespace {

// Checks the functions that build the module's byte sequences and fixed-width text fields, mostly
// through tables of named cases. The builders return arrays without a terminator, so text and
// bytesOf turn them into strings and byte vectors that gtest can compare and print. Nothing is
// sent to a device, and the tests share no state.
template <size_t N>
std::string text(const std::array<char, N>& cells) {
    return std::string(cells.begin(), cells.end());
}

template <size_t N>
Bytes bytesOf(const std::array<uint8, N>& a) {
    return Bytes(a.begin(), a.end());
}

}  // namespace

TEST(LcdCommands, NamedCommandBytes) {
    // SCROLL_OFF and WRAP_OFF are easy to get wrong: 16 and 20.
    EXPECT_EQ(CURSOR_HOME, 0x01);
    EXPECT_EQ(HIDE_DISPLAY, 0x02);
    EXPECT_EQ(RESTORE_DISPLAY, 0x03);
    EXPECT_EQ(CURSOR_OFF, 0x04);
    EXPECT_EQ(SCROLL_OFF, 16);
    EXPECT_EQ(WRAP_OFF, 20);
    EXPECT_EQ(SET_BACKLIGHT, 0x0E);
    EXPECT_EQ(SET_CONTRAST, 0x0F);
    EXPECT_EQ(SET_CURSOR, 0x11);
    EXPECT_EQ(HORIZONTAL_BARGRAPH, 0x12);
    EXPECT_EQ(MARQUEE_CHAR, 0x15);
    EXPECT_EQ(MARQUEE_SWITCH, 0x16);
}

// The field is 4 characters wide, left-aligned and padded with spaces, so a shorter number wipes
// out a longer one drawn before it. Values are clamped to 0 to 100, and the int limits show that
// clamping doesn't overflow.
TEST(LcdCommands, PercentField) {
    struct Row {
        const char* name;
        int percent;
        const char* expected;
    } rows[] = {
        {"negative counts as 0", -5, "0%  "},
        {"zero", 0, "0%  "},
        {"one digit", 7, "7%  "},
        {"two digits", 42, "42% "},
        {"ten", 10, "10% "},
        {"largest below 100", 99, "99% "},
        {"hundred", 100, "100%"},
        {"above 100", 250, "100%"},
        {"int min", INT32_MIN, "0%  "},
        {"int max", INT32_MAX, "100%"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(percentField(row.percent)), row.expected) << row.name;
    }
}

// The two parts are clamped separately, the whole to 0 to 100 and the thousandths to 0 to 999, so
// -3 and 250 give 0.250%. At 100 the thousandths are dropped, as the field may not exceed
// 100.000%. They are zero-padded to three digits: 5 is .005, not .5.
TEST(LcdCommands, DetailedPercentField) {
    struct Row {
        const char* name;
        int whole;
        int thousandths;
        const char* expected;
    } rows[] = {
        {"two digits", 42, 5, "42.005% "},
        {"one digit", 7, 999, "7.999%  "},
        {"thousandths above 999", 42, 1500, "42.999% "},
        {"thousandths below 0", 42, -1, "42.000% "},
        {"whole of 100 or more", 150, 0, "100.000%"},
        {"hundred ignores thousandths", 100, 500, "100.000%"},
        {"whole below 0", -3, 250, "0.250%  "},
        {"ten", 10, 10, "10.010% "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(detailedPercentField(row.whole, row.thousandths)), row.expected) << row.name;
    }
}

// Lengths are in pixel columns, 6 to a cell, with both end columns counted. Columns 5 to 19 are 15
// cells or 90 pixels, so 50 percent is 45. Dividing last keeps the precision: one cell at 99
// percent is 594 / 100, cut to 5.
TEST(LcdCommands, BargraphLengthAndCommand) {
    struct Row {
        const char* name;
        int first, last, percent;
        int32 expected;
    } rows[] = {
        {"half of columns 5 to 19", 5, 19, 50, 45},
        {"zero", 5, 19, 0, 0},
        {"negative counts as 0", 5, 19, -3, 0},
        {"full", 5, 19, 100, 90},
        {"above 100 counts as 100", 5, 19, 150, 90},
        {"whole row, a third", 0, 19, 33, 39},  // 20 * 33 * 6 / 100 = 39.6, truncated
        {"one column, 99 percent", 7, 7, 99, 5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bargraphLength(row.first, row.last, row.percent), row.expected) << row.name;
    }
    // The last four bytes are first column, last column, length and row: 0x2D is 45, and 0x5A
    // below is the full 90.
    EXPECT_EQ(bytesOf(bargraphCommand(1, 5, 19, 50)),
              (Bytes{0x12, 0x00, 0x3C, 0x05, 0x13, 0x2D, 0x01}));
    EXPECT_EQ(bytesOf(bargraphCommand(3, 5, 19, 150)),
              (Bytes{0x12, 0x00, 0x3C, 0x05, 0x13, 0x5A, 0x03}));
}

TEST(LcdCommands, CursorAndLevelCommands) {
    // Column first on the wire, row second; values go out as their low byte.
    EXPECT_EQ(bytesOf(cursorCommand(2, 7)), (Bytes{0x11, 0x07, 0x02}));
    // 300 is 0x12C, so only 0x2C is sent.
    EXPECT_EQ(bytesOf(cursorCommand(1, 300)), (Bytes{0x11, 0x2C, 0x01}));

    struct Row {
        const char* name;
        int level;
        bool sent;
    } rows[] = {
        {"zero", 0, true}, {"hundred", 100, true}, {"above", 101, false}, {"below", -1, false}};
    for (const Row& row : rows) {
        // A level outside 0 to 100 yields no command at all, unlike the percent fields and bars,
        // which clamp. The caller must check for a value before using it.
        auto command = levelCommand(SET_BACKLIGHT, row.level);
        ASSERT_EQ(command.has_value(), row.sent) << row.name;
        if (row.sent) {
            EXPECT_EQ(bytesOf(*command), (Bytes{0x0E, static_cast<uint8>(row.level)})) << row.name;
        }
    }
}

// The left margin is (20 - length) / 2 rounded down, so an odd space ends up on the right: "Hello"
// gets 7 before and 8 after.
TEST(LcdCommands, CentredRow) {
    struct Row {
        const char* name;
        const char* input;
        int length;
        const char* expected;
    } rows[] = {
        {"empty", "", 0, "                    "},
        {"five", "Hello", 5, "       Hello        "},
        {"one", "x", 1, "         x          "},
        {"nineteen", "abcdefghijklmnopqrs", 19, "abcdefghijklmnopqrs "},
        {"twenty, no padding", "abcdefghijklmnopqrst", 20, "abcdefghijklmnopqrst"},
        {"only `length` bytes are used", "abcdef", 2, "         ab         "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(centredRow(row.input, row.length)), row.expected) << row.name;
    }
}

TEST(LcdCommands, MarqueeFilterAndBlock) {
    // Longer than the 40 bytes the filter handles, so the test can see that it stops there.
    char buffer[48];
    for (int i = 0; i < 48; ++i) {
        buffer[i] = static_cast<char>('A' + i % 26);
    }
    buffer[0] = '\n';
    buffer[1] = '\t';
    // Bytes from 0x80 up become spaces like the control characters, so the outcome must not hinge
    // on whether char is signed.
    buffer[2] = static_cast<char>(0x80);
    buffer[3] = static_cast<char>(0xFF);
    buffer[4] = 0x1F;
    buffer[5] = 0x7F;  // 127 is above 31: kept
    buffer[6] = 0x20;
    buffer[39] = '\0';  // a terminator inside the first 40 bytes becomes a space
    buffer[40] = '\n';  // beyond the 40 bytes: untouched
    filterMarqueeText(buffer);
    EXPECT_EQ(std::string(buffer, 7), std::string("     \x7f ", 7));
    EXPECT_EQ(buffer[39], ' ');
    EXPECT_EQ(buffer[40], '\n');

    char text[40];
    for (int i = 0; i < 40; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    MarqueeBlock block = marqueeBlock(2, text);
    ASSERT_EQ(block.size(), 64u);
    // Each of the 20 entries is three bytes: the command, the index and a character. Characters
    // are taken from text[19] to text[38], not from the start of the text.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(block[3 * i], 0x15) << "entry " << i;
        EXPECT_EQ(block[3 * i + 1], i) << "entry " << i;
        EXPECT_EQ(block[3 * i + 2], static_cast<uint8>(text[19 + i])) << "entry " << i;
    }
    // The 60 bytes of entries are followed by a 4-byte switch command whose second byte is the
    // row, here 2. marqueeOff has 0xFF in that place.
    EXPECT_EQ(Bytes(block.end() - 4, block.end()), (Bytes{0x16, 0x02, 0x01, 0x14}));
    EXPECT_EQ(bytesOf(marqueeOff()), (Bytes{0x16, 0xFF, 0x01, 0x10}));
}

TEST(LcdCommands, StartupScreen) {
    const auto& screen = startupScreen();
    EXPECT_EQ(text(screen[0]), " ================== ");
    EXPECT_EQ(text(screen[1]), "        Tezu        ");
    EXPECT_EQ(text(screen[2]), "        V0.4        ");
    EXPECT_EQ(text(screen[3]), " ================== ");
}

// The page and the plug-in both draw this frame; the bars go on rows 1 and
// 2 from column 2, after the channel letters.
TEST(LcdCommands, VUMeterFrame) {
    EXPECT_STREQ(kVUMeterFrame[0], "    ::vu-meter::    ");
    EXPECT_STREQ(kVUMeterFrame[1], "L                   ");
    EXPECT_STREQ(kVUMeterFrame[2], "R                   ");
    EXPECT_STREQ(kVUMeterFrame[3], "                    ");
    EXPECT_EQ(kVUMeterFrame[VU_LEFT_ROW][0], 'L');
    EXPECT_EQ(kVUMeterFrame[VU_RIGHT_ROW][0], 'R');
    // The cell before the bar is blank, which keeps the channel letter apart from it.
    EXPECT_EQ(kVUMeterFrame[VU_LEFT_ROW][VU_FIRST_COLUMN - 1], ' ');
    // Columns 2 to 19 are 18 cells, so a full bar is 18 * 6 = 108 pixels.
    EXPECT_EQ(bytesOf(bargraphCommand(VU_LEFT_ROW, VU_FIRST_COLUMN, VU_LAST_COLUMN, 100)),
              (Bytes{0x12, 0x00, 0x3C, 0x02, 0x13, 108, 0x01}));
}
