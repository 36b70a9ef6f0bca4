// What the bridge sends a player: the MPRIS method that carries out each
// command, looked up in one table, and the message that calls it.
#pragma once

#include <string>

#include "bridge/BridgeCommand.h"
#include "platform/DBusConnection.h"

namespace tezu::bridge {

constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kMprisRoot = "org.mpris.MediaPlayer2";
constexpr const char* kMprisPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The method a command calls on the player's object. The volume and the
// speed are properties: they go through Properties.Set with `property`.
struct MprisCall {
    CommandKind kind;
    const char* interface;
    const char* method;
    const char* property;  // Volume or Rate for Set; null otherwise
};

// The call for a command, or null for CommandKind::None.
const MprisCall* mprisCallFor(CommandKind kind);

// Sends the command's call to the player `destination`, without waiting
// for an answer; a player that refuses is not retried.
void sendCommand(dbus::Connection& bus, const std::string& destination,
                 const BridgeCommand& command);

}  // namespace tezu::bridge
