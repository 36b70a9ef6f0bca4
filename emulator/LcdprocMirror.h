// The module's screen mirrored to an LCDproc server (LCDd) as an ordinary
// client, on a thread of its own. The pty side hands over whole-screen states
// with post(), which never waits on the network: the mirror keeps only the
// newest one, so a slow or stalled server costs the decoder nothing. The
// thread connects, says hello, sets up its screen and then sends, at most
// once a frame of LCDd's (1/8 s) and only when something changed, the widget
// commands that bring the server's screen up to date.
//
// A server that is not there, or goes away, is tried again after 0.5 s,
// doubling to 10 s; after a reconnection the whole screen is sent again. The
// log gets one line for each change of state (up, down), never one per try,
// and one line for each command the server answers with "huh?".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "emulator/LcdprocWidgets.h"
#include "emulator/UniqueFd.h"

namespace emulator {

struct MirrorTiming {
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{10000};
    // A server that accepts the connection but does not answer hello by then
    // (a stopped LCDd, or not LCDd at all) counts as not there.
    std::chrono::milliseconds handshake{5000};
    // The least time between two batches of commands.
    std::chrono::milliseconds frame{125};
};

// The wait before try `attempt` (0 for the first retry after a failure).
std::chrono::milliseconds retryDelay(int attempt, const MirrorTiming& timing);

class LcdprocMirror {
public:
    // Gets one line (without a line feed) for each thing the user should know.
    using Log = std::function<void(const std::string&)>;

    LcdprocMirror(ServerAddress address, Log log, MirrorTiming timing = {});
    ~LcdprocMirror();
    LcdprocMirror(const LcdprocMirror&) = delete;
    LcdprocMirror& operator=(const LcdprocMirror&) = delete;

    // Hands the mirror the module's screen as it is now; returns at once.
    void post(const ScreenState& state);

private:
    using Clock = std::chrono::steady_clock;
    class Connection;
    void run();
    // Connects and says hello; returns why it failed, or nothing.
    std::string connect(Connection& connection);
    std::string handshake(Connection& connection);
    // Serves one connection until it is lost (returns why) or the mirror stops.
    std::string serve(Connection& connection);
    // Waits for `duration` or until the mirror stops; false when it stops.
    bool pause(std::chrono::milliseconds duration);
    // Waits until `fd` has one of `events` (returned), `until` passes, the
    // mirror stops or, with `untilPosted`, a state is posted (0 for these).
    short waitOn(int fd, short events, std::optional<Clock::time_point> until, bool untilPosted);
    std::optional<ScreenState> takePosted();
    void wakeUp();

    const ServerAddress address_;
    const Log log_;
    const MirrorTiming timing_;
    UniqueFd wake_;  // an eventfd: a new state, or the end
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::optional<ScreenState> posted_;  // guarded by mutex_
    std::optional<ScreenState> latest_;  // the mirror thread's own: the last state taken
    std::thread thread_;
};

}  // namespace emulator
