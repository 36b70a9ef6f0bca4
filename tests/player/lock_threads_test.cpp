// The mailbox lock is a kernel-kit semaphore that three threads take in
// turn (the mailbox's, the polling thread and the tray window's). Each
// release must let one waiter go while others still wait behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/OS.h"
#include "tests/support/testkit.h"

namespace {

// Uses a semaphore created with count 1 as a mutex and reads its count to see who holds it and who
// waits: 1 is free, 0 is held, and -2 is held with two waiting. The tests poll for a negative
// count before they release, so the waiters are known to be blocked by then. If the count cannot
// be read, the result stays 99, which no test expects.
int32 countOf(sem_id s) {
    int32 c = 99;
    get_sem_count(s, &c);
    return c;
}

TEST(MailboxLock, EachReleaseLetsOneOfSeveralWaitersGo) {
    sem_id s = create_sem(1, "FrontEnd Mailbox");
    ASSERT_GT(s, 0);
    ASSERT_EQ(acquire_sem(s), B_OK);
    std::atomic<int> through{0};
    std::thread a([&] {
        // Neither waiter releases what it acquires; the main thread does that for them, as a
        // semaphore has no owning thread.
        ASSERT_EQ(acquire_sem(s), B_OK);
        ++through;
    });
    std::thread b([&] {
        ASSERT_EQ(acquire_sem(s), B_OK);
        ++through;
    });
    ASSERT_TRUE(testkit::waitFor([&] { return countOf(s) == -2; })) << "two waiters";
    release_sem(s);
    ASSERT_TRUE(testkit::waitFor([&] { return through == 1; }))
        << "one release, one waiter through";
    // Gives a second waiter, if one was woken by mistake, 20 ms to show itself.
    snooze(20000);
    EXPECT_EQ(through.load(), 1) << "and only one";
    EXPECT_EQ(countOf(s), -1) << "held, one waiting";
    release_sem(s);
    ASSERT_TRUE(testkit::waitFor([&] { return through == 2; }));
    EXPECT_EQ(countOf(s), 0) << "held by the last one";
    release_sem(s);
    EXPECT_EQ(countOf(s), 1);
    a.join();
    b.join();
    delete_sem(s);
}

TEST(MailboxLock, ATimedOutWaiterDoesNotHoldUpTheNext) {
    sem_id s = create_sem(1, "FrontEnd Mailbox");
    ASSERT_EQ(acquire_sem(s), B_OK);
    std::atomic<bool> got{false};
    std::thread patient([&] { got = acquire_sem(s) == B_OK; });
    ASSERT_TRUE(testkit::waitFor([&] { return countOf(s) == -1; }));
    // While this call waits the count drops from -1 to -2; the time-out after 20 ms must bring it
    // back to -1.
    EXPECT_EQ(acquire_sem_etc(s, 1, B_RELATIVE_TIMEOUT, 20000), B_TIMED_OUT);
    EXPECT_EQ(countOf(s), -1) << "the timed-out share is given back";
    // Were the lapsed wait still counted, this release could be spent on it and the join would
    // hang.
    release_sem(s);
    patient.join();
    EXPECT_TRUE(got);
    release_sem(s);
    delete_sem(s);
}

TEST(MailboxLock, ThreeThreadsTakingItInTurnNeverHang) {
    sem_id s = create_sem(1, "FrontEnd Mailbox");
    std::atomic<int> inside{0}, most{0}, rounds{0};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(acquire_sem(s), B_OK);
            int now = ++inside;
            int seen = most;
            // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends
            // once the stored value is at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // This must precede the release, or the next holder could count two inside although
            // the lock worked.
            --inside;
            release_sem(s);
            ++rounds;
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(rounds.load(), 6000);
    EXPECT_EQ(most.load(), 1) << "a mutex: one holder at a time";
    EXPECT_EQ(countOf(s), 1);
    delete_sem(s);
}

}  // namespace
