// Kit internals: the bounded message queue of a looper (or of a thread
// waiting for a reply) and the process-wide table of handler tokens.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Message.h"

class BHandler;
class BLooper;

namespace tezu::kit {

struct Envelope {
    uint64 target = BMessenger::kPreferredHandler;
    std::unique_ptr<BMessage> message;
};

class Port {
public:
    explicit Port(int32 capacity) : capacity_(capacity < 1 ? 1 : size_t(capacity)) {}

    // Waits up to `timeout` microseconds for room (0: do not wait).
    // B_WOULD_BLOCK / B_TIMED_OUT when full, B_BAD_PORT_ID once closed.
    status_t push(Envelope envelope, bigtime_t timeout);
    // Queues past the capacity: for the kit's own control messages.
    void pushUrgent(Envelope envelope);
    // Waits up to `timeout` for a message; false at the timeout or when
    // the port is closed and empty.
    bool pop(Envelope* out, bigtime_t timeout = B_INFINITE_TIMEOUT);
    // Refuses further messages, wakes every waiter and drops what is queued.
    void close();
    bool closed() const;
    size_t size() const;
    size_t capacity() const { return capacity_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Envelope> queue_;
    size_t capacity_;
    bool closed_ = false;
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

// Runs `fn` with the table locked, so a handler found cannot go away
// while it runs; `fn` must not block or call back into the table.
void withTarget(uint64 token, const std::function<void(const TokenTarget*)>& fn);

}  // namespace tezu::kit
