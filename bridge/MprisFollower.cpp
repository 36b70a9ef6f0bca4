/*
 * Runs a poll loop that keeps a table of players in step with the bus, and answers other threads
 * from that table. open() subscribes and must succeed before run(), which lists the players
 * present and then serves the bus, the wake descriptor and the signal descriptor. Other threads
 * read the table under mutex_ and leave their bus work in tasks_, waking the loop through wakeFd_.
 * The mutex is not recursive, so code that holds it must not call post(), hasPlayers(), followed()
 * or fetchPosition().
 */
#include "bridge/MprisFollower.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

#include "bridge/MprisCall.h"
#include "bridge/MprisProperties.h"
#include "platform/OS.h"

namespace tezu::bridge {

MprisFollower::MprisFollower() = default;

MprisFollower::~MprisFollower() = default;

bool MprisFollower::open(std::string* error) {
    bus_ = dbus::Connection::openSession(error);
    if (!bus_) {
        return false;
    }
    // An eventfd adds up what is written to it, so several posts before the loop wakes make one
    // wake-up, and one read clears them all.
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The caller has blocked these signals in every thread; the loop takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    signalFd_.reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!wakeFd_ || !signalFd_) {
        *error = std::string("cannot make the loop's descriptors: ") + std::strerror(errno);
        return false;
    }
    // arg0namespace matches the bare prefix as well as the names below it, so onNameOwnerChanged
    // still filters with isPlayerName. The other two rules name no sender; their handlers match
    // the sender against the known owners.
    const struct {
        const char* rule;
        void (MprisFollower::*handler)(const dbus::Message&);
    } subscriptions[] = {
        {"type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0namespace='org.mpris."
         "MediaPlayer2'",
         &MprisFollower::onNameOwnerChanged},
        {"type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus.Properties',"
         "member='PropertiesChanged',arg0='org.mpris.MediaPlayer2.Player'",
         &MprisFollower::onPropertiesChanged},
        {"type='signal',path='/org/mpris/"
         "MediaPlayer2',interface='org.mpris.MediaPlayer2.Player',member='Seeked'",
         &MprisFollower::onSeeked},
    };
    for (const auto& subscription : subscriptions) {
        // The member pointer is copied so that the lambda can hold it by value: the table is local
        // and gone once open() returns, while the handlers live on.
        auto handler = subscription.handler;
        if (!bus_->addMatch(subscription.rule,
                            [this, handler](const dbus::Message& m) { (this->*handler)(m); })) {
            *error = "cannot subscribe to player signals: " +
                     (bus_->connected() ? std::string("the bus refused") : bus_->why());
            return false;
        }
    }
    return true;
}

int MprisFollower::run() {
    // The subscriptions were made in open(), before this listing, so a player that starts in
    // between is not missed. One that is both listed and signalled is simply added twice, and
    // addPlayer resets its entry.
    listPlayers();
    // The loop ends at a signal, or when the bus goes away.
    while (bus_->process()) {
        pollfd fds[3] = {{bus_->fd(), bus_->events(), 0},
                         {wakeFd_.get(), POLLIN, 0},
                         {signalFd_.get(), POLLIN, 0}};
        // The wait is bounded by the connection's own timeout. When it runs out, no descriptor is
        // marked and the loop goes back to process().
        poll(fds, 3, bus_->timeoutMs());
        // The signal is looked at before the tasks, so commands still queued when it arrives are
        // not sent.
        if (fds[2].revents & POLLIN) {
            return 0;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            // Reading sets the eventfd's count back to zero; without it poll() would return at
            // once on every turn.
            [[maybe_unused]] ssize_t n = read(wakeFd_.get(), &count, sizeof count);
            runTasks();
        }
    }
    return 1;
}

void MprisFollower::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // The write comes after the task is in the queue, so a loop woken by it is sure to find the
    // task.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
}

void MprisFollower::runTasks() {
    std::vector<std::function<void()>> now;
    {
        std::lock_guard lock(mutex_);
        // The queue is emptied under the lock but run without it, because tasks such as
        // fetchPosition() take the mutex themselves. A task posted meanwhile lands in the emptied
        // queue and has its own wake-up.
        now.swap(tasks_);
    }
    for (auto& task : now) {
        task();
    }
}

