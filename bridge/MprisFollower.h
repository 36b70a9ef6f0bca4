// MprisFollower: the bridge's own connection to the session bus, on which
// it follows every MPRIS player (org.mpris.MediaPlayer2.*): players that
// come and go (NameOwnerChanged), their properties (GetAll, then
// PropertiesChanged), their jumps (Seeked), and their position, which MPRIS
// does not signal and which is read at most every 250 ms while somebody
// asks for records, and run on by the clock in between. What a player's
// properties say is read in MprisProperties; the commands go out as the
// calls of MprisCall.
//
// The event loop runs on the thread that calls run(); record() and
// perform() may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/BridgeCommand.h"
#include "bridge/PlayerState.h"
#include "platform/DBusConnection.h"
#include "platform/File.h"
#include "player/FrontEndInfo.h"

namespace tezu::bridge {

// A position older than this is read again when a record is asked for.
constexpr bigtime_t kPositionMaxAge = 250000;

class MprisFollower {
public:
    MprisFollower();
    ~MprisFollower();
    MprisFollower(const MprisFollower&) = delete;
    MprisFollower& operator=(const MprisFollower&) = delete;

    // Connects and subscribes; false with the reason when there is no bus.
    bool open(std::string* error);
    // Lists the players already there, then runs the loop until SIGINT,
    // SIGTERM or the loss of the bus. Returns 0, or 1 when the bus was lost.
    int run();

    // Called on the loop's thread whenever the first player arrives or the
    // last one leaves (with whether any is there now).
    std::function<void(bool)> onPlayersChanged;

    bool hasPlayers() const;
    // The record of the player followed now (a stopped, empty one when
    // there is none).
    FrontEndInfo record();
    // Carries the command out on the player followed now.
    void perform(const BridgeCommand& command);
    // The bus name of the player followed now, or empty.
    std::string followed() const;

private:
    void post(std::function<void()> task);
    void runTasks();
    void onNameOwnerChanged(const dbus::Message& m);
    void onPropertiesChanged(const dbus::Message& m);
    void onSeeked(const dbus::Message& m);

    // Loop thread only.
    void listPlayers();
    void addPlayer(const std::string& name, const std::string& owner);
    void removePlayer(const std::string& name);
    void fetchAll(const std::string& name);
    void fetchPosition(const std::string& name);
    // The answer of a call, or null when the player answered with an error.
    void callAsync(dbus::Message call, std::function<void(const dbus::Message*)> onReply);
    void announce(bool hadPlayers);
    PlayerState* find(const std::string& name);  // mutex held

    std::unique_ptr<dbus::Connection> bus_;
    tezu::kit::FileDescriptor wakeFd_;
    tezu::kit::FileDescriptor signalFd_;

    mutable std::mutex mutex_;  // guards players_, pendingPositions_, tasks_
    std::vector<PlayerState> players_;
    std::set<std::string> pendingPositions_;
    std::vector<std::function<void()>> tasks_;
};

}  // namespace tezu::bridge
