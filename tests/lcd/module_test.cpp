// The replicant's module operations and drawing primitives, write call by
// write call, through a port that records what it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/testkit.h"

using testkit::Bytes;
using testkit::bytes;

namespace {

using Writes = std::vector<Bytes>;

class LcdModule : public ::testing::Test {
protected:
    // The levels and flags the tests set, such as brightness and paused, are globals and not
    // members of the fixture, so each test begins with this call instead of with whatever the last
    // test left in them.
    void SetUp() override {
        setAttachDefaults();
        auto recording = std::make_unique<RecordingPort>();
        // The raw pointer has to be taken before the move, which hands the recorder to tezu.port.
        // It is good only as long as that port stays in place: after tezu.port.reset() it points
        // at a destroyed object.
        rec = recording.get();
        tezu.port = std::move(recording);
    }
    Tezu tezu;
    RecordingPort* rec = nullptr;
};

Bytes spaces(size_t n) {
    // The parentheses pick the constructor that takes a count and a value; braces would be read as
    // a list of two bytes.
    return Bytes(n, ' ');
}

// A 40-byte buffer, as drawMarquee's callers hand it: `content` first, then 'z'.
std::array<char, 40> marqueeBuffer(const std::string& content) {
    std::array<char, 40> buffer;
    // The fill comes first so that bytes past the content are recognisable: "Hello" leaves 'z' in
    // bytes 5 to 39, and a read beyond the given length would show up in the writes. No NUL is
    // added after the content.
    buffer.fill('z');
    std::memcpy(buffer.data(), content.data(), std::min(content.size(), buffer.size()));
    return buffer;
}

}  // namespace

TEST_F(LcdModule, StartupSendsTheNinetyThreeBytes) {
    contrast = 55;
    brightness = 50;
    tezu.initDisplay();
    // The expected list has one entry per write call, so it checks how the bytes are grouped as
    // well as their order. The commands make 2 + 2 + 1 + 1 + 1 + 1 + 1 + 4 = 13 bytes and the four
    // rows of 20 make 80, which gives the 93 checked below.
    Writes expected = {{0x0F, 55},
                       {0x0E, 50},
                       {0x03},
                       {0x04},
                       {0x10},
                       {0x14},
                       {0x01},
                       {0x16, 0xFF, 0x01, 0x10},
                       bytes(" ================== "),
                       bytes("        Tezu        "),
                       bytes("        V0.4        "),
                       bytes(" ================== ")};
    EXPECT_EQ(rec->writes, expected);
    EXPECT_EQ(rec->all().size(), 93u);
    EXPECT_EQ(dispState, 1);
}

TEST_F(LcdModule, StartupWithLevelsOutOfRangeSkipsThem) {
    contrast = 452;
    brightness = -1;
    tezu.initDisplay();
    // A level out of range drops its whole two-byte command and is not clamped: 93 - 2 * 2 = 89
    // bytes, and 0x03 moves up to be the first write.
    ASSERT_EQ(rec->all().size(), 89u);
    EXPECT_EQ(rec->writes.front(), Bytes{0x03});
}

TEST_F(LcdModule, LevelCommands) {
    // Both ends of the range 0 to 100 are accepted, and the values just outside it, -1 and 101,
    // must leave the record empty.
    struct Row {
        const char* name;
        std::function<void(Tezu&)> call;
        Writes expected;
    } rows[] = {
        {"brightness 50", [](Tezu& t) { t.setBrightness(50); }, {{0x0E, 50}}},
        {"brightness 0", [](Tezu& t) { t.setBrightness(0); }, {{0x0E, 0}}},
        {"brightness 100", [](Tezu& t) { t.setBrightness(100); }, {{0x0E, 100}}},
        {"brightness 101 sends nothing", [](Tezu& t) { t.setBrightness(101); }, {}},
        {"brightness -1 sends nothing", [](Tezu& t) { t.setBrightness(-1); }, {}},
        {"contrast 55", [](Tezu& t) { t.setContrast(55); }, {{0x0F, 55}}},
        {"contrast 101 sends nothing", [](Tezu& t) { t.setContrast(101); }, {}},
        {"contrast -1 sends nothing", [](Tezu& t) { t.setContrast(-1); }, {}},
    };
    for (auto& row : rows) {
        // The recorder adds up writes across calls, so it is emptied before each row to compare
        // that row's writes alone.
        rec->clear();
        row.call(tezu);
        EXPECT_EQ(rec->writes, row.expected) << row.name;
    }
}

TEST_F(LcdModule, StandbyThenWakeupRestoresTheBacklight) {
    brightness = 70;
    tezu.standby();
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(rec->writes, (Writes{{0x0E, 0x00}, {0x02}}));
    EXPECT_TRUE(paused);
    EXPECT_EQ(dispState, 0);

    rec->clear();
    tezu.wakeup();
    // Standby sent a level of 0 but left the brightness variable at 70, which is where wakeup gets
    // the value to send back. The level goes out before the 0x03.
    EXPECT_EQ(rec->writes, (Writes{{0x0E, 70}, {0x03}}));
    EXPECT_FALSE(paused);
    EXPECT_EQ(dispState, 1);

    // A brightness the module cannot take: wakeup still switches it on.
    brightness = 452;
    rec->clear();
    tezu.wakeup();
    EXPECT_EQ(rec->writes, (Writes{{0x03}}));
}

