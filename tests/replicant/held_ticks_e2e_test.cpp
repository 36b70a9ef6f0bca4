// A page without a refresh holds the refresh ticks, yet a line that sticks
// under it is still drawn anew within a tick of draining, not at the next
// page step. The real tray host and launcher, a pty as serial1 whose output
// the test stops for a while, as a module's flow control would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

std::vector<std::string> replayedScreen(const testkit::TempDir& dir, const Bytes& bytes) {
    auto file = dir.path() / "line.bin";
    testkit::writeFile(file, std::string(bytes.begin(), bytes.end()));
    auto r = testkit::run({(testkit::binDir() / "tezu-lcd").string(), "--replay", file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> rows;
    std::istringstream in(r.out);
    for (std::string row; std::getline(in, row);) {
        rows.push_back(row);
    }
    return rows;
}

void setLine(char (&line)[tezu::settings::kCustomLength], std::string text) {
    text.resize(tezu::settings::kCustomLength, ' ');
    std::copy(text.begin(), text.end(), line);
}

TEST(HeldTicks, AStaticPageIsDrawnAnewRightAfterItsLineDrains) {
    testkit::DeskHost d;
    // The two custom pages, without fields, a step every five seconds.
    tezu::settings::Values values;
    values.toggletime = 5;
    values.pages[0] = values.pages[1] = true;
    const char* one[] = {"PAGE ONE", "first", "second", "third"};
    const char* two[] = {"PAGE TWO", "fourth", "fifth", "sixth"};
    for (int row = 0; row < 4; ++row) {
        setLine(values.lines[row], one[row]);
        setLine(values.lines[row + 4], two[row]);
    }
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    Bytes startup = d.pty.readExactly(93, 5000ms);
    ASSERT_EQ(startup.size(), 93u);
    auto start = std::chrono::steady_clock::now();

    // The line stops taking bytes before the first step, five seconds after
    // the start, draws page 1: that draw waits out its deadline, so the line
    // is stuck; it goes on halfway to the second step.
    int line = ::open(d.pty.followerPath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(::tcflow(line, TCOOFF), 0);
    while (std::chrono::steady_clock::now() - start < 7500ms) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(::tcflow(line, TCOON), 0);
    ::close(line);

    // Within a few ticks, long before the step to page 2 at ten seconds,
    // page 1 is on the module whole.
    Bytes after = testkit::concat({startup, d.pty.readFor(1500ms)});
    ASSERT_LT(std::chrono::steady_clock::now() - start, 9800ms) << "too slow a machine to tell";
    auto rows = replayedScreen(d.desk.home, after);
    ASSERT_EQ(rows.size(), 4u);
    for (int row = 0; row < 4; ++row) {
        std::string expected = one[row];
        expected.resize(20, ' ');
        EXPECT_EQ(rows[row], expected) << "row " << row;
    }
}

}  // namespace
