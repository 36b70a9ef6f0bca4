#include "bridge/MprisFollower.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>

#include "bridge/MprisCall.h"
#include "bridge/MprisProperties.h"
#include "platform/OS.h"

namespace tezu::bridge {

struct MprisFollower::Call {
    std::function<void(sd_bus_message*)> onReply;
};

MprisFollower::MprisFollower() = default;

MprisFollower::~MprisFollower() {
    if (bus_) {
        sd_bus_flush_close_unref(bus_);
    }
    if (event_) {
        sd_event_unref(event_);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

bool MprisFollower::open(std::string* error) {
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        *error = std::strerror(-r);
        return false;
    }
    if ((r = sd_event_new(&event_)) < 0 ||
        (r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL)) < 0) {
        *error = std::string("cannot run an event loop: ") + std::strerror(-r);
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || sd_event_add_io(event_, nullptr, wakeFd_, EPOLLIN, onWake, this) < 0) {
        *error = std::string("cannot make a wake-up descriptor: ") + std::strerror(errno);
        return false;
    }
    // The caller has blocked these signals in every thread; the loop takes them.
    sd_event_add_signal(event_, nullptr, SIGINT, onSignal, this);
    sd_event_add_signal(event_, nullptr, SIGTERM, onSignal, this);
    const struct {
        const char* rule;
        sd_bus_message_handler_t handler;
    } subscriptions[] = {
        {"type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0namespace='org.mpris."
         "MediaPlayer2'",
         onNameOwnerChanged},
        {"type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus.Properties',"
         "member='PropertiesChanged',arg0='org.mpris.MediaPlayer2.Player'",
         onPropertiesChanged},
        {"type='signal',path='/org/mpris/"
         "MediaPlayer2',interface='org.mpris.MediaPlayer2.Player',member='Seeked'",
         onSeeked},
    };
    for (const auto& subscription : subscriptions) {
        r = sd_bus_add_match(bus_, nullptr, subscription.rule, subscription.handler, this);
        if (r < 0) {
            *error = std::string("cannot subscribe to player signals: ") + std::strerror(-r);
            return false;
        }
    }
    return true;
}

int MprisFollower::run() {
    listPlayers();
    // The loop ends at a signal, or when the bus goes away.
    sd_bus_set_exit_on_disconnect(bus_, 1);
    sd_event_loop(event_);
    return stoppedBySignal_ ? 0 : 1;
}

int MprisFollower::onSignal(sd_event_source* source, const struct signalfd_siginfo*, void* self) {
    static_cast<MprisFollower*>(self)->stoppedBySignal_ = true;
    sd_event_exit(sd_event_source_get_event(source), 0);
    return 0;
}

void MprisFollower::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

int MprisFollower::onWake(sd_event_source*, int fd, uint32_t, void* self) {
    auto* f = static_cast<MprisFollower*>(self);
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
    std::vector<std::function<void()>> now;
    {
        std::lock_guard lock(f->mutex_);
        now.swap(f->tasks_);
    }
    for (auto& task : now) {
        task();
    }
    return 0;
}

void MprisFollower::callAsync(sd_bus_message* call, std::function<void(sd_bus_message*)> onReply) {
    auto* c = new Call{std::move(onReply)};
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(
        bus_, &slot, call,
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
            auto* call = static_cast<Call*>(userdata);
            if (!sd_bus_message_is_method_error(reply, nullptr)) {
                call->onReply(reply);
            } else {
                call->onReply(nullptr);
            }
            return 0;
        },
        c, 0);
    if (r < 0) {
        delete c;
        return;
    }
    // The slot frees itself once the reply is in, and the call with it.
    sd_bus_slot_set_destroy_callback(slot,
                                     [](void* userdata) { delete static_cast<Call*>(userdata); });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
}

std::string MprisFollower::ownerOf(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    const char* unique = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                           name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &unique) >= 0 && unique) {
        owner = unique;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

void MprisFollower::listPlayers() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", &error, &reply, "") >= 0) {
        char** names = nullptr;
        if (sd_bus_message_read_strv(reply, &names) >= 0) {
            for (char** p = names; p && *p; ++p) {
                if (isPlayerName(*p)) {
                    // The owner is needed to know its signals from the start.
                    addPlayer(*p, ownerOf(*p));
                }
                free(*p);
            }
            free(names);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

PlayerState* MprisFollower::find(const std::string& name) {
    for (auto& p : players_) {
        if (p.busName == name) {
            return &p;
        }
    }
    return nullptr;
}

void MprisFollower::announce(bool hadPlayers) {
    bool has = hasPlayers();
    if (has != hadPlayers && onPlayersChanged) {
        onPlayersChanged(has);
    }
}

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
        pendingPositions_.erase(name);
    }
    announce(had);
}