void MprisFollower::callAsync(dbus::Message call,
                              std::function<void(const dbus::Message*)> onReply) {
    bus_->call(std::move(call), [onReply = std::move(onReply)](const dbus::Message& reply) {
        onReply(reply.type == dbus::MessageType::error ? nullptr : &reply);
    });
}

void MprisFollower::listPlayers() {
    for (const std::string& name : bus_->listNames()) {
        if (isPlayerName(name)) {
            // The owner is needed to know its signals from the start.
            addPlayer(name, bus_->nameOwner(name));
        }
    }
}

// The pointer leads into players_, so it is good only while the mutex is held and no player is
// added or removed.
PlayerState* MprisFollower::find(const std::string& name) {
    for (auto& p : players_) {
        if (p.busName == name) {
            return &p;
        }
    }
    return nullptr;
}

// Reports only a change between none and some: going from no player to one calls back with true,
// from one to two calls nothing. It must be called without the mutex, which hasPlayers() takes.
void MprisFollower::announce(bool hadPlayers) {
    bool has = hasPlayers();
    if (has != hadPlayers && onPlayersChanged) {
        onPlayersChanged(has);
    }
}

// A name already known is reset to a blank state rather than added again, so nothing of the former
// owner's song or position is left when a name changes hands.
void MprisFollower::addPlayer(const std::string& name, const std::string& owner) {
    bool had;
    {
        std::lock_guard lock(mutex_);
        had = !players_.empty();
        PlayerState* p = find(name);
        if (!p) {
            players_.push_back(PlayerState{});
            p = &players_.back();
        } else {
            *p = PlayerState{};
        }
        p->busName = name;
        p->owner = owner;
        p->lastChange = system_time();
        p->positionReadAt = p->lastChange;
    }
    fetchAll(name);
    announce(had);
}

void MprisFollower::removePlayer(const std::string& name) {
    bool had;
    {
        std::lock_guard lock(mutex_);
        had = !players_.empty();
        std::erase_if(players_, [&](const PlayerState& p) { return p.busName == name; });
        // A read still marked as pending would keep fetchPosition() from asking again if the
        // player came back under this name.
        pendingPositions_.erase(name);
    }
    announce(had);
}

void MprisFollower::fetchAll(const std::string& name) {
    dbus::Message call =
        dbus::Message::methodCall(name, kMprisPath, kPropertiesInterface, "GetAll");
    dbus::Writer args;
    args.string(kMprisPlayer);
    call.setBody(args);
    // The reply holds the name and not a pointer, since the player may have left or players_ may
    // have moved by the time it comes; find() then decides whether there is still something to
    // update.
    callAsync(std::move(call), [this, name](const dbus::Message* reply) {
        if (!reply) {
            return;
        }
        bool refetch = false;
        bool sawPosition = false;
        {
            std::lock_guard lock(mutex_);
            if (PlayerState* p = find(name)) {
                dbus::Reader r = reply->reader();
                refetch = applyProperties(r, p, system_time(), &sawPosition);
            }
        }
        // A second call is made only when the status or the song bears on the position and the map
        // did not carry it. It waits until the lock is released, as fetchPosition() takes it.
        if (refetch && !sawPosition) {
            fetchPosition(name);
        }
    });
}

// Keeps at most one position read under way for each name: insert() reports false for a name
// already in the set, and the reply takes it out again, whether it is an answer or an error.
void MprisFollower::fetchPosition(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (!find(name) || !pendingPositions_.insert(name).second) {
            return;  // gone, or a read is under way
        }
    }
    dbus::Message call = dbus::Message::methodCall(name, kMprisPath, kPropertiesInterface, "Get");
    dbus::Writer args;
    args.string(kMprisPlayer);
    args.string("Position");
    call.setBody(args);
    callAsync(std::move(call), [this, name](const dbus::Message* reply) {
        double us = 0;
        // The empty reader only fills the place when there is no reply; the test of reply on the
        // next line keeps it from being read.
        dbus::Reader r = reply ? reply->reader() : dbus::Reader(nullptr, 0, "", false);
        bool got = reply && readNumber(r, &us);
        std::lock_guard lock(mutex_);
        pendingPositions_.erase(name);
        if (PlayerState* p = find(name)) {
            bigtime_t now = system_time();
            if (got) {
                p->positionUs = positionFromNumber(us);
            }
            // A player that cannot tell keeps running on the clock,
            // and is not asked again before the next period.
            else {
                // With 1000000 read 300000 microseconds ago at rate 1.0, a playing track is put at
                // 1300000 and counted on from now.
                p->positionUs = positionAt(*p, now);
            }
            p->positionReadAt = now;
        }
    });
}

