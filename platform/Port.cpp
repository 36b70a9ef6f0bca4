#include "platform/Port.h"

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
        if (timeout <= 0) {
            return B_WOULD_BLOCK;
        }
        if (timeout == B_INFINITE_TIMEOUT) {
            changed_.wait(lock, room);
        } else if (!changed_.wait_for(lock, std::chrono::microseconds(timeout), room)) {
            return B_TIMED_OUT;
        }
    }
    if (closed_) {
        return B_BAD_PORT_ID;
    }
    queue_.push_back(std::move(envelope));
    changed_.notify_all();
    return B_OK;
}

void Port::pushUrgent(Envelope envelope) {
    std::lock_guard lock(mutex_);
    if (!closed_) {
        queue_.push_back(std::move(envelope));
        changed_.notify_all();
    }
}

bool Port::pop(Envelope* out, bigtime_t timeout) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closed_ || !queue_.empty(); };
    if (timeout == B_INFINITE_TIMEOUT) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::microseconds(timeout > 0 ? timeout : 0), ready)) {
        return false;
    }
    if (queue_.empty()) {
        return false;
    }
    *out = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
}

void Port::close() {
    std::deque<Envelope> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        changed_.notify_all();
    }
}

bool Port::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

size_t Port::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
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
    auto it = t.targets.find(token);
    if (it != t.targets.end()) {
        it->second.looper = looper;
        it->second.port = std::move(port);
    }
}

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

void withTarget(uint64 token, const std::function<void(const TokenTarget*)>& fn) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.targets.find(token);
    fn(it == t.targets.end() ? nullptr : &it->second);
}

namespace {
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
