/*
 * Answers front ends in CL-Amp's message protocol with what the follower knows. A hello to the
 * application returns a messenger aimed at the link; later requests go straight to that handler,
 * which replies with a record or passes a command on.
 */
#include "bridge/PlayerLink.h"

#include "bridge/BridgeCommand.h"
#include "bridge/MprisFollower.h"
#include "platform/Message.h"
#include "player/CLAFE_Receiver.h"

namespace tezu::bridge {

PlayerLink::PlayerLink(MprisFollower& follower)
    : BHandler("CL-Amp MPRIS link"), follower_(follower) {}

void PlayerLink::MessageReceived(BMessage* message) {
    if (message->what == kCLAmpInfo) {
        auto bytes = flattenFrontEndInfo(follower_.record());
        BMessage reply(kCLAmpInfo);
        reply.AddData("Info", B_STRING_TYPE, bytes.data(), ssize_t(bytes.size()));
        message->SendReply(&reply, this, kPlayerSendTimeout);
        return;
    }
    if (message->what >= kCLAmpPlayThis && message->what <= kCLAmpPanning) {
        // Malformed commands and panning come back as CommandKind::None, which perform() ignores.
        follower_.perform(commandFromMessage(*message));
        return;
    }
    BHandler::MessageReceived(message);
}

BridgeApp::BridgeApp(PlayerLink& link) : BApplication(CLAmp_Signature), link_(link) {
    // A looper must be locked while its handlers change.
    Lock();
    AddHandler(&link_);
    Unlock();
}

BridgeApp::~BridgeApp() {
    Lock();
    // The link outlives this object, so it is detached before the looper goes.
    RemoveHandler(&link_);
    Unlock();
}

void BridgeApp::MessageReceived(BMessage* message) {
    if (message->what == kCLAmpHello) {
        BMessage reply(kCLAmpHello);
        reply.AddMessenger("Msgr", BMessenger(&link_));
        message->SendReply(&reply, &link_, kPlayerSendTimeout);
        return;
    }
    // Requests and commands sent by the signature are handled alike.
    link_.MessageReceived(message);
}

}  // namespace tezu::bridge