void MprisFollower::fetchAll(const std::string& name) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, name.c_str(), kMprisPath, kPropertiesInterface,
                                       "GetAll") >= 0 &&
        sd_bus_message_append(call, "s", kMprisPlayer) >= 0) {
        callAsync(call, [this, name](sd_bus_message* reply) {
            if (!reply) {
                return;
            }
            bool refetch = false;
            bool sawPosition = false;
            {
                std::lock_guard lock(mutex_);
                if (PlayerState* p = find(name)) {
                    refetch = applyProperties(reply, p, system_time(), &sawPosition);
                }
            }
            if (refetch && !sawPosition) {
                fetchPosition(name);
            }
        });
    }
    sd_bus_message_unref(call);
}

void MprisFollower::fetchPosition(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (!find(name) || !pendingPositions_.insert(name).second) {
            return;  // gone, or a read is under way
        }
    }
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, name.c_str(), kMprisPath, kPropertiesInterface,
                                       "Get") >= 0 &&
        sd_bus_message_append(call, "ss", kMprisPlayer, "Position") >= 0) {
        callAsync(call, [this, name](sd_bus_message* reply) {
            double us = 0;
            bool got = reply && readNumber(reply, &us);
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
                    p->positionUs = positionAt(*p, now);
                }
                p->positionReadAt = now;
            }
        });
    } else {
        std::lock_guard lock(mutex_);
        pendingPositions_.erase(name);
    }
    sd_bus_message_unref(call);
}

int MprisFollower::onNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<MprisFollower*>(self);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name) {
        return 0;
    }
    if (!isPlayerName(name)) {
        return 0;
    }
    if (newOwner && *newOwner) {
        f->addPlayer(name, newOwner);
    } else {
        f->removePlayer(name);
    }
    return 0;
}

int MprisFollower::onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<MprisFollower*>(self);
    const char* sender = sd_bus_message_get_sender(m);
    const char* interface = nullptr;
    if (!sender || sd_bus_message_read(m, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kMprisPlayer) != 0) {
        return 0;
    }
    // The signal names the sender's unique name; every player name it owns
    // takes the change (the message is read again for each).
    std::vector<std::string> names;
    {
        std::lock_guard lock(f->mutex_);
        for (auto& p : f->players_) {
            if (p.owner == sender) {
                names.push_back(p.busName);
            }
        }
    }
    for (auto& name : names) {
        bool refetch = false;
        bool invalidated = false;
        sd_bus_message_rewind(m, 1);
        sd_bus_message_skip(m, "s");
        {
            std::lock_guard lock(f->mutex_);
            if (PlayerState* p = f->find(name)) {
                refetch = applyProperties(m, p, system_time(), nullptr);
            }
        }
        char** gone = nullptr;
        if (sd_bus_message_read_strv(m, &gone) >= 0 && gone) {
            invalidated = gone[0] != nullptr;
            for (char** p = gone; *p; ++p) {
                free(*p);
            }
            free(gone);
        }
        if (invalidated) {
            f->fetchAll(name);
        } else if (refetch) {
            f->fetchPosition(name);
        }
    }
    return 0;
}

int MprisFollower::onSeeked(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<MprisFollower*>(self);
    const char* sender = sd_bus_message_get_sender(m);
    int64_t us = 0;
    if (!sender || sd_bus_message_read(m, "x", &us) < 0) {
        return 0;
    }
    std::lock_guard lock(f->mutex_);
    bigtime_t now = system_time();
    for (auto& p : f->players_) {
        if (p.owner == sender) {
            p.positionUs = std::max<int64>(us, 0);
            p.positionReadAt = now;
            p.lastChange = now;
        }
    }
    return 0;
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

FrontEndInfo MprisFollower::record() {
    std::lock_guard lock(mutex_);
    int i = choosePlayer(players_);
    if (i < 0) {
        return FrontEndInfo{};
    }
    const PlayerState& p = players_[size_t(i)];
    bigtime_t now = system_time();
    if (p.status == PlaybackStatus::Playing && now - p.positionReadAt > kPositionMaxAge &&
        !pendingPositions_.count(p.busName)) {
        std::string name = p.busName;
        // Not posted through post(): that takes the lock held here.
        tasks_.push_back([this, name] { fetchPosition(name); });
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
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
    post([this, name, command] { sendCommand(bus_, name, command); });
}

}  // namespace tezu::bridge
