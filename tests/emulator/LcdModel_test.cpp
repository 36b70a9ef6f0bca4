// The module's decoder: byte sequences and the screens they leave.
#include "emulator/LcdModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

#ifndef EMULATOR_FIXTURES
#error "EMULATOR_FIXTURES must name tests/fixtures/emulator"
#endif

using namespace std::chrono_literals;
using namespace std::string_literals;
using emulator::LcdModel;

namespace {

// Four rows, each padded with spaces to 20 cells, as text() gives them.
// Rows may hold multi-byte UTF-8 characters; padding counts characters.
std::string screen(std::vector<std::string> rows) {
    // Missing rows come out blank, so screen({}) is the empty glass. A fifth row would be dropped
    // here without notice.
    rows.resize(4);
    std::string out;
    for (auto& row : rows) {
        int chars = 0;
        for (unsigned char c : row) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character
            // counts once by its first byte: "█" is the three bytes E2 96 88 and adds 1.
            chars += (c & 0xC0) != 0x80;
        }
        // A row must hold at most 20 characters. With 21 the count would be -1, which turns into a
        // huge unsigned length and makes the string constructor throw.
        out += row + std::string(20 - chars, ' ') + "\n";
    }
    return out;
}

// Starts from a fresh module, so cases can't affect one another and each input begins at the
// power-up state. The clock stands at 0, which keeps a marquee from moving during a case.
std::string decode(const std::string& bytes) {
    LcdModel model([] { return 0ms; });
    model.feed(bytes);
    return model.text();
}

// Takes a string rather than a char because the block glyphs are several bytes long, which the
// fill constructor of std::string can't repeat.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// A bar-graph command: index 0, Tezu's style byte, columns, length, row.
std::string bar(int first, int last, int length, int row) {
    // Built from a list of chars, so the zero index byte stays in the string; a plain literal
    // would end there. The casts keep the low byte, so a length of 200 goes out as C8.
    return std::string{'\x12',
                       '\x00',
                       '\x3C',
                       static_cast<char>(first),
                       static_cast<char>(last),
                       static_cast<char>(length),
                       static_cast<char>(row)};
}

// Sends just the rows it is given. The command takes eight, so a shorter list leaves the decoder
// waiting in mid-command, which commandCutOffWaitsForItsBytes uses on purpose.
std::string custom(int index, std::vector<uint8_t> rows) {
    std::string s = {'\x19', static_cast<char>(index)};
    for (uint8_t r : rows) {
        s += static_cast<char>(r);
    }
    return s;
}

// 81 different characters, one more than the 80 cells of the screen. As no character occurs twice,
// a cell that lands in the wrong place shows up in the comparison.
const std::string ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-=+[]{};:";

// The input is a std::string because many sequences contain zero bytes, which a const char* could
// not carry.
struct Row {
    const char* name;
    std::string input;
    std::string expected;
};

