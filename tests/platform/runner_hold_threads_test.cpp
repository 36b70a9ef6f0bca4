// Held runners: a looper's timer that posts nothing while held, keeps its
// interval and phase, and lets the looper's thread sleep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/MessageRunner.h"
#include "platform/OS.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

// Counts its ticks and knows its thread's id, to read how often it woke.
class TickCounter : public BLooper {
public:
    TickCounter() : BLooper("tick counter") {}
    void MessageReceived(BMessage* m) override {
        tid = gettid();
        if (m->what == fourcc("tick")) {
            ++ticks;
            lastTick = system_time();
        }
    }
    std::atomic<int> ticks{0};
    std::atomic<bigtime_t> lastTick{0};
    std::atomic<pid_t> tid{0};
};

// How many times the thread has slept and been woken so far.
long long wakeups(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoll(line.substr(24));
        }
    }
    return -1;
}

class HeldRunner : public ::testing::Test {
protected:
    void SetUp() override {
        looper = new TickCounter();
        looper->Run();
    }
    void TearDown() override {
        looper->Lock();
        looper->Quit();
    }
    TickCounter* looper = nullptr;
};

TEST_F(HeldRunner, PostsNothingWhileHeldAndGoesOnWhenLetGo) {
    BMessageRunner runner(BMessenger(looper), BMessage(fourcc("tick")), 10000, -1);
    ASSERT_TRUE(testkit::waitFor([&] { return looper->ticks >= 3; }, 3000ms));
    ASSERT_EQ(runner.SetHeld(true), B_OK);
    snooze(30000);  // a tick already queued may still arrive
    int held = looper->ticks;
    snooze(200000);
    EXPECT_EQ(looper->ticks, held) << "some 20 ticks came due while held";
    bigtime_t interval = 0;
    int32 count = 0;
    ASSERT_EQ(runner.GetInfo(&interval, &count), B_OK);
    EXPECT_EQ(interval, 10000);
    EXPECT_EQ(count, -1);

    ASSERT_EQ(runner.SetHeld(false), B_OK);
    EXPECT_TRUE(testkit::waitFor([&] { return looper->ticks >= held + 3; }, 3000ms))
        << "the ticks go on once let go";
}

TEST_F(HeldRunner, HeldTicksAreNotCounted) {
    BMessageRunner runner(BMessenger(looper), BMessage(fourcc("tick")), 5000, 4);
    ASSERT_EQ(runner.SetHeld(true), B_OK);
    snooze(100000);
    EXPECT_EQ(looper->ticks, 0);
    ASSERT_EQ(runner.SetHeld(false), B_OK);
    ASSERT_TRUE(testkit::waitFor([&] { return looper->ticks == 4; }, 3000ms));
    snooze(50000);
    EXPECT_EQ(looper->ticks, 4) << "a count of 4 is four ticks posted, whenever";
}

TEST_F(HeldRunner, KeepsItsPhase) {
    constexpr bigtime_t kInterval = 100000;
    bigtime_t start = system_time();
    BMessageRunner runner(BMessenger(looper), BMessage(fourcc("tick")), kInterval, -1);
    ASSERT_TRUE(testkit::waitFor([&] { return looper->ticks >= 1; }, 3000ms));
    ASSERT_EQ(runner.SetHeld(true), B_OK);
    snooze(3 * kInterval / 2 + 20000);  // let go between two ticks
    ASSERT_EQ(runner.SetHeld(false), B_OK);
    int before = looper->ticks;
    ASSERT_TRUE(testkit::waitFor([&] { return looper->ticks > before; }, 3000ms));
    // The next tick comes at a whole number of intervals from the start,
    // not one interval after the runner was let go. A tick is late by the
    // looper's wake-up at most; on a busy machine that can be some
    // milliseconds, far below the half interval that tells the two apart.
    bigtime_t offset = (looper->lastTick - start) % kInterval;
    EXPECT_TRUE(offset < kInterval / 4) << "tick " << offset << " µs past its phase";
}

TEST_F(HeldRunner, TheLooperSleepsThroughHeldTicks) {
    BMessageRunner runner(BMessenger(looper), BMessage(fourcc("tick")), 5000, -1);
    ASSERT_TRUE(testkit::waitFor([&] { return looper->ticks >= 2 && looper->tid != 0; }, 3000ms));
    pid_t tid = looper->tid;
    long long before = wakeups(tid);
    snooze(300000);
    long long ticking = wakeups(tid) - before;
    EXPECT_GE(ticking, 20) << "some 60 ticks in 300 ms, each a wake-up";

    ASSERT_EQ(runner.SetHeld(true), B_OK);
    snooze(20000);
    before = wakeups(tid);
    snooze(300000);
    EXPECT_LE(wakeups(tid) - before, 2) << "a held runner's ticks do not wake the looper";
}

TEST_F(HeldRunner, OnlyARunnerThatWorksCanBeHeld) {
    BMessageRunner broken(BMessenger(looper), BMessage(fourcc("tick")), 0, -1);
    EXPECT_EQ(broken.SetHeld(true), B_BAD_VALUE);
}

}  // namespace
