/*
 * Keeps a looper's bounded message queue with its timers, and maps numeric tokens to the ports
 * behind them. deliverLocal resolves a token through the table and pushes the message into that
 * port; the reading thread takes it out with pop, which also queues the timer ticks that have come
 * due. One mutex per port guards its queue, timers and closed flag, and one condition variable
 * wakes both senders waiting for room and the reader waiting for work. A token from registerToken
 * accepts messages only after bindToken has given it a port.
 */
#include "platform/Port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <unordered_map>

#include "platform/Handler.h"
#include "platform/Looper.h"

namespace tezu::kit {

status_t Port::push(Envelope envelope, bigtime_t timeout) {
    std::unique_lock lock(mutex_);
    auto room = [&] { return closed_ || queue_.size() < capacity_; };
    if (!room()) {
        // A looper that sends to itself (a reply whose return address is its
        // own) would wait for ever for room only it can make.
        if (timeout <= 0 || reader_ == std::this_thread::get_id()) {
            return B_WOULD_BLOCK;
        }
        if (timeout == B_INFINITE_TIMEOUT) {
            changed_.wait(lock, room);
        } else if (!changed_.wait_for(lock, std::chrono::microseconds(timeout), room)) {
            return B_TIMED_OUT;
        }
    }
    // The wait for room also ends when the port closes, so this test has to come after it.
    if (closed_) {
        return B_BAD_PORT_ID;
    }
    queue_.push_back(std::move(envelope));
    changed_.notify_all();
    return B_OK;
}

// Ignores the capacity and never waits for room, so the queue can grow past its limit; on a closed
// port the envelope is silently discarded.
void Port::pushUrgent(Envelope envelope) {
    std::lock_guard lock(mutex_);
    if (!closed_) {
        queue_.push_back(std::move(envelope));
        changed_.notify_all();
    }
}

bool Port::pop(Envelope* out, bigtime_t timeout) {
    std::unique_lock lock(mutex_);
    reader_ = std::this_thread::get_id();
    auto now = Clock::now();
    // A timeout of zero or less puts the deadline at now: one pass still queues due ticks and
    // takes a waiting message, then returns false without sleeping.
    auto deadline = timeout == B_INFINITE_TIMEOUT ? Clock::time_point::max()
                                                  : now + std::chrono::microseconds(timeout > 0 ? timeout : 0);
    while (true) {
        auto nextTick = fireTimers(now);
        if (!queue_.empty()) {
            *out = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
            return true;
        }
        if (closed_ || now >= deadline) {
            return false;
        }
        // Sleeps no longer than the earliest tick, since no other thread fires the timers; after
        // waking, the loop looks at everything again, which also covers spurious wake-ups.
        auto until = std::min(deadline, nextTick);
        if (until == Clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, until);
        }
        now = Clock::now();
    }
}

// The caller must hold mutex_. Held timers are left out of the returned time, so they cause no
// wake-up; with no running timer the result is the maximum time point.
Port::Clock::time_point Port::fireTimers(Clock::time_point now) {
    auto next = Clock::time_point::max();
    for (auto it = timers_.begin(); it != timers_.end();) {
        Timer& t = it->second;
        if (t.held) {
            ++it;
            continue;
        }
        if (t.due <= now && !closed_) {
            if (queue_.size() < capacity_) {
                queue_.push_back(Envelope{t.target, std::make_unique<BMessage>(t.message)});
            }
            auto interval = std::chrono::microseconds(t.interval);
            t.due += interval;
            // With due 1000 and interval 100, a call at 1050 gives 1100 and keeps the phase. At
            // 1250 the sum 1100 is already past, so due becomes 1350: one tick is queued and the
            // phase shifts.
            if (t.due <= now) {
                t.due = now + interval;
            }
            // A tick dropped for a full queue still uses up one count; -1 fails the first test and
            // so never runs out.
            if (t.remaining > 0 && --t.remaining == 0) {
                it = timers_.erase(it);
                continue;
            }
        }
        next = std::min(next, t.due);
        ++it;
    }
    return next;
}

