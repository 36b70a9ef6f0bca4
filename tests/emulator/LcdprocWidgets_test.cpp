// The module's screen as LCDproc widgets: what the mirror sends the server
// for each change of the module, and the protocol's small texts.
#include "emulator/LcdprocWidgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;
using emulator::ServerDisplay;

namespace {

using Commands = std::vector<std::string>;

// What Tezu's initDisplay sends with contrast 55 and backlight 50.
const std::string STARTUP = "\x0f\x37\x0e\x32\x03\x04\x10\x14\x01\x16\xff\x01\x10"s +
                            " ================== " + "        Tezu        " +
                            "        V0.4        " + " ================== ";
// The s suffix matters here: the string holds a zero byte, and a plain literal converted to
// std::string would end at it, leaving only the first byte.
const std::string STANDBY = "\x0e\x00\x02"s;
// The same bytes as in STARTUP, 0x32 being backlight 50, and no text. A row that wakes the module
// therefore gets back only what the model kept while it was off.
const std::string WAKEUP = "\x0e\x32\x03"s;
// Writing the last cell of the last row scrolls the screen unless scrolling
// is off, as Tezu's set-up has it.
const std::string SCROLL_OFF_AND_CLEAR = "\x14\x0c";
// Tezu's bar graph on row 1 over columns 5 to 19.
std::string bar(int length, int row = 1) {
    // Columns and rows count from 0 here and from 1 in the widget commands, so bar(45) starts at
    // column 5 of row 1 and becomes "6 2". The final \x01 puts the cursor home, so text that
    // follows starts at the top left. A length of 0 is a real zero byte in the string, which
    // appending a char keeps.
    return "\x12\x00\x3c\x05\x13"s + char(length) + char(row) + "\x01";
}
// Defines custom character `index`, which the byte 0x80 + index then shows: glyph(1, ...) goes
// with \x81. Rows run from top to bottom and 0x10 is the leftmost of five columns, so 0x1c lights
// the left three. Callers give all eight rows; with fewer, the bytes after them would be taken for
// the missing ones.
std::string glyph(int index, std::initializer_list<uint8_t> rows) {
    std::string out = "\x19"s + char(index);
    for (uint8_t r : rows) {
        out += char(r);
    }
    return out;
}
// What Tezu's drawMarquee sends for a 24-character title on row 3.
std::string marqueeTitle() {
    // 24 characters and 16 blanks make 40. The code below reads up to text[38], so a shorter title
    // needs more blanks to keep the loop inside the string.
    const std::string text = "The Long Title Of A Song" + std::string(16, ' ');
    // Switches the old marquee off, then fills the visible row: a blank in column 0 and the first
    // 19 characters from column 1, 20 cells together. That is the text left standing once the
    // marquee is switched off again.
    std::string out = "\x16\xff\x01\x10\x11\x00\x03 \x01\x11\x01\x03"s + text.substr(0, 19) + "\x01";
    // The 20 cells beyond the visible row take text[19] to text[38]: the blank before "Song",
    // "Song" itself and 15 blanks.
    for (int i = 0; i < 20; ++i) {
        out += "\x15"s + char(i) + text[19 + i];
    }
    return out + "\x16\x03\x01\x14";
}

// Columns, rows, cell width and cell height, in that order.
const ServerDisplay LCD_20X4{20, 4, 5, 8};
// Differs from LCD_20X4 in cell width alone, so the two tell whether a bar is scaled. The module
// counts in 6-pixel cells: 45 stays 45 here, while 5-pixel cells give 45 * 5 / 6 = 37.5, sent as
// 38.
const ServerDisplay CFONTZ_20X4{20, 4, 6, 8};
const ServerDisplay LCD_16X2{16, 2, 5, 8};
// Wider than the module's own 20 columns, to show that nothing is stretched or centred.
const ServerDisplay LCD_40X4{40, 4, 5, 8};

// The commands for `bytes` after those for `before` have been sent on a
// fresh connection; without `before`, the first ones on it.
Commands mirrored(const std::optional<std::string>& before, const std::string& bytes,
                  const ServerDisplay& d) {
    // The clock stands still at 0 ms, so the commands depend on the bytes alone.
    emulator::LcdModel model([] { return 0ms; });
    // Remembers what the connection has been sent. Both calls below must share it, or the second
    // would send the whole screen instead of the difference.
    emulator::ServerScreen shown;
    // No `before` is not the same as one that changes nothing: any value, even "\x0c", uses up the
    // first batch and its "backlight on", which is why that line is missing from most
    // expectations.
    if (before) {
        model.feed(*before);
        // Called only to bring `shown` up to date; its commands are dropped.
        emulator::mirrorCommands(emulator::screenState(model), d, shown);
    }
    model.feed(bytes);
    return emulator::mirrorCommands(emulator::screenState(model), d, shown);
}

TEST(LcdprocWidgets, changesOfTheModuleBecomeWidgetCommands) {
    struct Row {
        const char* name;
        std::optional<std::string> before;
        std::string bytes;
        ServerDisplay display;
        // Compared whole, order included: a widget has to be added before it is set.
        Commands expected;
    };
    // Bars are cut to the display: length 90 would be 75 pixels in 5-pixel cells, but only 11
    // columns are left from the 6th to the 16th, hence 55. Custom characters that are neither
    // block nor bar go by lit pixels: 16 of 40 give ":", 1 of 40 gives ".". Literals such as
    // "\x01" "a" are split because a hex escape would take the letter as another digit.
    const std::vector<Row> rows = {
        {"the first screen, backlight included",
         std::nullopt,
         STARTUP,
         LCD_20X4,
         {"backlight on", "widget_set T r1 1 1 \" ==================\"",
          "widget_set T r2 1 2 \"        Tezu\"", "widget_set T r3 1 3 \"        V0.4\"",
          "widget_set T r4 1 4 \" ==================\""}},
        {"a changed row goes, the unchanged ones do not",
         STARTUP,
         "\x11\x00\x01Hello"s,
         LCD_20X4,
         {"widget_set T r2 1 2 \"Hello   Tezu\""}},
        {"the same text again sends nothing", STARTUP, "\x11\x08\x01Tezu", LCD_20X4, {}},
        {"a bar graph in the server's 5-pixel cells",
         "\x0c",
         bar(45),
         LCD_20X4,
         {"widget_add T h2_6 hbar", "widget_set T h2_6 6 2 38"}},
        {"a bar graph in 6-pixel cells keeps its length",
         "\x0c",
         bar(45),
         CFONTZ_20X4,
         {"widget_add T h2_6 hbar", "widget_set T h2_6 6 2 45"}},
        {"a shorter bar changes the widget's length",
         bar(45),
         bar(10),
         LCD_20X4,
         {"widget_set T h2_6 6 2 8"}},
        {"a bar that is cleared away goes", bar(45), "\x0c", LCD_20X4, {"widget_del T h2_6"}},
        {"a bar of length 0 keeps its widget, at 0",
         bar(45),
         bar(0),
         LCD_20X4,
         {"widget_set T h2_6 6 2 0"}},
        {"a second bar after the first one's end is a widget of its own",
         "\x0c" + bar(15),
         "\x12\x00\x3c\x0a\x13\x08\x01"s,
         LCD_20X4,
         {"widget_add T h2_11 hbar", "widget_set T h2_11 11 2 7"}},
        {"a full custom character is the filled block",
         "\x0c",
         glyph(0, {0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f}) + "\x11\x03\x02\x80",
         LCD_20X4,
         {"widget_add T i3_4 icon", "widget_set T i3_4 4 3 BLOCK_FILLED"}},
        {"a custom character lit 3 columns from the left is a bar of 3",
         "\x0c",
         glyph(1, {0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x00}) + "\x01\x81",
         LCD_20X4,
         {"widget_add T h1_1 hbar", "widget_set T h1_1 1 1 3"}},
        {"a custom character lit 4 rows from the bottom is a vertical bar",
         "\x0c",
         glyph(2, {0, 0, 0, 0, 0x1f, 0x1f, 0x1f, 0x1f}) + "\x01\x82",
         LCD_20X4,
         {"widget_add T v1_1 vbar", "widget_set T v1_1 1 1 4"}},
        {"any other custom character is a character by how much of it is lit",
         "\x0c",
         glyph(3, {0x00, 0x0a, 0x1f, 0x1f, 0x0e, 0x04, 0x00, 0x00}) + "\x01\x83" +
             glyph(4, {0x04, 0, 0, 0, 0, 0, 0, 0}) + "\x84",
         LCD_20X4,
         {"widget_set T r1 1 1 \":.\""}},
        {"the module's full block is the filled block",
         "\x0c",
         "\x01\xff",
         LCD_20X4,
         {"widget_add T i1_1 icon", "widget_set T i1_1 1 1 BLOCK_FILLED"}},
        {"quotes, backslashes and braces are escaped",
         "\x0c",
         "\x01say \"hi\" {x} \\",
         LCD_20X4,
         {"widget_set T r1 1 1 \"say \\\"hi\\\" \\{x\\} \\\\\""}},
        {"a byte the module has no character for is a question mark",
         "\x0c",
         "\x01" "a\x90" "b",
         LCD_20X4,
         {"widget_set T r1 1 1 \"a?b\""}},
        {"a 16 x 2 server shows the top-left part",
         std::nullopt,
         STARTUP,
         LCD_16X2,
         {"backlight on", "widget_set T r1 1 1 \" ===============\"",
          "widget_set T r2 1 2 \"        Tezu\""}},
        {"on 16 columns a bar ends at the 16th, and row 3 has none",
         "\x0c",
         bar(90) + bar(90, 3),
         LCD_16X2,
         {"widget_add T h2_6 hbar", "widget_set T h2_6 6 2 55"}},
        {"a 40 x 4 server shows the 20 x 4 block at its top left",
         std::nullopt,
         STARTUP,
         LCD_40X4,
         {"backlight on", "widget_set T r1 1 1 \" ==================\"",
          "widget_set T r2 1 2 \"        Tezu\"", "widget_set T r3 1 3 \"        V0.4\"",
          "widget_set T r4 1 4 \" ==================\""}},
        {"LCD off: backlight off and an empty screen",
         STARTUP + bar(45),
         STANDBY,
         LCD_20X4,
         // The bar had covered row 1's text already.
         {"backlight off", "widget_del T h2_6", "widget_set T r1 1 1 \"\"",
          "widget_set T r3 1 3 \"\"", "widget_set T r4 1 4 \"\""}},
        {"LCD on: the screen comes back",
         STARTUP + STANDBY,
         WAKEUP,
         LCD_20X4,
         {"backlight on", "widget_set T r1 1 1 \" ==================\"",
          "widget_set T r2 1 2 \"        Tezu\"", "widget_set T r3 1 3 \"        V0.4\"",
          "widget_set T r4 1 4 \" ==================\""}},
        {"the title's marquee is a scroller at the module's speed",
         SCROLL_OFF_AND_CLEAR,
         marqueeTitle(),
         LCD_20X4,
         {"widget_add T m scroller",
          "widget_set T m 1 4 20 4 m 10 \" The Long Title Of A Song\""}},
        {"the marquee switched off leaves the row's own text",
         SCROLL_OFF_AND_CLEAR + marqueeTitle(),
         "\x16\xff\x01\x10",
         LCD_20X4,
         {"widget_del T m", "widget_set T r4 1 4 \" The Long Title Of A\""}},
        {"a marquee faster than LCDd's frames moves several characters a frame",
         SCROLL_OFF_AND_CLEAR,
         "\x01Short\x16\x00\x06\x05"s,
         LCD_20X4,
         {"widget_add T m scroller", "widget_set T m 1 1 20 1 m -3 \"Short                \""}},
    };
    // Each row gets its own model and connection from mirrored(), so rows can be added or moved
    // freely.
    for (const Row& row : rows) {
        EXPECT_EQ(mirrored(row.before, row.bytes, row.display), row.expected) << row.name;
    }
}

TEST(LcdprocWidgets, setupAddsOneStringWidgetPerShownRow) {
    // The screen has to exist before its widgets, since each widget_add names it.
    const Commands head = {"client_set -name Tezu", "screen_add T",
                           "screen_set T -priority foreground -heartbeat off -duration 1000000"};
    Commands four = head;
    for (const char* row : {"r1", "r2", "r3", "r4"}) {
        four.push_back("widget_add T "s + row + " string");
    }
    EXPECT_EQ(emulator::setupCommands(LCD_20X4), four);
    // The width plays no part, and the module has no more than four rows to show.
    EXPECT_EQ(emulator::setupCommands(LCD_40X4), four);
    // Two rows on the display, so r3 and r4 are not added and must not be set later either.
    Commands two = head;
    two.push_back("widget_add T r1 string");
    two.push_back("widget_add T r2 string");
    EXPECT_EQ(emulator::setupCommands(LCD_16X2), two);
}

TEST(LcdprocWidgets, readsTheServersHelloAnswer) {
    struct Row {
        const char* name;
        std::string line;
        std::optional<ServerDisplay> expected;
    };
    // Width and height are required, and a bad value rejects the line: "2x0" is not read as 2. The
    // cell size is optional, and a key without its value counts as absent, so it falls back to 5 x
    // 8.
    const std::vector<Row> rows = {
        {"LCDd 0.5.9 with a CFontz module",
         "connect LCDproc 0.5.9 protocol 0.3 lcd wid 20 hgt 4 cellwid 6 cellhgt 8",
         ServerDisplay{20, 4, 6, 8}},
        {"a 16 x 2 display", "connect LCDproc 0.5.7 protocol 0.3 lcd wid 16 hgt 2 cellwid 5 cellhgt 8",
         ServerDisplay{16, 2, 5, 8}},
        {"no cell size: 5 x 8", "connect LCDproc 0.4 lcd wid 20 hgt 4", ServerDisplay{20, 4, 5, 8}},
        {"an error", "huh? Invalid command", std::nullopt},
        {"no height", "connect LCDproc 0.5.9 protocol 0.3 lcd wid 20", std::nullopt},
        {"a width that is no number", "connect lcd wid 2x0 hgt 4", std::nullopt},
        {"a width of 0", "connect lcd wid 0 hgt 4", std::nullopt},
        {"a height out of reason", "connect lcd wid 20 hgt 99999", std::nullopt},
        {"a key at the end without its value", "connect lcd wid 20 hgt 4 cellwid",
         ServerDisplay{20, 4, 5, 8}},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(emulator::parseConnect(row.line), row.expected) << row.name;
    }
}

TEST(LcdprocWidgets, tellsAnswersFromLinesOfTheServersOwn) {
    using emulator::Reply;
    EXPECT_EQ(emulator::classifyReply("success"), Reply::Success);
    // The reason after "huh?" varies, so only the start of the line can decide.
    EXPECT_EQ(emulator::classifyReply("huh? Invalid widget id"), Reply::Error);
    EXPECT_EQ(emulator::classifyReply("listen T"), Reply::Unsolicited);
    EXPECT_EQ(emulator::classifyReply("ignore T"), Reply::Unsolicited);
    EXPECT_EQ(emulator::classifyReply("key Enter"), Reply::Unsolicited);
    // Begins with "success" but is another word, so comparing just the first letters would take it
    // for an answer.
    EXPECT_EQ(emulator::classifyReply("successful"), Reply::Unsolicited);
}

TEST(LcdprocWidgets, readsTheServersAddress) {
    using emulator::ServerAddress;
    struct Row {
        const char* text;
        std::optional<ServerAddress> expected;
    };
    // Host and port fall back to their defaults separately. An address with several colons and no
    // brackets is all host, so an IPv6 address needs brackets to carry a port. Ports run from 1 to
    // 65535, and after a closing bracket only a colon or the end may follow.
    const std::vector<Row> rows = {
        {"", ServerAddress{"localhost", 13666}},
        {"lcd.example", ServerAddress{"lcd.example", 13666}},
        {":14000", ServerAddress{"localhost", 14000}},
        {"127.0.0.1:14000", ServerAddress{"127.0.0.1", 14000}},
        {"127.0.0.1:", ServerAddress{"127.0.0.1", 13666}},
        {"[::1]:14000", ServerAddress{"::1", 14000}},
        {"[::1]", ServerAddress{"::1", 13666}},
        {"::1", ServerAddress{"::1", 13666}},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:http", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(emulator::parseServerAddress(row.text), row.expected) << row.text;
    }
    // The host is stored without brackets; they are put back so that the text can be parsed again
    // with its port intact.
    EXPECT_EQ(emulator::toString(ServerAddress{"::1", 14000}), "[::1]:14000");
    // A default address equals what the empty text parses to.
    EXPECT_EQ(emulator::toString(ServerAddress{}), "localhost:13666");
}

}  // namespace
