// Kit internals: the bounded message queue of a looper (or of a thread
// waiting for a reply) and the process-wide table of handler tokens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Message.h"

class BHandler;
class BLooper;

namespace tezu::kit {

struct Envelope {
    uint64 target = BMessenger::kPreferredHandler;
    std::unique_ptr<BMessage> message;
};

// The first tick after `now` of a timer that came due at `due` and ticks
// every `interval`: a timer that was held keeps its phase.
inline std::chrono::steady_clock::time_point nextInPhase(
    std::chrono::steady_clock::time_point due, std::chrono::microseconds interval,
    std::chrono::steady_clock::time_point now) {
    if (due > now || interval.count() <= 0) {
        return due;
    }
    return due + ((now - due) / interval + 1) * interval;
}

class Port {
public:
    explicit Port(int32 capacity) : capacity_(capacity < 1 ? 1 : size_t(capacity)) {}

    // Waits up to `timeout` microseconds for room (0: do not wait).
    // B_WOULD_BLOCK / B_TIMED_OUT when full, B_BAD_PORT_ID once closed.
    // The port's own reader never waits: room can only come from itself.
    status_t push(Envelope envelope, bigtime_t timeout);
    // Queues past the capacity: for the kit's own control messages.
    void pushUrgent(Envelope envelope);
    // Waits up to `timeout` for a message; false at the timeout or when
    // the port is closed and empty.
    bool pop(Envelope* out, bigtime_t timeout = B_INFINITE_TIMEOUT);
    // Refuses further messages, wakes every waiter and drops what is queued.
    void close();
    TEZU_EXPORT size_t size() const;
    // Whether a message of that kind waits in the queue.
    bool holds(uint32 what) const;
    size_t capacity() const { return capacity_; }

    // Timers of the port's own looper: a copy of `message` for `target`
    // every `interval` µs, `count` times (-1: until removed). They come due
    // inside pop, on the looper's thread, so a tick costs no thread of its
    // own; a tick that finds the queue full is dropped, and ticks missed
    // while the looper was busy are not made up.
    uint64 addTimer(uint64 target, const BMessage& message, bigtime_t interval, int32 count);
    void removeTimer(uint64 id);
    // A held timer keeps its interval, count and phase but posts nothing
    // (and counts nothing), and the looper sleeps through its ticks.
    void holdTimer(uint64 id, bool held);
    bool timerInfo(uint64 id, bigtime_t* interval, int32* remaining) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        uint64 target;
        BMessage message;
        bigtime_t interval;
        int32 remaining;
        Clock::time_point due;
        bool held = false;
    };
    // Queues the ticks that are due; returns when the next one comes due.
    Clock::time_point fireTimers(Clock::time_point now);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Envelope> queue_;
    size_t capacity_;
    bool closed_ = false;
    std::map<uint64, Timer> timers_;
    uint64 nextTimer_ = 1;
    std::thread::id reader_;  // the thread that takes messages out, once it has
};

// What a token stands for: a handler in a looper (the looper's port
// receives its messages) or a bare port (a thread waiting for a reply).
struct TokenTarget {
    BHandler* handler = nullptr;
    BLooper* looper = nullptr;
    std::shared_ptr<Port> port;
};

uint64 registerToken(BHandler* handler);
void unregisterToken(uint64 token);
// Binds a token to a looper (or unbinds it with nullptr).
void bindToken(uint64 token, BLooper* looper, std::shared_ptr<Port> port);
// A token of its own for a reply port.
uint64 registerReplyPort(std::shared_ptr<Port> port);
bool lookupToken(uint64 token, TokenTarget* out);

// The token that messages for the application's preferred handler go to.
void setPreferredToken(uint64 token);
uint64 preferredToken();

// Delivers a message to a handler of this process.
status_t deliverLocal(uint64 token, std::unique_ptr<BMessage> message, bigtime_t timeout);

}  // namespace tezu::kit
