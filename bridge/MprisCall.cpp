/*
 * Turns a bridge command into one D-Bus method call on a player. The table gives each command kind
 * its interface and method, and for volume and rate the property to set; sendCommand finds the
 * row, writes the arguments that row needs and sends the message.
 */
#include "bridge/MprisCall.h"

namespace tezu::bridge {

namespace {

constexpr MprisCall kCalls[] = {
    {CommandKind::OpenUri, kMprisPlayer, "OpenUri", nullptr},
    {CommandKind::Previous, kMprisPlayer, "Previous", nullptr},
    {CommandKind::Play, kMprisPlayer, "Play", nullptr},
    {CommandKind::Pause, kMprisPlayer, "Pause", nullptr},
    {CommandKind::Stop, kMprisPlayer, "Stop", nullptr},
    {CommandKind::Next, kMprisPlayer, "Next", nullptr},
    {CommandKind::Quit, kMprisRoot, "Quit", nullptr},
    {CommandKind::SetVolume, kPropertiesInterface, "Set", "Volume"},
    {CommandKind::SetRate, kPropertiesInterface, "Set", "Rate"},
};

}  // namespace

const MprisCall* mprisCallFor(CommandKind kind) {
    for (const MprisCall& call : kCalls) {
        if (call.kind == kind) {
            return &call;
        }
    }
    return nullptr;
}

void sendCommand(dbus::Connection& bus, const std::string& destination,
                 const BridgeCommand& command) {
    const MprisCall* call = mprisCallFor(command.kind);
    if (call == nullptr) {
        return;
    }
    dbus::Message message =
        dbus::Message::methodCall(destination, kMprisPath, call->interface, call->method);
    // OpenUri takes one string. Rows without a property, such as Play, pass both branches and go
    // out with no arguments.
    dbus::Writer args;
    if (command.kind == CommandKind::OpenUri) {
        args.string(command.uri);
    } else if (call->property != nullptr) {
        // Properties.Set takes the interface, the property name and a variant, here a double: half
        // volume is the player interface, "Volume" and 0.5.
        args.string(kMprisPlayer);
        args.string(call->property);
        args.beginVariant("d");
        args.dbl(command.value);
        args.endVariant();
    }
    if (message.setBody(args)) {
        bus.send(std::move(message));
    }
}

}  // namespace tezu::bridge