TEST_F(LcdModule, DrawingPrimitives) {
    // The calls take the row first and the column second, while the 0x11 command carries the
    // column first: drawString(2, 5, ...) sends 0x11, 5, 2. For the bar graph from column 5 to 19
    // the length byte is 90 at 100 percent and 45 (0x2D) at 50; -3 is held at 0 and 150 at 90.
    struct Row {
        const char* name;
        std::function<void(Tezu&)> call;
        Writes expected;
    } rows[] = {
        {"string",
         [](Tezu& t) { t.drawString(2, 5, "abc", 3); },
         {{0x11, 5, 2}, bytes("abc"), {0x01}}},
        {"string sends control bytes unchanged",
         [](Tezu& t) { t.drawString(0, 0, "a\x0e\x01", 3); },
         {{0x11, 0, 0}, {'a', 0x0E, 0x01}, {0x01}}},
        {"string takes exactly `length` bytes, NULs too",
         [](Tezu& t) { t.drawString(1, 0, "x\0y!", 3); },
         {{0x11, 0, 1}, {'x', 0, 'y'}, {0x01}}},
        {"empty string", [](Tezu& t) { t.drawString(3, 19, "", 0); }, {{0x11, 19, 3}, {0x01}}},
        {"negative length sends no text",
         [](Tezu& t) { t.drawString(3, 1, "abc", -4); },
         {{0x11, 1, 3}, {0x01}}},
        {"char", [](Tezu& t) { t.drawChar(3, 19, "x"); }, {{0x11, 19, 3}, {'x'}, {0x01}}},
        {"disable marquee", [](Tezu& t) { t.disableMarquee(); }, {{0x16, 0xFF, 0x01, 0x10}}},
        {"bar graph half",
         [](Tezu& t) { t.drawHorizontalBargraph(1, 5, 19, 50); },
         {{0x12, 0x00, 0x3C, 0x05, 0x13, 0x2D, 0x01}, {0x01}}},
        {"bar graph 0",
         [](Tezu& t) { t.drawHorizontalBargraph(1, 5, 19, 0); },
         {{0x12, 0x00, 0x3C, 0x05, 0x13, 0, 0x01}, {0x01}}},
        {"bar graph -3",
         [](Tezu& t) { t.drawHorizontalBargraph(1, 5, 19, -3); },
         {{0x12, 0x00, 0x3C, 0x05, 0x13, 0, 0x01}, {0x01}}},
        {"bar graph 100",
         [](Tezu& t) { t.drawHorizontalBargraph(2, 5, 19, 100); },
         {{0x12, 0x00, 0x3C, 0x05, 0x13, 90, 0x02}, {0x01}}},
        {"bar graph 150",
         [](Tezu& t) { t.drawHorizontalBargraph(2, 5, 19, 150); },
         {{0x12, 0x00, 0x3C, 0x05, 0x13, 90, 0x02}, {0x01}}},
    };
    for (auto& row : rows) {
        rec->clear();
        row.call(tezu);
        EXPECT_EQ(rec->writes, row.expected) << row.name;
    }
}

TEST_F(LcdModule, Percents) {
    // The text is padded to four cells, so a shorter number wipes out what a longer one left: 7
    // gives "7%" and two spaces. Values are held to 0 to 100, so -5 shows as 0% and 250 as 100%.
    struct Row {
        int percent;
        const char* cells;
    } rows[] = {{-5, "0%  "}, {0, "0%  "},   {7, "7%  "},  {42, "42% "},
                {99, "99% "}, {100, "100%"}, {250, "100%"}};
    for (const Row& row : rows) {
        rec->clear();
        tezu.drawPercent(1, 10, row.percent);
        EXPECT_EQ(rec->writes, (Writes{{0x11, 10, 1}, bytes(row.cells), {0x01}}))
            << "percent " << row.percent;
    }

    // The second number counts thousandths and is padded with zeros to three digits: 42 and 5 give
    // 42.005, not 42.5. It is held at 999, so 1500 does not carry into the whole part, and the
    // text fills eight cells.
    struct Detailed {
        int whole, thousandths;
        const char* cells;
    } detailed[] = {
        {42, 5, "42.005% "}, {7, 999, "7.999%  "}, {42, 1500, "42.999% "}, {150, 0, "100.000%"}};
    for (const Detailed& row : detailed) {
        rec->clear();
        tezu.drawDetailedPercent(0, 2, row.whole, row.thousandths);
        EXPECT_EQ(rec->writes, (Writes{{0x11, 2, 0}, bytes(row.cells), {0x01}}))
            << row.whole << "." << row.thousandths;
    }
}

