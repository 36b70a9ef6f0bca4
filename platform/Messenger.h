// BMessenger: the address of a handler, in this process or in another one
// on the session bus. A local address is a handler token; a remote one is
// the bus name of the process plus the token. A messenger to an
// application by signature names the application's bus name and its
// preferred handler.
#pragma once

#include <string>

#include "platform/SupportDefs.h"

class BHandler;
class BLooper;
class BMessage;

class TEZU_EXPORT BMessenger {
public:
    // Token of an application's preferred handler (its BApplication looper).
    static constexpr uint64 kPreferredHandler = 0;

    BMessenger() = default;
    // A messenger to `handler` (or, when it is null, to `looper`'s preferred handler).
    BMessenger(const BHandler* handler, const BLooper* looper = nullptr, status_t* result = nullptr);
    // A messenger to the application with this signature, when it runs
    // (team is ignored: one application per signature on a session).
    BMessenger(const char* signature, team_id team = -1, status_t* result = nullptr);

    bool IsValid() const;
    bool IsTargetLocal() const { return token_ != kNoToken && busName_.empty(); }
    // The local handler, or null when it is remote or gone.
    BHandler* Target(BLooper** looper) const;

    status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
    status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;
    status_t SendMessage(BMessage* message, const BMessenger& replyTo,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;
    // Sends and waits for the reply (B_TIMED_OUT after replyTimeout).
    status_t SendMessage(BMessage* message, BMessage* reply,
                         bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                         bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

    bool operator==(const BMessenger& other) const {
        return token_ == other.token_ && busName_ == other.busName_;
    }
    bool operator!=(const BMessenger& other) const { return !(*this == other); }

    // Kit internals: the address parts.
    static constexpr uint64 kNoToken = ~uint64(0);
    static BMessenger fromAddress(std::string busName, uint64 token);
    const std::string& busName() const { return busName_; }
    uint64 token() const { return token_; }

private:
    std::string busName_;  // empty: this process
    uint64 token_ = kNoToken;
};
