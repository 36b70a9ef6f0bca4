// Loopers, runners, semaphores and threads: the kit's concurrency rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/MessageRunner.h"
#include "platform/OS.h"
#include "platform/Port.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

// Records what arrives, in order, on the looper's thread.
class Recorder : public BLooper {
public:
    // The tests that need a full queue pass a capacity of 2 or 3, so a few sends fill it; the
    // default of 200 leaves room for the 50 quick sends of the ordering test.
    explicit Recorder(int32 capacity = 200) : BLooper("recorder", B_NORMAL_PRIORITY, capacity) {}
    void MessageReceived(BMessage* m) override {
        // Holds the looper's thread until release() opens the gate, so a test can fill the queue
        // behind a message that was already taken out. The code is recorded only after the gate
        // opens, and since open is not reset, a later "slow" passes straight through.
        if (m->what == fourcc("slow")) {
            std::unique_lock lock(gateLock);
            gateOpen.wait(lock, [&] { return open; });
        }
        // Both vectors grow under one lock, so the same index in codes and threads belongs to the
        // same message.
        std::lock_guard lock(mutex);
        codes.push_back(m->what);
        threads.push_back(find_thread(nullptr));
        if (m->what == fourcc("quit")) {
            Quit();
        }
    }
    // Returns a copy made under the lock, so the test's thread can look through it while the
    // looper keeps appending.
    std::vector<uint32> seen() {
        std::lock_guard lock(mutex);
        return codes;
    }
    void release() {
        // The flag must change under the lock that the waiter's predicate is checked with;
        // otherwise the notification could fall between that check and the wait and be lost.
        std::lock_guard lock(gateLock);
        open = true;
        gateOpen.notify_all();
    }
    std::mutex mutex;
    std::vector<uint32> codes;
    std::vector<thread_id> threads;
    std::mutex gateLock;
    std::condition_variable gateOpen;
    bool open = false;
};

TEST(Looper, HandlesMessagesInOrderOnItsOwnThread) {
    auto* looper = new Recorder();
    thread_id t = looper->Run();
    ASSERT_GT(t, 0);
    for (uint32 i = 1; i <= 50; ++i) {
        ASSERT_EQ(BMessenger(looper).SendMessage(i), B_OK);
    }
    // Sending only queues the messages, so the test polls until all 50 have been handled before it
    // looks at their order.
    ASSERT_TRUE(testkit::waitFor([&] { return looper->seen().size() == 50; }));
    auto seen = looper->seen();
    for (uint32 i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i], i + 1);
        // threads is read here without the mutex. That relies on all 50 entries being in place and
        // on no further message being sent.
        EXPECT_EQ(looper->threads[i], t);
    }
    looper->Lock();
    looper->Quit();  // from outside: joins and deletes
}

