// The front end against the CL-Amp stand-in on a private bus: what goes
// out before the link opens, the lag of one Refresh, every command with
// its fields, a stop and a new start, and a player that quits and comes
// back. The mailbox, polling and bus threads all run, so this also runs
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include "platform/OS.h"
#include "player/CLAmp_FrontEnd.h"
#include "tests/player/title_wire.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

// One private bus for the whole program: the kit connects once per process.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override { bus = std::make_unique<testkit::SessionBus>(); }
    void TearDown() override { bus.reset(); }
    std::unique_ptr<testkit::SessionBus> bus;
};
const auto* privateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

class FrontEndLink : public ::testing::Test {
protected:
    void SetUp() override { script = dir.path() / "script"; }
    testkit::Process startStandIn(const std::string& content) {
        titlewire::writeScript(script, content);
        testkit::Process p({titlewire::standInPath(), "--script", script.string()});
        EXPECT_TRUE(
            testkit::waitFor([&] { return p.out().find("ready") != std::string::npos; }, 5000ms))
            << p.err();
        return p;
    }
    // Refreshes every 50 ms until one brings a new record.
    bool refreshUntilFresh(CLAmp_FrontEnd& f) {
        return testkit::waitFor([&] { return f.Refresh(); }, 5000ms);
    }
    static bool said(testkit::Process& p, const std::string& line) {
        return testkit::waitFor([&] { return p.out().find(line + "\n") != std::string::npos; },
                                5000ms);
    }
    testkit::TempDir dir;
    std::filesystem::path script;
};

TEST_F(FrontEndLink, NothingGoesOutBeforeTheLinkOpens) {
    auto player = startStandIn("title Waiting\n");
    CLAmp_FrontEnd f(false, 100000);
    f.PressPlayButton(false);
    f.Refresh();
    snooze(200000);
    EXPECT_EQ(player.out(), "ready\n") << "no hello, no request, no command";

    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(said(player, "hello"));
    f.StopRunning();
}

TEST_F(FrontEndLink, RefreshLagsOneRequestBehindThePlayer) {
    auto player = startStandIn("title First Song\ntimes 245000 61000\nplaying yes\nbitrate 128\n");
    CLAmp_FrontEnd f(false, 100000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    EXPECT_FALSE(f.Refresh()) << "right after the start nothing has come";
    ASSERT_TRUE(said(player, "hello"));
    ASSERT_TRUE(refreshUntilFresh(f));
    EXPECT_STREQ(f.Title(), "First Song");
    EXPECT_TRUE(f.Playing());
    EXPECT_FALSE(f.Paused());
    EXPECT_EQ(f.TotTime(), 245000);
    EXPECT_GE(f.CurrTime(), 61000);
    EXPECT_EQ(f.BitRate(), 128);

    titlewire::writeScript(script, "title Second Song\nplaying yes\npaused yes\n");
    ASSERT_TRUE(testkit::waitFor(
        [&] { return f.Refresh() && std::string(f.Title()) == "Second Song"; }, 5000ms));
    EXPECT_TRUE(f.Paused());
    f.StopRunning();
}

TEST_F(FrontEndLink, EveryCommandWithItsFields) {
    auto player = startStandIn("title x\n");
    CLAmp_FrontEnd f(false, 100000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(said(player, "hello"));
    ASSERT_TRUE(refreshUntilFresh(f));  // the link is open once a record came
    f.PlayThis("/music/a b.wav", true);
    f.PressPrevButton(false);
    f.PressPlayButton(true);
    f.PressPauseButton(false);
    f.PressStopButton(true);
    f.PressNextButton(false);
    f.PressCloseButton(true);
    f.SetVolume(80);
    f.SetSpeed(1200, true);
    f.SetSpeed(750, false);
    f.SetPanning(-20);
    std::string expected =
        "command 800 FileName=/music/a b.wav Fade=1\n"
        "command 801 Fade=0\n"
        "command 802 Fade=1\n"
        "command 803 Fade=0\n"
        "command 804 Fade=1\n"
        "command 805 Fade=0\n"
        "command 807 Fade=1\n"
        "command 808 Slider=80\n"
        "command 809 Slider=600\n"
        "command 809 Slider=750\n"
        "command 810 Slider=-20\n";
    ASSERT_TRUE(said(player, "command 810 Slider=-20"));
    std::string out = player.out();
    std::string commands;
    for (size_t at = 0; (at = out.find("command", at)) != std::string::npos;) {
        size_t end = out.find('\n', at);
        commands += out.substr(at, end - at + 1);
        at = end;
    }
    EXPECT_EQ(commands, expected);
    f.StopRunning();
}

TEST_F(FrontEndLink, AStopAndANewStartSendAnotherHello) {
    auto player = startStandIn("title Again\n");
    CLAmp_FrontEnd f(false, 100000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(said(player, "hello"));
    f.StopRunning();
    EXPECT_FALSE(f.Lock()) << "the data lock is gone";
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            std::string out = player.out();
            return out.find("hello") != out.rfind("hello");
        },
        5000ms))
        << player.out();
    ASSERT_TRUE(refreshUntilFresh(f));
    EXPECT_STREQ(f.Title(), "Again");
    f.StopRunning();
}

TEST_F(FrontEndLink, APlayerThatQuitsAndReturnsIsGreetedAgain) {
    auto first = startStandIn("title Before\n");
    CLAmp_FrontEnd f(false, 100000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(refreshUntilFresh(f));
    EXPECT_STREQ(f.Title(), "Before");
    titlewire::writeScript(script, "quit\n");
    ASSERT_TRUE(first.wait(5000ms).has_value());
    f.Refresh();  // the player is gone: lost, and no hello reaches anyone

    auto second = startStandIn("title After\n");
    f.Refresh();  // stale: a hello to the new player, the request itself lost
    ASSERT_TRUE(said(second, "hello"));
    snooze(100000);
    EXPECT_EQ(second.out(), "ready\nhello\n")
        << "the request that found the messenger stale is lost";
    ASSERT_TRUE(refreshUntilFresh(f));
    EXPECT_STREQ(f.Title(), "After");
    f.StopRunning();
}

}  // namespace
