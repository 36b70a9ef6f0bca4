// BLooper: one thread and one bounded message queue. Messages are handled
// one at a time, in order, with the looper locked. Quit ends the thread,
// joins it and deletes the looper.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Handler.h"
#include "platform/OS.h"

class BMessage;
class BMessenger;

namespace tezu::kit {
class Port;
}

// Capacity of a looper's queue when none is given, as a message port's.
constexpr int32 B_LOOPER_PORT_DEFAULT_CAPACITY = 200;

class TEZU_EXPORT BLooper : public BHandler {
public:
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                     int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
    ~BLooper() override;

    // Starts the thread; returns its id (or an error).
    virtual thread_id Run();
    // From the looper's own thread: ends the loop after the current message
    // and deletes the looper. From another thread the looper must be locked;
    // the call waits for the thread to end, then deletes the looper. A
    // looper that never ran is deleted at once.
    virtual void Quit();
    virtual bool QuitRequested();

    status_t PostMessage(BMessage* message, BHandler* handler = nullptr, BHandler* replyTo = nullptr);

    void MessageReceived(BMessage* message) override;
    // Called for every message taken from the queue; finds the target and
    // calls its MessageReceived.
    virtual void DispatchMessage(BMessage* message, BHandler* target);

    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);

    bool Lock();
    void Unlock();
    bool IsLocked() const;  // by the calling thread

    thread_id Thread() const { return thread_; }
    bool IsRunning() const { return running_; }
    // The message being handled, on the looper's thread.
    BMessage* CurrentMessage() const { return current_; }
    // Whether a message of that kind waits in the queue behind it: a handler
    // can leave to it work that it would only redo.
    bool IsMessageWaiting(uint32 what) const;

    // Kit internals.
    const std::shared_ptr<tezu::kit::Port>& port() const { return port_; }

private:
    static int32 loopEntry(void* looper);
    void loop();

    std::shared_ptr<tezu::kit::Port> port_;
    std::recursive_timed_mutex lock_;
    std::atomic<std::thread::id> lockOwner_{};
    std::atomic<int32> lockDepth_{0};  // changed only by the owner
    std::vector<BHandler*> handlers_;
    int32 priority_;
    thread_id thread_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> quitting_{false};
    std::atomic<bool> quitFromOutside_{false};
    BMessage* current_ = nullptr;
};
