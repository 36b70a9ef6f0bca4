// Live fields end to end: the real tray host and launcher on a private bus
// with a scratch settings folder, a pty as the module. A user page with
// "{time:s} {load}" changes every second, and only the changed fields are
// sent; a user page without fields sends its draw and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>

#include "emulator/LcdModel.h"
#include "settings/SettingsFile.h"
#include "tests/player/title_wire.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

constexpr size_t kStartupBytes = 93;
const Bytes kMarqueeOff = {0x16, 0xFF, 0x01, 0x10};

void setLine(tezu::settings::Values& values, int k, const char* text) {
    char* line = values.lines[k];
    std::memset(line, ' ', 20);
    size_t n = std::min<size_t>(std::strlen(text), 20);
    std::memcpy(line, text, n);
    if (n < 20) {
        line[n] = '\0';
    }
}

// One drawString as it arrives: cursor, cells, home.
struct Drawn {
    int column = 0;
    int row = 0;
    std::string cells;
};

// Splits bytes that are only drawStrings; nothing when anything else is
// among them.
std::optional<std::vector<Drawn>> drawStrings(const Bytes& bytes, size_t from, size_t to) {
    std::vector<Drawn> out;
    size_t i = from;
    while (i < to) {
        if (bytes[i] != 0x11 || i + 3 > to) {
            return std::nullopt;
        }
        Drawn d;
        d.column = bytes[i + 1];
        d.row = bytes[i + 2];
        size_t end = i + 3;
        while (end < to && bytes[end] != 0x01) {
            ++end;
        }
        if (end == to) {
            return std::nullopt;
        }
        d.cells.assign(bytes.begin() + long(i + 3), bytes.begin() + long(end));
        out.push_back(d);
        i = end + 1;
    }
    return out;
}

Bytes drawnBytes(int row, int column, const std::string& cells) {
    Bytes b = {0x11, uint8_t(column), uint8_t(row)};
    b.insert(b.end(), cells.begin(), cells.end());
    b.push_back(0x01);
    return b;
}

int secondsOfDay(const std::string& clock) {
    return std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 +
           std::stoi(clock.substr(6, 2));
}

}  // namespace

