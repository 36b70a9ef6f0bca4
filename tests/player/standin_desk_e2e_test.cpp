// Page 9 on the module with the real tray host and launcher and the CL-Amp
// stand-in as the player, on a private bus: shown only while the player
// runs, its title centred or scrolling, the times running, the state
// following, and the link coming back after the player quits and returns.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/OS.h"
#include "tests/player/title_wire.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using namespace titlewire;

namespace {

class TitleOnDesk : public ::testing::Test {
protected:
    void SetUp() override {
        writeTitleOnlySettings(d.desk.settingsFile(), 3);
        d.startHost();
        ASSERT_EQ(d.launch().code, 0);
        ASSERT_EQ(d.pty.readExactly(93, 5000ms).size(), 93u) << d.hostErr();
        script = d.desk.home.path() / "standin.script";
    }
    testkit::Process startStandIn(const std::string& content) {
        writeScript(script, content);
        testkit::Process p({standInPath(), "--script", script.string()});
        EXPECT_TRUE(
            testkit::waitFor([&] { return p.out().find("ready") != std::string::npos; }, 5000ms))
            << p.err();
        return p;
    }

    testkit::DeskHost d;
    std::filesystem::path script;
};

TEST_F(TitleOnDesk, ShownOnlyWhileThePlayerRunsAndBackAfterItReturns) {
    // No player: each step only stops the marquee, twice, and draws nothing.
    auto idle = d.pty.readUntil(testkit::concat({kMarqueeOff, kMarqueeOff}), 5000ms);
    ASSERT_TRUE(idle.has_value());
    EXPECT_EQ(testkit::hex(*idle), testkit::hex(testkit::concat({kMarqueeOff, kMarqueeOff})));
    EXPECT_EQ(testkit::hex(d.pty.readFor(500ms)), "") << "no refresh of a page that is not shown";

    auto player = startStandIn("title Hello Tezu\ntimes 245000 61000\nplaying yes\nbitrate 128\n");
    auto page = d.pty.readUntil(labels(), 4000ms);
    ASSERT_TRUE(page.has_value()) << "the next step shows page 9";
    // The idle steps left the counter past page 10: the step wraps, which
    // stops the marquee once more, and draws the page.
    Bytes idleStep = testkit::concat({kMarqueeOff, kMarqueeOff});
    Bytes showingStep = testkit::concat({idleStep, labels()});
    ASSERT_GE(page->size(), showingStep.size());
    EXPECT_EQ(testkit::hex(Bytes(page->end() - long(showingStep.size()), page->end())),
              testkit::hex(showingStep));
    for (size_t i = 0; i + showingStep.size() < page->size(); i += idleStep.size()) {
        EXPECT_EQ(
            testkit::hex(Bytes(page->begin() + long(i), page->begin() + long(i + idleStep.size()))),
            testkit::hex(idleStep))
            << "before it only idle steps, as long as the stand-in took to come up";
    }
    auto title = d.pty.readUntil(centredTitle("Hello Tezu"), 2000ms);
    ASSERT_TRUE(title.has_value()) << "within a few fast refreshes";
    auto figures = d.pty.readUntil(stateFigure("playing"), 1000ms);
    ASSERT_TRUE(figures.has_value());
    EXPECT_TRUE(contains(*figures, rateFigure("128kb/s")));
    EXPECT_TRUE(contains(*figures, timeFigure("4:05/1:0")) ||
                contains(*figures, b({'4', ':', '0', '5', '/', '1', ':'})));

    // The times run: over two seconds the current time goes on.
    Bytes running = d.pty.readFor(2200ms);
    auto seconds = currentSeconds(running);
    ASSERT_GE(seconds.size(), 6u) << "four refreshes a second";
    EXPECT_GE(seconds.back() - seconds.front(), 1);
    EXPECT_LE(seconds.back() - seconds.front(), 3);
    for (size_t i = 1; i < seconds.size(); ++i) {
        EXPECT_GE(seconds[i], seconds[i - 1]) << "never backwards";
    }
    EXPECT_FALSE(contains(running, b({0x16, 0x00, 0x01, 0x14}))) << "a short title never scrolls";

    // The player quits: the next steps show nothing, refreshes stop.
    writeScript(script, "quit\n");
    ASSERT_TRUE(player.wait(5000ms).has_value());
    snooze(300000);
    d.pty.drain();
    Bytes gone = d.pty.readFor(3300ms);
    EXPECT_EQ(testkit::hex(gone), testkit::hex(testkit::concat({kMarqueeOff, kMarqueeOff})))
        << "one step, nothing drawn";

    // It comes back: the page returns, and the link with it.
    auto back = startStandIn("title Back Again\ntimes 30000 0\nplaying yes\n");
    ASSERT_TRUE(d.pty.readUntil(labels(), 4000ms).has_value());
    ASSERT_TRUE(d.pty.readUntil(centredTitle("Back Again"), 2000ms).has_value())
        << "the stale messenger leads to a new hello, whose answer opens the link again";
    ASSERT_TRUE(d.pty.readUntil(stateFigure("playing"), 1000ms).has_value());
    // The first request after the return found the old messenger stale: it
    // sent a hello instead, and requests went through only after the answer.
    std::string said = back.out();
    EXPECT_EQ(said.rfind("ready\nhello\n", 0), 0u) << said;
    EXPECT_LT(said.find("hello"), said.find("info")) << said;
}

TEST_F(TitleOnDesk, TitleStateAndTimeFollowThePlayer) {
    auto player = startStandIn("title Short\ntimes 601000 1000\nplaying yes\nbitrate 64\n");
    ASSERT_TRUE(d.pty.readUntil(labels(), 4000ms).has_value());
    ASSERT_TRUE(d.pty.readUntil(centredTitle("Short"), 2000ms).has_value());
    auto first = d.pty.readUntil(stateFigure("playing"), 1000ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(contains(*first, rateFigure("64kb/s ")));
    EXPECT_TRUE(
        contains(*first, testkit::concat({b({0x11, 0x09, 0x01}), testkit::bytes("10:01/00:0")})))
        << "the long form from ten minutes on";

    writeScript(script, "title Short\ntimes 601000 5000\nplaying yes\npaused yes\nbitrate 64\n");
    auto paused = d.pty.readUntil(stateFigure("paused "), 2000ms);
    ASSERT_TRUE(paused.has_value());
    EXPECT_TRUE(contains(*paused, timeFigure("10:01/00:05")));
    Bytes still = d.pty.readFor(1200ms);
    EXPECT_TRUE(contains(still, timeFigure("10:01/00:05"))) << "a paused time stands";
    EXPECT_FALSE(contains(still, timeFigure("10:01/00:06")));

    std::string longTitle = "A Title Of Thirty Characters!!";
    ASSERT_EQ(longTitle.size(), 30u);
    writeScript(script, "title " + longTitle + "\ntimes 200000 0\nplaying no\n");
    auto scrolling = d.pty.readUntil(scrollingTitle(longTitle), 2000ms);
    ASSERT_TRUE(scrolling.has_value()) << "a title longer than the row scrolls";
    auto stopped = d.pty.readUntil(stateFigure("stopped"), 1000ms);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(contains(*stopped, timeFigure("n/a        ")));
    EXPECT_TRUE(contains(*stopped, rateFigure("n/a    ")));
    // Only a step draws the unchanged title again. The window ends after the
    // next state figure, so a step that began in it is complete.
    Bytes after = d.pty.readFor(3500ms);
    if (auto rest = d.pty.readUntil(stateFigure("stopped"), 1000ms)) {
        after.insert(after.end(), rest->begin(), rest->end());
    }
    auto count = [&](const Bytes& what) {
        size_t n = 0;
        for (auto it = after.begin();
             (it = std::search(it, after.end(), what.begin(), what.end())) != after.end(); ++it) {
            ++n;
        }
        return n;
    };
    EXPECT_GE(count(labels()), 1u);
    // (A step at the very end of the window may not have drawn its title yet.)
    size_t steps = count(labels()), rowZero = count(b({0x11, 0x00, 0x00}));
    EXPECT_LE(rowZero, steps) << "row 0 is drawn by the steps alone";
    EXPECT_GE(rowZero + 1, steps);
}

}  // namespace

// A player that hangs (stopped, answering nothing) while its page is on
// show: the tray's thread never waits for it, so the menu opens at once.
TEST_F(TitleOnDesk, AHungPlayerNeverHoldsTheTray) {
    auto player = startStandIn("title Hello Tezu\ntimes 245000 61000\nplaying yes\nbitrate 128\n");
    ASSERT_TRUE(d.pty.readUntil(centredTitle("Hello Tezu"), 8000ms).has_value()) << d.hostErr();
    ::kill(player.pid(), SIGSTOP);
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 10; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto menu = d.verb({"menu", "Tezu"});
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
        EXPECT_EQ(menu.code, 0) << menu.err;
        std::this_thread::sleep_for(200ms);
    }
    ::kill(player.pid(), SIGCONT);
    // Each refresh asked the stopped player; a tray that waited the bus's
    // five seconds for each would not have opened the menu ten times in time.
    EXPECT_LT(slowest, 2000ms);
}