// Runs every row through decode() and compares the whole screen, so a command that disturbs a cell
// it should leave alone fails as well. Commands whose effect isn't visible in the text, such as
// backlight, are followed by a letter that shows they took the right number of bytes.
TEST(LcdModel, decodesCommandsIntoScreens) {
    // Exactly one full row, so the next character is the one that tests wrapping.
    const std::string quarter = ALPHABET.substr(0, 20);
    // Inputs with a zero byte need the s suffix or an explicit length, or they would end at that
    // byte. Some literals are split after a hex escape because \x takes in every hex digit that
    // follows, and a letter such as A would join the number. Bars count six pixel columns a cell:
    // length 45 is 7 x 6 + 3, hence seven full blocks and the piece for 3.
    const std::vector<Row> rows = {
        {"power-up screen is blank", "", screen({})},
        {"text starts at home", "Hi", screen({"Hi"})},
        {"cursor home", "abc\x01X", screen({"Xbc"})},
        {"set cursor takes column then row", "\x11\x05\x02Z", screen({"", "", "     Z"})},
        {"set cursor clamps to the last cell", "\x14\x11\x63\x09Z",
         screen({"", "", "", "                   Z"})},
        {"form feed clears and homes", "abc\x11\x00\x02xyz\x0cX"s, screen({"X"})},
        {"carriage return goes to column 0", "abc\x0dX", screen({"Xbc"})},
        {"line feed keeps the column", "ab\x0aX", screen({"ab", "  X"})},
        {"line feed on row 3 scrolls when scrolling is on",
         "top\x11\x00\x01one\x11\x00\x03"
         "bot\x0aX"s,
         screen({"one", "", "bot", "   X"})},
        {"line feed on row 3 goes to row 0 when scrolling is off", "\x14top\x11\x00\x03\x0aX"s,
         screen({"Xop"})},
        {"backspace blanks the cell on the left", "abc\x08", screen({"ab"})},
        {"backspace then text overwrites", "abc\x08X", screen({"abX"})},
        {"backspace at column 0 does nothing", "\x11\x00\x01\x08X"s, screen({"", "X"})},
        {"delete in place blanks the cursor's cell", "abc\x11\x01\x00\x0b"s, screen({"a c"})},
        {"delete in place keeps the cursor", "abc\x11\x01\x00\x0bX"s, screen({"aXc"})},
        {"text wraps after column 19", quarter + "+", screen({quarter, "+"})},
        {"wrap off keeps writing the last cell", "\x18" + quarter + "+-",
         screen({quarter.substr(0, 19) + "-"})},
        {"wrap on again", "\x18\x17" + quarter + "+", screen({quarter, "+"})},
        {"the last cell scrolls at once when scrolling is on", ALPHABET.substr(0, 80),
         screen({ALPHABET.substr(20, 20), ALPHABET.substr(40, 20), ALPHABET.substr(60, 20), ""})},
        {"the last cell goes to row 0 when scrolling is off", "\x14" + ALPHABET.substr(0, 80) + "#",
         screen({"#" + ALPHABET.substr(1, 19), ALPHABET.substr(20, 20), ALPHABET.substr(40, 20),
                 ALPHABET.substr(60, 20)})},
        {"scroll on again", "\x14\x13" + ALPHABET.substr(0, 80),
         screen({ALPHABET.substr(20, 20), ALPHABET.substr(40, 20), ALPHABET.substr(60, 20), ""})},
        {"hide and restore keep the content", "abc\x02\x03", screen({"abc"})},
        {"cursor styles change no cell",
         "a\x04\x05\x06\x07"
         "b",
         screen({"ab"})},
        {"backlight and contrast take their byte",
         "\x0e\x0a\x0f\x41"
         "A",
         screen({"A"})},
        {"ignored control bytes take no parameters",
         std::string("\x00\x09\x10\x1b\x1c\x1d\x1f", 7) + "A", screen({"A"})},
        {"controller data shows the full block",
         "\x1e\x01\x1f"
         "A",
         screen({"█A"})},
        {"controller data 0-7 shows custom characters",
         custom(2, {0, 0, 0, 0, 0, 0, 0, 0x1F}) + "\x1e\x01\x02\x1e\x01\x0a", screen({"▁▁"})},
        {"controller instruction is swallowed with its bytes",
         "AB\x1e\x00\x01"s
         "C",
         screen({"ABC"})},
        {"full block and substitute glyphs", "\xff\x7f\x88\x90\xfe", screen({"█????"})},
        {"reboot clears everything", "abc\x1a", screen({})},
        {"bar of length 0 blanks its cells", "\x11\x00\x01"s + repeat("X", 20) + bar(5, 19, 0, 1),
         screen({"", "XXXXX"})},
        {"bar of 45 steps over 15 cells", bar(5, 19, 45, 1), screen({"", "     ███████▌"})},
        {"bar of 90 steps fills 15 cells", bar(5, 19, 90, 1),
         screen({"", "     " + repeat("█", 15)})},
        {"bar longer than its cells is clamped", bar(0, 1, 200, 0), screen({"██"})},
        {"bar pieces of 1 to 6 pixel columns",
         bar(0, 0, 1, 0) + bar(1, 1, 2, 0) + bar(2, 2, 3, 0) + bar(3, 3, 4, 0) + bar(4, 4, 5, 0) +
             bar(5, 5, 6, 0),
         screen({"▏▍▌▋▉█"})},
        {"bar on row 4 is ignored", "A" + bar(0, 19, 90, 4) + "B", screen({"AB"})},
        {"bar with first after last is ignored", bar(10, 5, 90, 0) + "A", screen({"A"})},
        {"bar columns past 19 are clamped", bar(18, 40, 90, 0), screen({"                  ██"})},
        {"bar leaves the cursor alone", "AB" + bar(5, 6, 12, 3) + "C",
         screen({"ABC", "", "", "     ██"})},
        {"text over a bar replaces the piece",
         bar(0, 3, 24, 0) + "\x11\x01\x00"s
                            "x",
         screen({"█x██"})},
        {"the plug-in's two bars without cursor home",
         "\x0c\x11\x00\x01L\x11\x00\x02R"s + bar(2, 19, 54, 1) + bar(2, 19, 108, 2),
         screen({"", "L " + repeat("█", 9), "R " + repeat("█", 18)})},
        {"custom character, horizontal piece of 2",
         custom(0, {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}) + "\x80", screen({"▍"})},
        {"custom character, vertical piece of 3",
         custom(7, {0, 0, 0, 0, 0, 0x1F, 0x1F, 0x1F}) + "\x87", screen({"▃"})},
        {"custom character index 8 is ignored with its rows",
         custom(8, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}) + "\x80"
                                                                       "A",
         screen({" A"})},
        {"custom characters change where they are shown",
         "\x80\x80" + custom(0, {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}), screen({"██"})},
        {"marquee characters do not show while it is off",
         "\x15\x00Q"s
         "A",
         screen({"A"})},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (const auto& row : rows) {
        EXPECT_EQ(decode(row.input), row.expected) << row.name;
    }
}