TEST(LiveFieldsOnTheModule, TheRowChangesEverySecondAndAPageWithoutFieldsAsBefore) {
    testkit::DeskHost d;
    tezu::settings::Values values;
    values.toggletime = 4;
    values.pages[0] = values.pages[1] = true;
    setLine(values, 0, "{time:s} {load}");
    setLine(values, 1, "uptime on page 3");
    setLine(values, 4, "     ::custom2::    ");
    setLine(values, 5, "no {{fields}} here");
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));

    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    Bytes startup = d.pty.readExactly(kStartupBytes, 5000ms);
    ASSERT_EQ(startup.size(), kStartupBytes) << d.hostErr();

    // Up to page 1's step, then page 1 until page 2's step, then page 2
    // until the cycle comes back to page 1.
    auto beforePage1 = d.pty.readUntil(kMarqueeOff, 8000ms);
    ASSERT_TRUE(beforePage1) << d.hostErr();
    auto page1 = d.pty.readUntil(kMarqueeOff, 8000ms);
    ASSERT_TRUE(page1) << d.hostErr();
    auto page2 = d.pty.readUntil(kMarqueeOff, 8000ms);
    ASSERT_TRUE(page2) << d.hostErr();

    // Page 1: the blank screen, its four rows, then the refreshes.
    const Bytes blank = [] {
        Bytes b = {0x01};
        b.insert(b.end(), 80, ' ');
        return b;
    }();
    ASSERT_GT(page1->size(), blank.size() + 4 * 24 + kMarqueeOff.size());
    ASSERT_TRUE(std::equal(blank.begin(), blank.end(), page1->begin()));
    size_t rowsEnd = blank.size() + 4 * 24;
    auto rows = drawStrings(*page1, blank.size(), rowsEnd);
    ASSERT_TRUE(rows) << testkit::hex(*page1);
    ASSERT_EQ(rows->size(), 4u);
    const std::regex clock("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    const std::regex load(" *[0-9]+(\\.[0-9]+)?");
    const Drawn& first = (*rows)[0];
    EXPECT_EQ(first.row, 0);
    ASSERT_EQ(first.cells.size(), 20u);
    EXPECT_TRUE(std::regex_match(first.cells.substr(0, 8), clock)) << first.cells;
    EXPECT_EQ(first.cells[8], ' ');
    EXPECT_TRUE(std::regex_match(first.cells.substr(9, 6), load)) << first.cells;
    EXPECT_EQ(first.cells.substr(15), "     ");
    // A row without fields goes as it stands, its NUL too.
    EXPECT_EQ((*rows)[1].cells, std::string(values.lines[1], 20));

    auto refreshes = drawStrings(*page1, rowsEnd, page1->size() - kMarqueeOff.size());
    ASSERT_TRUE(refreshes) << "only drawStrings after the draw: " << testkit::hex(*page1);
    std::vector<std::string> clocks = {first.cells.substr(0, 8)};
    std::string shownLoad = first.cells.substr(9, 6);
    for (const Drawn& r : *refreshes) {
        ASSERT_EQ(r.row, 0);
        if (r.column == 0) {
            ASSERT_EQ(r.cells.size(), 8u);
            EXPECT_TRUE(std::regex_match(r.cells, clock)) << r.cells;
            // Sent only when it changed: each a few seconds at most after the
            // one before (a busy machine may delay a tick), never the same.
            int step = (secondsOfDay(r.cells) - secondsOfDay(clocks.back()) + 86400) % 86400;
            EXPECT_GE(step, 1) << r.cells << " after " << clocks.back();
            EXPECT_LE(step, 5) << r.cells << " after " << clocks.back();
            clocks.push_back(r.cells);
        } else {
            ASSERT_EQ(r.column, 9);
            ASSERT_EQ(r.cells.size(), 6u);
            EXPECT_TRUE(std::regex_match(r.cells, load)) << r.cells;
            EXPECT_NE(r.cells, shownLoad);
            shownLoad = r.cells;
        }
    }
    // Four seconds on show: a refresh a second, each a new second.
    EXPECT_GE(clocks.size(), 3u) << testkit::hex(*page1);

    // What the module shows at the end of page 1: the last values sent.
    emulator::LcdModel module;
    for (const Bytes* part : {&startup, &*beforePage1, &*page1}) {
        module.feed(part->data(), part->size());
    }
    std::string screen = module.text();
    std::string expectedRow = clocks.back() + " " + shownLoad + "     ";
    EXPECT_EQ(screen.substr(0, 20), expectedRow) << screen;

    // Page 2 has no field: exactly its draw, then nothing until the next step.
    Bytes expected = blank;
    for (int row = 0; row < 4; ++row) {
        Bytes b = drawnBytes(row, 0, std::string(values.lines[4 + row], 20));
        expected.insert(expected.end(), b.begin(), b.end());
    }
    expected.insert(expected.end(), kMarqueeOff.begin(), kMarqueeOff.end());
    EXPECT_EQ(*page2, expected) << testkit::hex(*page2);
    d.stopHost();
}

// The player's fields through the front end page 9 uses, with the CL-Amp
// stand-in as the player: blank before it answers and once it stops.
TEST(LiveFieldsOnTheModule, ThePlayersFieldsFollowThePlayer) {
    testkit::DeskHost d;
    tezu::settings::Values values;
    values.toggletime = 3;
    values.pages[0] = true;
    setLine(values, 0, "{artist }{title    }");
    setLine(values, 1, "at {pos}");
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
    auto script = d.desk.home.path() / "script";
    titlewire::writeScript(script, "title Band - Song\ntimes 245000 5000\nplaying yes\n");
    testkit::Process player({titlewire::standInPath(), "--script", script.string()});

    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    emulator::LcdModel module;
    // Feeds the module what arrives until its first two rows match, and
    // `also` holds.
    auto showsWithin = [&](
                           const std::regex& rows, std::chrono::milliseconds timeout,
                           const std::function<bool()>& also = [] { return true; }) {
        return testkit::waitFor(
            [&] {
                Bytes got = d.pty.readFor(200ms);
                module.feed(got.data(), got.size());
                return std::regex_match(module.text().substr(0, 42), rows) && also();
            },
            timeout);
    };
    const std::regex playing("Band     Song       \nat  0:[0-5][0-9]" + std::string(12, ' ') +
                             "\n");
    ASSERT_TRUE(showsWithin(playing, 10000ms)) << module.text() << d.hostErr();
    // The position runs on with the player's clock.
    auto position = [&] { return module.text().substr(25, 4); };
    std::string first = position();
    EXPECT_TRUE(showsWithin(playing, 5000ms, [&] { return position() > first; }))
        << "after " << first << ": " << module.text();

    titlewire::writeScript(script, "title Band - Song\ntimes 245000 5000\nplaying no\n");
    EXPECT_TRUE(showsWithin(std::regex(std::string(20, ' ') + "\nat" + std::string(18, ' ') + "\n"),
                            5000ms))
        << "blank once the player stops: " << module.text();
    d.stopHost();
}
