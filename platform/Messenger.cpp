/*
 * Sends copies of messages to a handler addressed by a bus name and a token. An empty bus name
 * means this process, where the token is resolved through the port table; any other name sends the
 * flattened message over the bus. The sending overloads put a return address on a private copy and
 * meet in sendTo, so the caller's message stays as it was. The overload that waits for an answer
 * uses a temporary port as that return address.
 */
#include "platform/Messenger.h"

#include "platform/Application.h"
#include "platform/Bus.h"
#include "platform/Handler.h"
#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/Port.h"

using tezu::kit::Bus;

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result) {
    status_t s = B_OK;
    if (handler) {
        // A handler without a looper has no queue to deliver to. On either mismatch token_ keeps
        // kNoToken, so the messenger stays invalid even if the caller passed no result pointer.
        if (!handler->Looper() || (looper && handler->Looper() != looper)) {
            s = B_MISMATCHED_VALUES;
        } else {
            token_ = handler->Token();
        }
    } else if (looper) {
        token_ = looper->Token();
    } else {
        s = B_BAD_VALUE;
    }
    if (result) {
        *result = s;
    }
}

BMessenger::BMessenger(const char* signature, team_id team, status_t* result) {
    (void)team;
    status_t s = B_BAD_VALUE;
    std::string name = signature ? tezu::kit::busNameForSignature(signature) : std::string();
    Bus* bus = Bus::get();
    if (!name.empty() && bus) {
        if (bus->nameHasOwner(name)) {
            busName_ = name;
            token_ = kPreferredHandler;
            s = B_OK;
        } else {
            s = B_BAD_TEAM_ID;  // not running
        }
    }
    if (result) {
        *result = s;
    }
}

BMessenger BMessenger::fromAddress(std::string busName, uint64 token) {
    BMessenger m;
    m.busName_ = std::move(busName);
    m.token_ = token;
    return m;
}

bool BMessenger::IsValid() const {
    if (token_ == kNoToken) {
        return false;
    }
    if (busName_.empty()) {
        tezu::kit::TokenTarget target;
        // Token 0 is an alias with no table entry of its own, since registered tokens start at 1;
        // it has to be translated before the lookup.
        if (token_ == kPreferredHandler) {
            return tezu::kit::lookupToken(tezu::kit::preferredToken(), &target) && target.port;
        }
        return tezu::kit::lookupToken(token_, &target) && target.port;
    }
    Bus* bus = Bus::get();
    return bus && bus->nameHasOwner(busName_);
}

BHandler* BMessenger::Target(BLooper** looper) const {
    tezu::kit::TokenTarget target;
    if (!busName_.empty() || !tezu::kit::lookupToken(token_, &target)) {
        if (looper) {
            *looper = nullptr;
        }
        return nullptr;
    }
    if (looper) {
        *looper = target.looper;
    }
    return target.handler;
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const {
    BMessage message(command);
    return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler* replyTo, bigtime_t timeout) const {
    BMessenger replyMessenger;
    if (replyTo) {
        replyMessenger = BMessenger(replyTo);
    } else if (be_app) {
        // Without an explicit handler, replies go to the application's looper; without an
        // application the return address stays invalid.
        replyMessenger = BMessenger(nullptr, be_app);
    }
    return SendMessage(message, replyMessenger, timeout);
}

namespace {

status_t sendTo(const BMessenger& target, const BMessage& message, bigtime_t timeout) {
    if (target.token() == BMessenger::kNoToken) {
        return B_BAD_PORT_ID;
    }
    if (target.busName().empty()) {
        return tezu::kit::deliverLocal(target.token(), std::make_unique<BMessage>(message), timeout);
    }
    Bus* bus = Bus::get();
    if (!bus) {
        return B_BAD_PORT_ID;
    }
    std::vector<uint8> flat;
    status_t s = message.Flatten(&flat, bus->uniqueName());
    if (s != B_OK) {
        return s;
    }
    return bus->deliver(target.busName(), target.token(), flat, timeout);
}

}  // namespace

status_t BMessenger::SendMessage(BMessage* message, const BMessenger& replyTo, bigtime_t timeout) const {
    if (!message) {
        return B_BAD_VALUE;
    }
    BMessage copy(*message);
    copy.setReturnAddress(replyTo, false);
    return sendTo(*this, copy, timeout);
}

status_t BMessenger::SendMessage(BMessage* message, BMessage* reply, bigtime_t deliveryTimeout,
                                 bigtime_t replyTimeout) const {
    if (!message || !reply) {
        return B_BAD_VALUE;
    }
    // A port of our own receives the one reply; its token dies with the call.
    auto port = std::make_shared<tezu::kit::Port>(4);
    // Registered before sending, because the answer may arrive before pop starts; the port's queue
    // then holds it.
    uint64 token = tezu::kit::registerReplyPort(port);
    BMessage copy(*message);
    copy.setReturnAddress(BMessenger::fromAddress("", token), true);
    status_t s = sendTo(*this, copy, deliveryTimeout);
    if (s == B_OK) {
        tezu::kit::Envelope envelope;
        if (port->pop(&envelope, replyTimeout)) {
            *reply = *envelope.message;
        } else {
            s = B_TIMED_OUT;
        }
    }
    // Runs on failure and time-out too. Unregistering first makes later lookups of the token fail;
    // a late replier that already holds the port gets B_BAD_PORT_ID from push once it is closed.
    tezu::kit::unregisterToken(token);
    port->close();
    return s;
}