void MprisFollower::onNameOwnerChanged(const dbus::Message& m) {
    std::string name, oldOwner, newOwner;
    dbus::Reader r = m.reader();
    if (!r.string(name) || !r.string(oldOwner) || !r.string(newOwner) || !isPlayerName(name)) {
        return;
    }
    // An empty new owner means the name was given up. Any other covers both a new player and a
    // name passed to another connection.
    if (!newOwner.empty()) {
        addPlayer(name, newOwner);
    } else {
        removePlayer(name);
    }
}

void MprisFollower::onPropertiesChanged(const dbus::Message& m) {
    std::string interface;
    if (m.sender.empty() || !m.reader().string(interface) || interface != kMprisPlayer) {
        return;
    }
    // The signal names the sender's unique name; every player name it owns
    // takes the change (the message is read again for each).
    std::vector<std::string> names;
    {
        // The names are copied out because the work below has to let go of the lock between
        // players, and fetchPosition() takes it again.
        std::lock_guard lock(mutex_);
        for (auto& p : players_) {
            if (p.owner == m.sender) {
                names.push_back(p.busName);
            }
        }
    }
    for (auto& name : names) {
        bool refetch = false;
        dbus::Reader r = m.reader();
        // Steps over the interface name, already checked above, so that the reader stands at the
        // property map.
        r.string(interface);
        {
            std::lock_guard lock(mutex_);
            if (PlayerState* p = find(name)) {
                refetch = applyProperties(r, p, system_time(), nullptr);
            }
        }
        std::vector<std::string> gone;
        // After the map comes the list of properties that changed without their values. GetAll
        // brings them all and decides for itself whether the position must be read, so refetch is
        // not needed then.
        bool invalidated = r.peekType() == "as" && r.strings(gone) && !gone.empty();
        if (invalidated) {
            fetchAll(name);
        } else if (refetch) {
            fetchPosition(name);
        }
    }
}

void MprisFollower::onSeeked(const dbus::Message& m) {
    int64_t us = 0;
    if (m.sender.empty() || !m.reader().int64(us)) {
        return;
    }
    std::lock_guard lock(mutex_);
    bigtime_t now = system_time();
    for (auto& p : players_) {
        if (p.owner == m.sender) {
            // A jump to before the start counts as 0. The time is set along with the position, as
            // positionAt() counts on from that pair.
            p.positionUs = std::max<int64>(us, 0);
            p.positionReadAt = now;
            p.lastChange = now;
        }
    }
}

bool MprisFollower::hasPlayers() const {
    std::lock_guard lock(mutex_);
    return !players_.empty();
}

std::string MprisFollower::followed() const {
    std::lock_guard lock(mutex_);
    int i = choosePlayer(players_);
    return i < 0 ? std::string() : players_[size_t(i)].busName;
}

// Answers at once from what is known, with the position run on by the clock; a read queued here
// only serves later records.
FrontEndInfo MprisFollower::record() {
    std::lock_guard lock(mutex_);
    int i = choosePlayer(players_);
    if (i < 0) {
        return FrontEndInfo{};
    }
    const PlayerState& p = players_[size_t(i)];
    bigtime_t now = system_time();
    // Only a playing track moves, so a paused or stopped one is not asked. Two records in quick
    // succession may both queue a read before the loop wakes; fetchPosition() drops the second
    // while the first is pending.
    if (p.status == PlaybackStatus::Playing && now - p.positionReadAt > kPositionMaxAge &&
        !pendingPositions_.count(p.busName)) {
        std::string name = p.busName;
        // Not posted through post(): that takes the lock held here.
        tasks_.push_back([this, name] { fetchPosition(name); });
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
    }
    return buildRecord(p, now);
}

void MprisFollower::perform(const BridgeCommand& command) {
    if (command.kind == CommandKind::None) {
        return;
    }
    std::string name = followed();
    if (name.empty()) {
        return;
    }
    // The player is chosen now, not when the task runs, so the command reaches the one followed
    // when it was asked for. Sending is left to the loop's thread, which is the one that works
    // with bus_.
    post([this, name, command] { sendCommand(*bus_, name, command); });
}

}  // namespace tezu::bridge
