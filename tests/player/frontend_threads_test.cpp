// The front end's thread: start, stop and start again without a hang or a
// thread left behind, the data lock's fate, and what the accessors give
// before any record has come. No bus: the player never answers here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "player/CLAmp_FrontEnd.h"
#include "tests/support/testkit.h"

namespace {

// Creates a front end for the test, drives it through start, accessors, commands and stop, and
// judges the result by elapsed microseconds and by whether a thread of a given name still exists.
// The environment below points the session bus variable at a socket path that does not exist, and
// this happens before the tests run. StartRunning launches the thread; StopRunning, or the
// destructor, ends it and must come back with it gone, since the thread lookups that follow do not
// wait.
class NoBus : public ::testing::Environment {
public:
    void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); }
};
// The initializer registers the environment before the test runner starts; googletest then owns
// the object and deletes it.
const auto* noBus = ::testing::AddGlobalTestEnvironment(new NoBus);

TEST(FrontEnd, BeforeAnyRecordEverythingIsEmpty) {
    CLAmp_FrontEnd f(false, 100000);
    EXPECT_TRUE(f.InitCheck());
    EXPECT_STREQ(f.Title(), "");
    EXPECT_FALSE(f.Playing());
    EXPECT_FALSE(f.Paused());
    EXPECT_FALSE(f.Stereo());
    EXPECT_FALSE(f.Fading());
    EXPECT_EQ(f.CurrTime(), 0);
    EXPECT_EQ(f.TotTime(), 0);
    EXPECT_EQ(f.Position(), 0);
    EXPECT_EQ(f.Frequency(), 0);
    EXPECT_EQ(f.BitRate(), 0);
    EXPECT_EQ(f.Volume(), 0);
    EXPECT_EQ(f.Panning(), 0);
    EXPECT_EQ(f.Speed(false), 0);
    // A raw speed of 0 reads as 500 on the converted scale, just as raw 250 reads as 750.
    EXPECT_EQ(f.Speed(true), 500);
    EXPECT_FALSE(f.Refresh()) << "nothing new";
}

TEST(FrontEnd, StopWithoutAStartReturnsAtOnceAndTwiceIsHarmless) {
    CLAmp_FrontEnd f(false, 100000);
    bigtime_t start = system_time();
    f.StopRunning();
    f.StopRunning();
    // 50 ms is half the poll interval given above, so a stop that sat out an interval would fail.
    EXPECT_LT(system_time() - start, 50000);
}

TEST(FrontEnd, TheDataLockWorksUntilStopRunningDeletesIt) {
    CLAmp_FrontEnd f(false, 100000);
    // The result means "held": false for a free lock, true for a taken one.
    EXPECT_FALSE(f.IsNotLocked());
    ASSERT_TRUE(f.Lock());
    EXPECT_TRUE(f.IsNotLocked());
    std::thread other([&] { EXPECT_FALSE(f.LockTimed(10000)); });
    // Joining before Unlock makes sure the timed attempt ran while the lock was still taken.
    other.join();
    f.Unlock();
    EXPECT_TRUE(f.LockTimed(10000));
    f.Unlock();
    f.StopRunning();
    EXPECT_FALSE(f.Lock());
    EXPECT_FALSE(f.LockTimed(1000));
    // Once the lock is deleted, false no longer means that it can be taken: both ways of locking
    // fail too.
    EXPECT_FALSE(f.IsNotLocked());
    f.Unlock();  // harmless
}

TEST(FrontEnd, ThePollingThreadRunsUnderItsNameAndStopsWithinAnInterval) {
    CLAmp_FrontEnd f(true, 100000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(testkit::waitFor([] { return find_thread("CL-Amp FrontEnd") >= 0; }));
    snooze(30000);
    bigtime_t start = system_time();
    f.StopRunning();
    bigtime_t took = system_time() - start;
    EXPECT_LT(took, 100000 + 50000) << "one poll interval and a send at most";
    EXPECT_EQ(find_thread("CL-Amp FrontEnd"), B_NAME_NOT_FOUND) << "no thread left behind";
}

// How often the threads named `name` in this process have slept and been
// woken so far (their voluntary context switches).
long long wakeupsOf(const std::string& name) {
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stoll(line.substr(24));
            }
        }
    }
    return total;
}

TEST(FrontEnd, AThreadThatDoesNotPollSleepsUntilItIsStopped) {
    // With a 5 ms interval a polling thread wakes some 60 times in 300 ms.
    CLAmp_FrontEnd f(false, 5000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    ASSERT_TRUE(testkit::waitFor([] { return find_thread("CL-Amp FrontEnd") >= 0; }));
    // The mailbox's thread shares the name on Linux (15 characters); with no
    // bus it has nothing to do once its greeting has failed.
    const std::string comm = std::string(kFrontEndThreadName).substr(0, 15);
    long long before = wakeupsOf(comm);
    snooze(300000);
    // A few wake-ups are the mailbox's own (its failed greeting, a sanitizer's
    // bookkeeping); a thread that polls would be far above this.
    EXPECT_LE(wakeupsOf(comm) - before, 10);
    // The stop must wake the sleeping thread: without the wake the stop
    // would wait for ever, so the watchdog is generous.
    testkit::withinDeadline("stopping a thread that does not poll", [&] { f.StopRunning(); },
                            std::chrono::milliseconds(5000));
    EXPECT_EQ(find_thread("CL-Amp FrontEnd"), B_NAME_NOT_FOUND);
}

TEST(FrontEnd, StartStopAndStartAgainManyTimes) {
    // With a 2 ms interval, the 3 ms snooze of odd rounds outlasts a poll, while even rounds stop
    // right after starting.
    CLAmp_FrontEnd f(false, 2000);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(f.StartRunning(false, 15), B_OK) << "round " << i;
        f.Refresh();
        if (i % 2) {
            snooze(3000);
        }
        f.StopRunning();
        ASSERT_EQ(find_thread("CL-Amp FrontEnd"), B_NAME_NOT_FOUND) << "round " << i;
    }
}

TEST(FrontEnd, DestroyingARunningFrontEndEndsBothThreads) {
    for (int i = 0; i < 20; ++i) {
        auto f = std::make_unique<CLAmp_FrontEnd>(i % 2 == 0, 5000);
        ASSERT_EQ(f->StartRunning(false, 15), B_OK);
        // StopRunning is not called first, so the destructor itself has to end both threads before
        // it returns.
        f.reset();
        ASSERT_EQ(find_thread("CL-Amp FrontEnd"), B_NAME_NOT_FOUND) << "round " << i;
        ASSERT_EQ(find_thread("CL-Amp FrontEnd Mailbox"), B_NAME_NOT_FOUND) << "round " << i;
    }
}

TEST(FrontEnd, CommandsBeforeTheLinkOpensGoNowhereAndDoNotBlock) {
    CLAmp_FrontEnd f(false, 100000);
    ASSERT_EQ(f.StartRunning(true, 15), B_OK);
    bigtime_t start = system_time();
    f.PlayThis("/music/a.wav", false);
    f.PressPrevButton(false);
    f.PressPlayButton(true);
    f.PressPauseButton(false);
    f.PressStopButton(false);
    f.PressNextButton(false);
    f.PressCloseButton(false);
    f.SetVolume(50);
    f.SetSpeed(1200, true);
    f.SetPanning(-10);
    // The limit covers all ten calls together.
    EXPECT_LT(system_time() - start, 100000);
    f.StopRunning();
}

}  // namespace
