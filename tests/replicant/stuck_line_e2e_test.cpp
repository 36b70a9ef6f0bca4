// A module line that stops draining for 30 seconds, end to end: the real
// tray host and launcher, a pty as serial1 whose buffer the test fills and
// does not read. The host answers its verbs all along, and once the line
// drains the module shows one whole page again at the next tick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

// The screen that `bytes` leave on a module that starts blank, as tezu-lcd
// decodes them.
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

// Fills the line's buffers, as an unread line is: what does not fit now
// fits a little later, when the kernel has moved bytes along the pty, so
// the test tops it up for as long as the stall lasts.
void topUp(int fd) {
    std::vector<uint8_t> junk(4096, 'x');
    while (::write(fd, junk.data(), junk.size()) > 0) {
    }
}

}  // namespace

TEST(StuckLine, VerbsAnswerDuringAThirtySecondStallAndThePageIsWholeAfterIt) {
    testkit::DeskHost d;
    // System and Memory, a step every 20 seconds: one step falls into the
    // stall (its full draw is lost), the next one is far after the drain.
    tezu::settings::Values values;
    values.toggletime = 20;
    values.pages[2] = values.pages[3] = true;
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    Bytes startup = d.pty.readExactly(93, 5000ms);
    ASSERT_EQ(startup.size(), 93u);

    int junk = ::open(d.pty.followerPath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(junk, 0);
    topUp(junk);
    auto stallStart = std::chrono::steady_clock::now();
    int answered = 0;
    std::chrono::milliseconds slowest{0};
    while (std::chrono::steady_clock::now() - stallStart < 30s) {
        for (auto verb : {std::vector<std::string>{"menu", "Tezu"}, {"icon", "Tezu"}}) {
            auto start = std::chrono::steady_clock::now();
            auto r = d.verb(verb);
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            EXPECT_EQ(r.code, 0) << verb[0] << ": " << r.err;
            slowest = std::max(slowest, took);
            ++answered;
        }
        std::this_thread::sleep_for(250ms);
        topUp(junk);
    }
    // Each answer comes while the line is stuck; how fast is the benchmark's
    // business, this is about never waiting on the line.
    EXPECT_GT(answered, 20);
    EXPECT_LT(slowest, 2000ms);

    // The line drains. Within one tick the page on show is drawn in full:
    // whatever the stall cut, the module shows one page, not two mixed.
    ::close(junk);
    // The module had the start-up set-up (no scrolling) before the junk.
    Bytes after = testkit::concat({startup, d.pty.readFor(1500ms)});
    auto rows = replayedScreen(d.desk.home, after);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "     ::system::     ") << "page 3 is on show since the step in the stall";
    EXPECT_NE(rows[1], "   CPU:             ") << "its figures are there too";
    EXPECT_TRUE(rows[1].starts_with("   CPU: ")) << rows[1];
    EXPECT_TRUE(rows[2].starts_with("   RAM: ")) << rows[2];
    EXPECT_TRUE(rows[3].starts_with("uptime: ")) << rows[3];
}
