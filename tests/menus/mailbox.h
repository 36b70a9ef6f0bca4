// A looper that keeps every message it receives, for tests that check what
// a window, a button or a menu item sent. Every wait has a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/Messenger.h"
#include "platform/OS.h"

namespace menustest {

class Mailbox : public BLooper {
public:
    Mailbox() : BLooper("test mailbox") {}

    void MessageReceived(BMessage* message) override {
        std::lock_guard lock(mutex_);
        received_.push_back(*message);
        changed_.notify_all();
    }

    // Waits until `count` messages in all have arrived (or the deadline passed).
    std::vector<BMessage> waitFor(
        size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
        return received_;
    }
    std::vector<BMessage> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    BMessenger messenger() const { return BMessenger(nullptr, this); }

    // Ends the looper from the test's thread (it must not be used afterwards).
    void stop() {
        Lock();
        Quit();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BMessage> received_;
};

// A looper's thread still updates the kit's table of ended threads for a
// moment after wait_for_thread has returned, and windows end their own
// threads when they quit. The table is destroyed at exit without its lock,
// so ThreadSanitizer sees the exit race those last updates. Before the
// program exits, its main thread gives the threads a moment and then takes
// the table's lock once (find_thread by name does), which orders their
// updates before the exit.
class ThreadTail : public ::testing::Environment {
public:
    void TearDown() override {
        snooze(100000);
        find_thread("no thread has this name");
    }
};
inline ::testing::Environment* const threadTail =
    ::testing::AddGlobalTestEnvironment(new ThreadTail);

}  // namespace menustest