// Checks how a 5 x 8 dot pattern becomes one text character. A row of the glyph is one byte whose
// low five bits are dots, with 0x10 the leftmost.
TEST(LcdModel, glyphsReadByShape) {
    struct GlyphRow {
        const char* name;
        emulator::Glyph glyph;
        const char* expected;
    };
    // Full rows stacked from the bottom read as a block of that height, and equal left-aligned
    // runs read as a bar piece. Other shapes become a shade by their number of lit dots: 10 gives
    // the light one, 16 to 20 the medium, 28 the dark, 39 the full block. Full width touching the
    // bottom goes by height, so a lone bottom row is "▁" while a lone top row is "█".
    const std::vector<GlyphRow> rows = {
        {"no dot lit", {0, 0, 0, 0, 0, 0, 0, 0}, " "},
        {"run of 1", {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}, "▏"},
        {"run of 2", {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}, "▍"},
        {"run of 3 with a blank last row", {0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0}, "▌"},
        {"run of 4 in the middle rows", {0, 0, 0x1E, 0x1E, 0x1E, 0x1E, 0, 0}, "▊"},
        {"run of 5 over 7 rows from the top", {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0}, "█"},
        {"bottom row", {0, 0, 0, 0, 0, 0, 0, 0x1F}, "▁"},
        {"bottom 4 rows", {0, 0, 0, 0, 0x1F, 0x1F, 0x1F, 0x1F}, "▄"},
        {"bottom 7 rows", {0, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}, "▇"},
        {"all 8 rows", {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}, "█"},
        {"high bits do not count", {0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xFF}, "▁"},
        {"uneven runs, 10 dots", {0x10, 0x18, 0x10, 0x18, 0x10, 0x18, 0, 0x01}, "░"},
        {"checkerboard, 20 dots", {0x15, 0x0A, 0x15, 0x0A, 0x15, 0x0A, 0x15, 0x0A}, "▒"},
        {"LCDd's filled heart, 28 dots", {0x1F, 0x15, 0x0A, 0x0E, 0x0E, 0x15, 0x1B, 0x1F}, "▓"},
        {"LCDd's open heart, 19 dots", {0x1F, 0x15, 0x00, 0x00, 0x00, 0x11, 0x1B, 0x1F}, "▒"},
        {"nearly full, 39 dots", {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1E}, "█"},
        {"right-aligned run is no bar piece",
         {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03},
         "▒"},
        {"top row only", {0x1F, 0, 0, 0, 0, 0, 0, 0}, "█"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(emulator::glyphText(row.glyph), row.expected) << row.name;
    }
}

// What Tezu's initDisplay sends with contrast 55 and brightness 50.
std::string tezuStartup() {
    // In order: contrast, backlight, display on, cursor hidden, an ignored 10, scrolling off,
    // cursor home, and a marquee command whose row FF switches it off. Scrolling has to be off
    // before the text, or the 80th character would push the first row off the screen.
    std::string bytes("\x0f\x37\x0e\x32\x03\x04\x10\x14\x01\x16\xff\x01\x10", 13);
    // No cursor command separates the rows; they rely on wrapping after column 19. Each literal
    // must therefore be exactly 20 characters, or the rows after it shift.
    bytes += " ================== ";
    bytes += "        Tezu        ";
    bytes += "        V0.4        ";
    bytes += " ================== ";
    return bytes;
}

TEST(LcdModel, tezuStartupBytesGiveTheStartupScreen) {
    const std::string bytes = tezuStartup();
    // 13 command bytes and 80 characters. The end-to-end tests read the same 93 bytes from the
    // pty.
    ASSERT_EQ(bytes.size(), 93u);
    LcdModel model([] { return 0ms; });
    // The start-up bytes hold no clear command, so old text goes only because all 80 cells are
    // written over. The garbage also leaves the cursor away from home, which makes the cursor home
    // byte matter.
    model.feed("garbage on the glass\x11\x03\x02 from before");
    model.feed(bytes);
    EXPECT_EQ(model.text(), screen({" ================== ", "        Tezu        ",
                                    "        V0.4        ", " ================== "}));
    EXPECT_EQ(model.contrast(), 55);
    EXPECT_EQ(model.backlight(), 50);
    EXPECT_TRUE(model.displayOn());
    EXPECT_EQ(model.cursorStyle(), emulator::HIDE_CURSOR);
    EXPECT_FALSE(model.scroll());
    // Nothing in the start-up bytes sets wrapping; this is the power-up value, and the four rows
    // depend on it.
    EXPECT_TRUE(model.wrap());
    EXPECT_EQ(model.marqueeRow(), -1);
    // After the 80th character the cursor is home again, ready for a page.
    EXPECT_EQ(model.cursorRow(), 0);
    EXPECT_EQ(model.cursorColumn(), 0);
    EXPECT_FALSE(model.midCommand());
}

TEST(LcdModel, lcddCaptureGivesItsScreen) {
    const std::string capture = testkit::readFile(EMULATOR_FIXTURES "/lcdd-cfontz-cpu.bin");
    const std::string expected = testkit::readFile(EMULATOR_FIXTURES "/lcdd-cfontz-cpu.screen");
    // Stops here if the capture is short, since the comparisons below would then say nothing about
    // the decoder.
    ASSERT_GT(capture.size(), 1000u);
    // Compares the fixture with a screen spelled out here, so that a changed fixture file is
    // noticed before the decoder is measured against it.
    EXPECT_EQ(expected, screen({"██ CPU 66.7%: vm ██▓", "Usr 66.6% Nice  0.0%",
                                "Sys  0.1% Idle 33.3%", "0%█████████▏    100%"}));
    LcdModel whole([] { return 0ms; });
    whole.feed(capture);
    EXPECT_EQ(whole.text(), expected);
    EXPECT_EQ(whole.backlight(), 100);
    // Contrast 56 and scrolling off both differ from the power-up values, so they show that the
    // capture's own commands were carried out.
    EXPECT_EQ(whole.contrast(), 56);
    EXPECT_FALSE(whole.scroll());

    // The line delivers bytes in arbitrary pieces; the screen must not care.
    for (size_t piece : {1u, 2u, 3u, 7u, 64u}) {
        // A new module for each piece size, so nothing left by the previous pass can hide a lost
        // byte. Pieces of 1 cut every longer command at each of its bytes.
        LcdModel model([] { return 0ms; });
        for (size_t i = 0; i < capture.size(); i += piece) {
            // substr stops at the end of the capture, so the last piece may be shorter than the
            // others.
            model.feed(std::string_view(capture).substr(i, piece));
        }
        EXPECT_EQ(model.text(), expected) << "pieces of " << piece;
    }
}

// Feeds a command in two parts and checks the module between them: it must report that it is
// waiting, and the finished screen must be the same as if the bytes had come together.
TEST(LcdModel, commandCutOffWaitsForItsBytes) {
    struct Cut {
        const char* name;
        std::string first;
        std::string rest;
        std::string expected;
    };
    // Every first part ends inside a command and every rest completes it. The bar of seven bytes
    // is cut after six, so only its row is outstanding; its length 24 then fills 24 / 6 = 4 cells.
    const std::vector<Cut> cuts = {
        {"set cursor without its row", "ab\x11\x05", "\x02X", screen({"ab", "", "     X"})},
        {"set cursor alone", "ab\x11", "\x05\x02X", screen({"ab", "", "     X"})},
        {"bar without its row", bar(0, 3, 24, 1).substr(0, 6),
         "\x01"
         "A",
         screen({"A", "████"})},
        {"custom character halfway", custom(0, {0x1F, 0x1F, 0x1F, 0x1F}),
         std::string("\x1f\x1f\x1f\x1f\x80", 5), screen({"█"})},
        {"backlight without its level", "A\x0e",
         "\x41"
         "B",
         screen({"AB"})},
        {"controller write without its data", "A\x1e\x01", "\x1f", screen({"A█"})},
    };
    for (const auto& cut : cuts) {
        LcdModel model([] { return 0ms; });
        model.feed(cut.first);
        EXPECT_TRUE(model.midCommand()) << cut.name;
        // The screen while the command is incomplete. It must differ from the final one, or the
        // case would pass without the rest having done anything.
        const std::string held = model.text();
        model.feed(cut.rest);
        EXPECT_FALSE(model.midCommand()) << cut.name;
        EXPECT_EQ(model.text(), cut.expected) << cut.name;
        EXPECT_NE(held, cut.expected) << cut.name;
    }
    // Bytes that never come leave the screen as it was.
    LcdModel model([] { return 0ms; });
    // A custom character command with one of its eight rows. The text before it has to stay
    // readable while the module waits.
    model.feed("keep\x19\x03\x1f");
    EXPECT_EQ(model.text(), screen({"keep"}));
}

// One module is used throughout, so the order matters: later steps start from the levels and modes
// that earlier ones left, and the reboot near the end must undo them.
TEST(LcdModel, levelsAndModes) {
    LcdModel model([] { return 0ms; });
    EXPECT_EQ(model.backlight(), 100);
    EXPECT_EQ(model.contrast(), 50);
    EXPECT_TRUE(model.wrap());
    EXPECT_TRUE(model.scroll());
    EXPECT_TRUE(model.displayOn());

    // The level itself is a zero byte, so the suffix is needed to send it.
    model.feed("\x0e\x00"s);
    EXPECT_EQ(model.backlight(), 0);
    // C8 is 200 and 65 is 101. The backlight was just set to 0, so a reading of 100 can't be the
    // power-up level left over.
    model.feed("\x0e\xc8\x0f\x65");
    EXPECT_EQ(model.backlight(), 100) << "200 clamps to 100";
    EXPECT_EQ(model.contrast(), 100) << "101 clamps to 100";
    model.feed("\x0f\x00"s);
    EXPECT_EQ(model.contrast(), 0);

    model.feed("text\x02");
    EXPECT_FALSE(model.displayOn());
    EXPECT_EQ(model.text(), screen({"text"})) << "hidden, the module still holds its text";
    model.feed("\x03");
    EXPECT_TRUE(model.displayOn());

    // The command byte doubles as the style's value. Neighbours in the list differ, so a byte that
    // was ignored would leave the wrong style behind.
    for (uint8_t style : {0x05, 0x07, 0x04, 0x06}) {
        model.feed(std::string(1, static_cast<char>(style)));
        EXPECT_EQ(model.cursorStyle(), style);
    }
    model.feed("\x18\x14");
    EXPECT_FALSE(model.wrap());
    EXPECT_FALSE(model.scroll());

    // Gives the reboot something to reset: custom character 3, marquee character 4, a marquee on
    // row 1, a hidden display and backlight 16. Wrapping, scrolling and contrast were already
    // moved from their power-up values above.
    model.feed(custom(3, {1, 2, 3, 4, 5, 6, 7, 8}) + "\x15\x04Z\x16\x01\x02\x14\x02\x0e\x10");
    EXPECT_EQ(model.customChar(3)[7], 8);
    EXPECT_EQ(model.marqueeChar(4), 'Z');
    model.feed("\x1a");
    EXPECT_EQ(model.backlight(), 100);
    EXPECT_EQ(model.contrast(), 50);
    EXPECT_TRUE(model.wrap());
    EXPECT_TRUE(model.scroll());
    EXPECT_TRUE(model.displayOn());
    EXPECT_EQ(model.marqueeRow(), -1);
    EXPECT_EQ(model.marqueeChar(4), ' ');
    EXPECT_EQ(model.customChar(3), emulator::Glyph{});
    EXPECT_EQ(model.cursorRow(), 0);
    EXPECT_EQ(model.cursorColumn(), 0);
}

// What Tezu's drawMarquee sends for a title longer than 20 characters.
std::string tezuMarquee(int row, const std::string& title) {
    std::string text = title;
    // Cuts or pads the title to a fixed 40 characters, so the indexing below stays in range for
    // any title.
    text.resize(40, ' ');
    // Row FF switches the marquee off, yet the command still takes its step and update bytes.
    std::string bytes = "\x16\xff\x01\x10";
    bytes += std::string{'\x11', '\x00', static_cast<char>(row), ' ', '\x01'};
    // Column 0 keeps the blank written before, and 19 characters fill columns 1 to 19. The cursor
    // goes home afterwards because the write to column 19 moved it on.
    bytes += std::string{'\x11', '\x01', static_cast<char>(row)} + text.substr(0, 19) + "\x01";
    for (int i = 0; i < 20; ++i) {
        // The 20 characters beyond the glass are text[19] to text[38]. With the leading blank and
        // the 19 on the row they make a strip of 40, so text[39] is not sent and a title shows at
        // most 39 characters.
        bytes += std::string{'\x15', static_cast<char>(i), text[19 + i]};
    }
    // Switched on last, once the strip is complete: step 1 and update 20, which is one pixel
    // column every 200 ms.
    bytes += std::string{'\x16', static_cast<char>(row), '\x01', '\x14'};
    return bytes;
}

TEST(LcdModel, marqueeScrollsByTheClock) {
    // Starts at 1000 rather than 0, so the shifts below come out right only if time is counted
    // from the marquee command.
    std::chrono::milliseconds now{1000};
    LcdModel model([&] { return now; });
    const std::string title = "The Long Title Of Some Song - Artist";
    // Text on another row, which has to stay still while row 0 moves.
    model.feed("\x11\x00\x01under"s);
    model.feed(tezuMarquee(0, title));
    ASSERT_EQ(model.marqueeRow(), 0);
    EXPECT_EQ(model.marqueeStep(), 1);
    EXPECT_EQ(model.marqueeUpdate(), 20);

    // The same 40 characters that tezuMarquee sends: a blank, the 36 of the title and three
    // blanks.
    const std::string strip = " " + title + std::string(40 - 1 - title.size(), ' ');
    auto expected = [&](int shift) {
        std::string row;
        for (int c = 0; c < 20; ++c) {
            // The strip is a ring. At shift 39, cell 0 shows strip[39] and cell 1 already shows
            // strip[0].
            row += strip[(c + shift) % 40];
        }
        return screen({row, "under"});
    };
    struct Step {
        int ms;
        int shift;
    };
    // One pixel column every 200 ms; a character is 6 of them.
    for (Step step : {Step{0, 0}, Step{199, 0}, Step{1199, 0}, Step{1200, 1}, Step{2400, 2},
                      Step{24000, 20}, Step{47999, 39}, Step{48000, 0}}) {
        // Text moves by whole characters only: 1199 ms is five columns and still shift 0, 1200 ms
        // is six and shift 1. After 40 x 1200 = 48000 ms the strip is back where it began.
        now = 1000ms + std::chrono::milliseconds(step.ms);
        EXPECT_EQ(model.text(), expected(step.shift)) << "at " << step.ms << " ms";
    }
    // The clock steps back here from the last loop pass. The values still hold because the offset
    // follows from the clock reading, not from a count of earlier calls.
    now = 1000ms + 50ms;
    EXPECT_EQ(model.marqueePixelOffset(), 0);
    EXPECT_EQ(model.untilMarqueeStep(), 150ms);
    // 1300 / 200 gives 6 whole columns; the half that has begun doesn't count.
    now = 1000ms + 1300ms;
    EXPECT_EQ(model.marqueePixelOffset(), 6);

    // Text written to the row while it scrolls joins the strip.
    now = 1000ms + 1200ms;
    // Cursor columns address the row's own cells, not what the glass shows at the moment. At shift
    // 1, cell 1 of the row is seen in column 0, so the X appears first.
    model.feed("\x11\x01\x00X"s);
    EXPECT_EQ(model.text().substr(0, 1), "X");

    // Switched off, the row stands still at its own cells.
    model.feed("\x16\xff\x01\x10");
    EXPECT_EQ(model.marqueeRow(), -1);
    EXPECT_EQ(model.untilMarqueeStep(), -1ms);
    // The row's own cells: the blank, the X that replaced the T, then characters 1 to 18 of the
    // title.
    EXPECT_EQ(model.text().substr(0, 20), " X" + title.substr(1, 18));
}

TEST(LcdModel, marqueeParametersAreClamped) {
    std::chrono::milliseconds now{0};
    LcdModel model([&] { return now; });
    // Fills row 0 with 20 letters, then sets marquee characters 0, 19 and 20. Index 20 is past the
    // end and must be dropped: 19 keeps its minus sign.
    model.feed("ABCDEFGHIJKLMNOPQRST\x15\x00+\x15\x13-\x15\x14!"s);
    EXPECT_EQ(model.marqueeChar(0), '+');
    EXPECT_EQ(model.marqueeChar(19), '-');
    model.feed("\x16\x00\x09\x00"s);  // step 9 -> 6, update 0 -> 5
    EXPECT_EQ(model.marqueeStep(), 6);
    EXPECT_EQ(model.marqueeUpdate(), 5);
    // Update 5 is 50 ms and step 6 is one character's width, so the first step drops the A and
    // brings marquee character 0 in at the right.
    now = 50ms;
    EXPECT_EQ(model.text().substr(0, 20), "BCDEFGHIJKLMNOPQRST+") << "a whole character per 50 ms";
    model.feed("\x16\x02\x00\xff"s);
    EXPECT_EQ(model.marqueeStep(), 1);
    EXPECT_EQ(model.marqueeUpdate(), 100);
    model.feed("\x16\x04\x01\x10");
    EXPECT_EQ(model.marqueeRow(), -1) << "a row past 3 switches it off";
}

// The trace gives one line per command, with its parameters decoded.
TEST(LcdModel, traceNamesEachCommand) {
    LcdModel model([] { return 0ms; });
    std::vector<std::string> lines;
    model.setTrace([&](const std::string& line) { lines.push_back(line); });
    // Neighbouring text bytes share a line, here H, i and 80, and a byte that isn't printable
    // ASCII is written as an escape. Ignored bytes are reported too.
    model.feed("\x0e\x32\x11\x03\x01Hi\x80" + bar(5, 19, 45, 1) + "\x10\x1a");
    model.feed("\x19\x02");
    // The rows come in a later feed than the command byte, and the trace still has a single line
    // for the whole command. The length is given because the data contains zero bytes.
    model.feed(std::string("\x1f\x00\x1f\x00\x1f\x00\x1f\x00", 8));
    const std::vector<std::string> expected = {
        "0E backlight 50",
        "11 set cursor column 3 row 1",
        "text \"Hi\\x80\"",
        "12 bar index 0 style 3C columns 5-19 length 45 row 1",
        "10 ignored",
        "1A reboot",
        "19 custom character 2 1F 00 1F 00 1F 00 1F 00",
    };
    EXPECT_EQ(lines, expected);
}

TEST(LcdModel, revisionCountsChanges) {
    LcdModel model([] { return 0ms; });
    const uint64_t start = model.revision();
    model.feed("\x11\x05");
    EXPECT_EQ(model.revision(), start) << "half a command changes nothing";
    // Completes the cursor command. Moving the cursor counts as a change although no cell differs;
    // by how much the number grows is left open.
    model.feed("\x01");
    EXPECT_GT(model.revision(), start);
    const uint64_t after = model.revision();
    model.feed("\x10\x09");
    EXPECT_EQ(model.revision(), after) << "ignored bytes change nothing";
}

}  // namespace
