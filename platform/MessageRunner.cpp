#include "platform/MessageRunner.h"

#include "platform/Port.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// A runner whose target is a looper of this process keeps its timer in the
// looper's port, where ticks come due on the looper's own thread. Runners
// that target another process share one scheduler thread. Either way ticks
// follow the monotonic clock without drift, a tick that finds the queue
// full is dropped, and ticks missed while the machine was busy are skipped,
// not caught up.

using Clock = std::chrono::steady_clock;

struct BMessageRunner::Timer {
    BMessenger target;
    BMessage message;
    bigtime_t interval = 0;
    int32 remaining = -1;  // -1: unlimited
    Clock::time_point due;
    std::atomic<bool> alive{true};
    std::mutex sending;  // held while a tick is being delivered
    status_t status = B_OK;
    // Set for a timer that lives in a local looper's port.
    std::weak_ptr<tezu::kit::Port> port;
    uint64 portTimer = 0;
};

namespace {

class Scheduler {
public:
    static Scheduler& get() {
        static Scheduler* s = new Scheduler;  // lives as long as the process
        return *s;
    }

    void add(const std::shared_ptr<BMessageRunner::Timer>& timer) {
        std::lock_guard lock(mutex_);
        timers_.emplace(timer.get(), timer);
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        changed_.notify_all();
    }

    void remove(BMessageRunner::Timer* timer) {
        {
            std::lock_guard lock(mutex_);
            timer->alive = false;
            timers_.erase(timer);
            changed_.notify_all();
        }
        // Wait for a tick in flight, so none arrives after the runner is gone.
        std::lock_guard wait(timer->sending);
    }

    std::mutex& mutex() { return mutex_; }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            auto next = Clock::time_point::max();
            std::shared_ptr<BMessageRunner::Timer> dueTimer;
            auto now = Clock::now();
            for (auto& [key, t] : timers_) {
                if (t->due <= now) {
                    dueTimer = t;
                    break;
                }
                next = std::min(next, t->due);
            }
            if (!dueTimer) {
                if (next == Clock::time_point::max()) {
                    changed_.wait(lock);
                } else {
                    changed_.wait_until(lock, next);
                }
                continue;
            }
            auto interval = std::chrono::microseconds(dueTimer->interval);
            dueTimer->due += interval;
            if (dueTimer->due <= now) {
                dueTimer->due = now + interval;
            }
            if (dueTimer->remaining > 0 && --dueTimer->remaining == 0) {
                timers_.erase(dueTimer.get());
            }
            std::unique_lock sending(dueTimer->sending);
            lock.unlock();
            if (dueTimer->alive) {
                BMessage copy(dueTimer->message);
                // Never wait for room: a full queue drops the tick.
                dueTimer->target.SendMessage(&copy, BMessenger(), 0);
            }
            sending.unlock();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<BMessageRunner::Timer*, std::shared_ptr<BMessageRunner::Timer>> timers_;
    bool started_ = false;
};

}  // namespace

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval, int32 count)
    : timer_(std::make_shared<Timer>()) {
    timer_->target = std::move(target);
    timer_->interval = interval;
    timer_->remaining = count;
    if (!message || interval <= 0 || count == 0 || count < -1) {
        timer_->status = B_BAD_VALUE;
        return;
    }
    timer_->message = *message;
    tezu::kit::TokenTarget local;
    uint64 token = timer_->target.token() == BMessenger::kPreferredHandler ? tezu::kit::preferredToken()
                                                                           : timer_->target.token();
    if (timer_->target.IsTargetLocal() && tezu::kit::lookupToken(token, &local) && local.port) {
        timer_->port = local.port;
        timer_->portTimer = local.port->addTimer(token, timer_->message, interval, count);
        return;
    }
    timer_->due = Clock::now() + std::chrono::microseconds(interval);
    Scheduler::get().add(timer_);
}

BMessageRunner::BMessageRunner(BMessenger target, const BMessage& message, bigtime_t interval, int32 count)
    : BMessageRunner(std::move(target), &message, interval, count) {}

BMessageRunner::~BMessageRunner() {
    if (timer_->status != B_OK) {
        return;
    }
    if (timer_->portTimer) {
        if (auto port = timer_->port.lock()) {
            port->removeTimer(timer_->portTimer);
        }
        return;
    }
    Scheduler::get().remove(timer_.get());
}

status_t BMessageRunner::InitCheck() const { return timer_->status; }

status_t BMessageRunner::SetHeld(bool held) {
    if (timer_->status != B_OK) {
        return timer_->status;
    }
    auto port = timer_->port.lock();
    if (!timer_->portTimer || !port) {
        return B_BAD_VALUE;
    }
    port->holdTimer(timer_->portTimer, held);
    return B_OK;
}

status_t BMessageRunner::GetInfo(bigtime_t* interval, int32* count) const {
    if (timer_->status != B_OK) {
        return timer_->status;
    }
    if (timer_->portTimer) {
        auto port = timer_->port.lock();
        return port && port->timerInfo(timer_->portTimer, interval, count) ? B_OK : B_BAD_VALUE;
    }
    std::lock_guard lock(Scheduler::get().mutex());
    if (interval) {
        *interval = timer_->interval;
    }
    if (count) {
        *count = timer_->remaining;
    }
    return B_OK;
}