TEST(Looper, QueueIsBoundedAndAFullQueueRefusesWithoutWaiting) {
    auto* looper = new Recorder(3);
    looper->Run();
    BMessenger to(looper);
    ASSERT_EQ(to.SendMessage(fourcc("slow")), B_OK);
    // The port has to be empty before the filling starts: once "slow" has left it, that message no
    // longer takes up capacity and exactly three "fill" messages fit.
    ASSERT_TRUE(testkit::waitFor([&] { return looper->port()->size() == 0; }));  // taken, now blocked
    BMessage m(fourcc("fill"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(to.SendMessage(&m, BMessenger(), 0), B_OK);
    }
    // A time-out of 0 refuses at once with B_WOULD_BLOCK, while 20000 microseconds wait 20 ms and
    // end in B_TIMED_OUT. Neither message is queued, so the recorder ends with 4 codes: one "slow"
    // and three "fill".
    EXPECT_EQ(to.SendMessage(&m, BMessenger(), 0), B_WOULD_BLOCK);
    EXPECT_EQ(to.SendMessage(&m, BMessenger(), 20000), B_TIMED_OUT);
    looper->release();
    ASSERT_TRUE(testkit::waitFor([&] { return looper->seen().size() == 4; }));
    to.SendMessage(fourcc("quit"));
    EXPECT_TRUE(testkit::waitFor([&] { return !to.IsValid(); })) << "quit from its own thread deletes it";
}

TEST(Looper, MessagesForAHandlerThatIsGoneAreDropped) {
    auto* looper = new Recorder();
    looper->Run();
    auto* handler = new BHandler("short-lived");
    looper->Lock();
    looper->AddHandler(handler);
    looper->Unlock();
    BMessenger toHandler(handler);
    EXPECT_TRUE(toHandler.IsValid());
    looper->Lock();
    // The handler is deleted under the looper's lock, which the looper also holds while it
    // dispatches, so no message can be in the handler's hands at that moment.
    delete handler;
    looper->Unlock();
    EXPECT_FALSE(toHandler.IsValid());
    // The failure already shows at the sender, so a caller learns from the status that its target
    // is gone.
    EXPECT_EQ(toHandler.SendMessage(fourcc("gone")), B_BAD_HANDLER);
    looper->Lock();
    looper->Quit();
}

TEST(Looper, SynchronousReplyAndNoReplyWhenNobodyAnswers) {
    // Answers only "ping", with n plus one (41 gives 42). Other codes fall through without a
    // reply, which the second half of the test needs.
    class Echo : public BLooper {
    public:
        void MessageReceived(BMessage* m) override {
            if (m->what == fourcc("ping")) {
                BMessage reply(fourcc("pong"));
                reply.AddInt32("n", m->GetInt32("n") + 1);
                m->SendReply(&reply);
            }
        }
    };
    auto* echo = new Echo();
    echo->Run();
    BMessage ping(fourcc("ping")), reply;
    ping.AddInt32("n", 41);
    ASSERT_EQ(BMessenger(echo).SendMessage(&ping, &reply, B_INFINITE_TIMEOUT, 2000000), B_OK);
    EXPECT_EQ(reply.what, fourcc("pong"));
    EXPECT_EQ(reply.GetInt32("n"), 42);
    BMessage other(fourcc("nope"));
    ASSERT_EQ(BMessenger(echo).SendMessage(&other, &reply, B_INFINITE_TIMEOUT, 2000000), B_OK);
    // The send still returns B_OK when nobody answers; only the reply's code tells. A caller must
    // therefore check reply.what as well as the status.
    EXPECT_EQ(reply.what, uint32(B_NO_REPLY));
    echo->Lock();
    echo->Quit();
}

TEST(Looper, AReplyToItselfWithAFullQueueDoesNotHang) {
    // A peer can name the receiver itself as the return address; the reply
    // then goes to the looper's own full queue and must not wait for room.
    class SelfReplier : public BLooper {
    public:
        SelfReplier() : BLooper("self", B_NORMAL_PRIORITY, 1) {}
        void MessageReceived(BMessage* m) override {
            if (m->what == fourcc("ask?")) {
                // "ask?" has already left the queue, so this fills its single place. Only this
                // thread could empty it again, so a reply that waited for room would wait forever.
                BMessenger(this).SendMessage(fourcc("fill"));  // takes the one place
                BMessage reply(fourcc("ans!"));
                // status is stored before done, because the test reads status as soon as it sees
                // done.
                status = m->SendReply(&reply);
                done = true;
            }
        }
        std::atomic<status_t> status{B_OK};
        std::atomic<bool> done{false};
    };
    auto* looper = new SelfReplier();
    looper->Run();
    BMessage ask(fourcc("ask?"));
    ask.setReturnAddress(BMessenger(looper), true);
    ASSERT_EQ(BMessenger(looper).SendMessage(&ask, BMessenger(looper)), B_OK);
    ASSERT_TRUE(testkit::waitFor([&] { return looper->done.load(); }, 3000ms)) << "the looper hung";
    EXPECT_EQ(looper->status.load(), B_WOULD_BLOCK);
    looper->Lock();
    looper->Quit();
}

TEST(MessageRunner, TicksAtItsIntervalUntilDeleted) {
    auto* looper = new Recorder();
    looper->Run();
    {
        // The interval is in microseconds and -1 sets no limit on the count. Five ticks at 20 ms
        // need about 100 ms, far below the 3 s limit.
        BMessageRunner runner(BMessenger(looper), BMessage(fourcc("tick")), 20000, -1);
        ASSERT_EQ(runner.InitCheck(), B_OK);
        ASSERT_TRUE(testkit::waitFor([&] { return looper->seen().size() >= 5; }, 3000ms));
    }
    // Counted after the block has destroyed the runner. The 100 ms that follow span five
    // intervals, enough for a surviving runner to give itself away.
    size_t after = looper->seen().size();
    snooze(100000);
    EXPECT_EQ(looper->seen().size(), after) << "no tick after the runner is gone";
    {
        BMessageRunner counted(BMessenger(looper), BMessage(fourcc("cnt3")), 5000, 3);
        // Three ticks at 5 ms are due after 15 ms; the rest of the 200 ms is there so that a
        // fourth would show.
        snooze(200000);
    }
    auto seen = looper->seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), fourcc("cnt3")), 3);
    looper->Lock();
    looper->Quit();
}