TEST_F(LcdModule, MarqueeCentred) {
    auto buffer = marqueeBuffer("Hello");
    tezu.drawMarquee(0, 0, buffer.data(), 5);
    // The running marquee is switched off before the row is drawn. Five letters leave 20 - 5 = 15
    // blanks, split 7 and 8, with the odd one on the right.
    Writes expected = {{0x16, 0xFF, 0x01, 0x10},
                       {0x11, 0x00, 0x00},
                       testkit::concat({spaces(7), bytes("Hello"), spaces(8)}),
                       {0x01}};
    EXPECT_EQ(rec->writes, expected);

    // Twenty bytes fill the row without padding and still use the centred form.
    rec->clear();
    buffer = marqueeBuffer("abcdefghijklmnopqrst");
    tezu.drawMarquee(3, 0, buffer.data(), 20);
    expected = {
        {0x16, 0xFF, 0x01, 0x10}, {0x11, 0x00, 0x03}, bytes("abcdefghijklmnopqrst"), {0x01}};
    EXPECT_EQ(rec->writes, expected);
}

TEST_F(LcdModule, MarqueeScrolling) {
    std::string title = "The quick brown fox jumps over the lazy";  // 39 bytes
    auto buffer = marqueeBuffer(title);
    // 21 is the smallest length that scrolls, as 20 still takes the centred form above.
    tezu.drawMarquee(2, 0, buffer.data(), 21);
    ASSERT_EQ(rec->writes.size(), 8u);
    EXPECT_EQ(rec->writes[0], (Bytes{0x16, 0xFF, 0x01, 0x10}));
    EXPECT_EQ(rec->writes[1], (Bytes{0x11, 0x00, 0x02}));
    EXPECT_EQ(rec->writes[2], bytes(" "));
    EXPECT_EQ(rec->writes[3], Bytes{0x01});
    EXPECT_EQ(rec->writes[4], (Bytes{0x11, 0x01, 0x02}));
    // Column 0 was blanked by the write before, so the first 19 characters go to columns 1 to 19.
    EXPECT_EQ(rec->writes[5], bytes(title.substr(0, 19)));
    EXPECT_EQ(rec->writes[6], Bytes{0x01});
    Bytes block;
    // The other 20 characters follow as triples of 0x15, an index and the character. Index 0
    // carries title[19] and index 19 carries title[38], the last of the 39 bytes. With the closing
    // four-byte command the block is 20 * 3 + 4 = 64 bytes in a single write.
    for (int i = 0; i < 20; ++i) {
        block.insert(block.end(), {0x15, static_cast<uint8>(i), static_cast<uint8>(title[19 + i])});
    }
    block.insert(block.end(), {0x16, 0x02, 0x01, 0x14});
    EXPECT_EQ(rec->writes[7], block);

    // The length only picks the form: 39 bytes are taken whatever it says.
    rec->clear();
    buffer = marqueeBuffer(title);
    tezu.drawMarquee(2, 0, buffer.data(), 1000);
    ASSERT_EQ(rec->writes.size(), 8u);
    EXPECT_EQ(rec->writes[7], block);
}

TEST_F(LcdModule, MarqueeFiltersTheCallersBuffer) {
    std::array<char, 40> buffer;
    buffer.fill('k');
    std::memcpy(buffer.data(), "a\nb\tc\x80\xff", 8);  // includes its NUL terminator
    tezu.drawMarquee(1, 0, buffer.data(), 8);
    // The line feed, the tab, 0x80, 0xFF and the NUL each become a space in the caller's own
    // buffer, while the 'k' just behind the copied bytes stays.
    EXPECT_EQ(std::string(buffer.data(), 9), "a b c   k");
    // The row is drawn from the filtered text at its full length of 8, trailing blanks included,
    // which leaves 12 cells, 6 on each side.
    EXPECT_EQ(rec->writes[2], testkit::concat({spaces(6), bytes("a b c   "), spaces(6)}));

    // Filtering covers all 40 bytes even for a short text.
    buffer.fill('k');
    buffer[30] = '\r';
    buffer[39] = '\0';
    tezu.drawMarquee(1, 0, buffer.data(), 3);
    EXPECT_EQ(buffer[30], ' ');
    // Even a NUL in the last byte is replaced, so after the call the buffer can no longer be used
    // as a C string; its length has to be known.
    EXPECT_EQ(buffer[39], ' ');
}

TEST_F(LcdModule, NoPortSendsNothingAndKeepsState) {
    // This destroys the recorder, so rec must not be used from here on. Only the state variables
    // can still show that the calls did their work.
    tezu.port.reset();
    brightness = 50;
    tezu.initDisplay();
    EXPECT_EQ(dispState, 1);
    tezu.drawString(0, 0, "abc", 3);
    tezu.standby();
    EXPECT_EQ(dispState, 0);
    EXPECT_TRUE(paused);
}