// The first tick comes one full interval from now. Ids start at 1, which lets BMessageRunner use 0
// for "no port timer".
uint64 Port::addTimer(uint64 target, const BMessage& message, bigtime_t interval, int32 count) {
    std::lock_guard lock(mutex_);
    uint64 id = nextTimer_++;
    timers_.emplace(id, Timer{target, message, interval, count, Clock::now() + std::chrono::microseconds(interval)});
    changed_.notify_all();  // the looper waits for the earliest tick
    return id;
}

void Port::removeTimer(uint64 id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

void Port::holdTimer(uint64 id, bool held) {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.held == held) {
        return;
    }
    Timer& t = it->second;
    t.held = held;
    if (!held) {
        // With due 1000, interval 100 and now 1250, the next tick is at 1300, still on the old
        // grid.
        t.due = nextInPhase(t.due, std::chrono::microseconds(t.interval), Clock::now());
        changed_.notify_all();  // the looper may sleep past the next tick
    }
}

// Returns false once the last counted tick has fired, because fireTimers erases the timer then.
// Either pointer may be null.
bool Port::timerInfo(uint64 id, bigtime_t* interval, int32* remaining) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return false;
    }
    if (interval) {
        *interval = it->second.interval;
    }
    if (remaining) {
        *remaining = it->second.remaining;
    }
    return true;
}

void Port::close() {
    // The queue is moved out under the lock, so replies are sent and messages destroyed without
    // holding mutex_.
    std::deque<Envelope> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        timers_.clear();
        changed_.notify_all();
    }
    // Senders that wait for an answer get one instead of waiting for their time-out.
    for (auto& envelope : dropped) {
        if (envelope.message && envelope.message->IsSourceWaiting()) {
            envelope.message->SendReply(B_NO_REPLY);
        }
    }
}

size_t Port::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool Port::holds(uint32 what) const {
    std::lock_guard lock(mutex_);
    return std::any_of(queue_.begin(), queue_.end(), [what](const Envelope& envelope) {
        return envelope.message && envelope.message->what == what;
    });
}

namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<uint64, TokenTarget> targets;
    uint64 next = 1;  // 0 is the preferred handler of the application
};

Table& table() {
    static Table* t = new Table;  // lives until the process ends, past static destructors
    return *t;
}

}  // namespace

uint64 registerToken(BHandler* handler) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Tokens count upwards and are not reused, so a stale one fails the lookup instead of reaching
    // a newer handler.
    uint64 token = t.next++;
    t.targets[token] = TokenTarget{handler, nullptr, nullptr};
    return token;
}

uint64 registerReplyPort(std::shared_ptr<Port> port) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    uint64 token = t.next++;
    t.targets[token] = TokenTarget{nullptr, nullptr, std::move(port)};
    return token;
}

void unregisterToken(uint64 token) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.targets.erase(token);
}

void bindToken(uint64 token, BLooper* looper, std::shared_ptr<Port> port) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Uses find rather than operator[], so binding an already unregistered token does not bring it
    // back.
    auto it = t.targets.find(token);
    if (it != t.targets.end()) {
        it->second.looper = looper;
        it->second.port = std::move(port);
    }
}

// Copies the entry out under the lock. The copy keeps the port alive, but handler and looper are
// plain pointers that it does not keep alive.
bool lookupToken(uint64 token, TokenTarget* out) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.targets.find(token);
    if (it == t.targets.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

namespace {
// Until setPreferredToken is called, this value matches no table entry, so deliverLocal answers
// B_BAD_HANDLER for the preferred handler.
std::atomic<uint64> preferred{BMessenger::kNoToken};
}

void setPreferredToken(uint64 token) { preferred = token; }
uint64 preferredToken() { return preferred; }

status_t deliverLocal(uint64 token, std::unique_ptr<BMessage> message, bigtime_t timeout) {
    if (token == BMessenger::kPreferredHandler) {
        token = preferred;
    }
    TokenTarget target;
    if (!lookupToken(token, &target) || !target.port) {
        return B_BAD_HANDLER;
    }
    // The port is shared: pushing after the table lock is released is safe
    // even if the looper goes away meanwhile (the port is then closed).
    return target.port->push(Envelope{token, std::move(message)}, timeout);
}

}  // namespace tezu::kit