TEST(MessageRunner, TicksThatFindAFullQueueAreDropped) {
    auto* looper = new Recorder(2);
    looper->Run();
    BMessenger to(looper);
    to.SendMessage(fourcc("slow"));
    ASSERT_TRUE(testkit::waitFor([&] { return looper->port()->size() == 0; }));
    {
        BMessageRunner runner(to, BMessage(fourcc("tick")), 2000, -1);
        snooze(100000);  // some 50 ticks come due while the looper is blocked
        EXPECT_LE(looper->port()->size(), 2u);
    }
    looper->release();
    // An empty port means the last tick was taken, perhaps not yet recorded. The count below is
    // only an upper bound, so reading early cannot fail it.
    ASSERT_TRUE(testkit::waitFor([&] { return looper->port()->size() == 0; }));
    auto seen = looper->seen();
    EXPECT_LE(std::count(seen.begin(), seen.end(), fourcc("tick")), 2);
    looper->Lock();
    looper->Quit();
}

TEST(MessageRunner, RefusesNonsense) {
    BMessageRunner none(BMessenger(), BMessage('x'), 0, -1);
    EXPECT_EQ(none.InitCheck(), B_BAD_VALUE);
    BMessageRunner zeroCount(BMessenger(), BMessage('x'), 1000, 0);
    EXPECT_EQ(zeroCount.InitCheck(), B_BAD_VALUE);
}

TEST(Semaphore, CountsAndRelativeTimeouts) {
    sem_id s = create_sem(1, "test");
    ASSERT_GT(s, 0);
    int32 count = -5;
    ASSERT_EQ(get_sem_count(s, &count), B_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(acquire_sem(s), B_OK);
    get_sem_count(s, &count);
    EXPECT_EQ(count, 0) << "held";
    bigtime_t start = system_time();
    EXPECT_EQ(acquire_sem_etc(s, 1, B_RELATIVE_TIMEOUT, 30000), B_TIMED_OUT);
    // Allows 5 ms less than the 30 ms asked for, so small timer differences do not fail the test.
    EXPECT_GE(system_time() - start, 25000);
    EXPECT_EQ(acquire_sem_etc(s, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    get_sem_count(s, &count);
    EXPECT_EQ(count, 0) << "a timed-out wait gives its share back";

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        got = acquire_sem(s) == B_OK;
    });
    // Waits until the thread really blocks, which takes the count from 0 to -1; the release then
    // has to wake a waiter. It brings the count back to 0, so the second waiter below also shows
    // as -1.
    ASSERT_TRUE(testkit::waitFor([&] {
        int32 c;
        get_sem_count(s, &c);
        return c == -1;
    })) << "a waiter counts below zero";
    release_sem(s);
    waiter.join();
    EXPECT_TRUE(got);

    std::atomic<status_t> result{B_OK};
    std::thread blocked([&] { result = acquire_sem(s); });
    ASSERT_TRUE(testkit::waitFor([&] {
        int32 c;
        get_sem_count(s, &c);
        return c == -1;
    }));
    EXPECT_EQ(delete_sem(s), B_OK);
    blocked.join();
    EXPECT_EQ(result.load(), B_BAD_SEM_ID) << "deleting wakes the waiters with an error";
    EXPECT_EQ(acquire_sem(s), B_BAD_SEM_ID);
    EXPECT_EQ(release_sem(s), B_BAD_SEM_ID);
}

TEST(Threads, SpawnResumeWaitAndPriority) {
    // Static, because a lambda that becomes a plain function pointer cannot capture; a static
    // local can be used without capturing.
    static std::atomic<int> ran{0};
    auto body = [](void* data) -> int32 {
        ran = *static_cast<int*>(data);
        return 77;
    };
    // The thread gets a pointer to this local, so the test must wait for the thread before value
    // goes out of scope.
    int value = 5;
    thread_id t = spawn_thread(body, "CL-Amp FrontEnd", B_DISPLAY_PRIORITY, &value);
    ASSERT_GT(t, 0);
    snooze(20000);
    EXPECT_EQ(ran.load(), 0) << "a spawned thread waits for resume_thread";
    // On success the call returns the previous priority, not B_OK, and it works on a thread that
    // has not been resumed yet.
    EXPECT_EQ(set_thread_priority(t, B_LOW_PRIORITY), B_DISPLAY_PRIORITY);
    ASSERT_EQ(resume_thread(t), B_OK);
    status_t exit = 0;
    ASSERT_EQ(wait_for_thread(t, &exit), B_OK);
    EXPECT_EQ(exit, 77);
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(set_thread_priority(t, 10), B_BAD_VALUE) << "waited-for threads are gone";
}

}  // namespace
