#include "platform/Bus.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/Message.h"
#include "platform/Port.h"

namespace tezu::kit {

std::string busNameForSignature(const std::string& signature) {
    if (signature.empty()) {
        return {};
    }
    std::string name = "org.tezu.app.";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : signature) {
        c = static_cast<unsigned char>(std::tolower(c));
        // Letters and digits pass; the element cannot start with a digit,
        // but it always starts after "app." with the signature's first
        // byte, so a leading digit is escaped too.
        bool first = name.size() == 13;
        if (std::isalpha(c) || (std::isdigit(c) && !first)) {
            name += char(c);
        } else {
            name += '_';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return name.size() <= 255 ? name : std::string();
}

std::string noSessionBusMessage(const std::string& program, const char* address,
                                bool runtimeBusExists, const std::string& why) {
    constexpr const char* kWhatToDo = "run it inside a desktop session or under dbus-run-session";
    if ((address == nullptr || *address == 0) && !runtimeBusExists) {
        return program +
               ": no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus "
               "does not exist; " +
               kWhatToDo;
    }
    std::string where = address && *address ? std::string("DBUS_SESSION_BUS_ADDRESS=") + address
                                            : std::string("$XDG_RUNTIME_DIR/bus");
    return program + ": no session bus at " + where + " (" + why + "); " + kWhatToDo;
}

std::string noSessionBusMessage(const std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool runtimeBus = false;
    if (runtime && *runtime) {
        struct stat st {};
        runtimeBus = stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
    }
    return noSessionBusMessage(program_invocation_short_name, std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                               runtimeBus, why);
}

namespace {

constexpr const char* kErrorWouldBlock = "org.tezu.Kit1.Error.WouldBlock";
constexpr const char* kErrorNoHandler = "org.tezu.Kit1.Error.NoHandler";
constexpr const char* kErrorBadMessage = "org.tezu.Kit1.Error.BadMessage";
// How long a remote send keeps trying a full queue, even when the caller
// would wait without a limit: a stuck peer must not freeze a looper.
constexpr bigtime_t kMaxRemoteWait = 5000000;
// The least a remote send waits for the receiver to say it took the
// message, whatever the caller's time-out: a round trip on a busy bus.
constexpr bigtime_t kMinAnswerWait = 50000;

thread_local bool onBusThreadFlag = false;

status_t statusFromError(const sd_bus_error* error) {
    if (!error || !error->name) {
        return B_ERROR;
    }
    std::string name = error->name;
    if (name == kErrorWouldBlock) {
        return B_WOULD_BLOCK;
    }
    if (name == kErrorNoHandler || name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod") {
        return B_BAD_HANDLER;
    }
    if (name == kErrorBadMessage || name == "org.freedesktop.DBus.Error.InvalidArgs") {
        return B_BAD_DATA;
    }
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return B_BAD_PORT_ID;
    }
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout") {
        return B_TIMED_OUT;
    }
    return B_ERROR;
}

int onDeliver(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* bus = static_cast<Bus*>(userdata);
    uint64_t token = 0;
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read(m, "t", &token) < 0 || sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
        return sd_bus_error_set(error, kErrorBadMessage, "expected a token and a flattened message");
    }
    auto message = std::make_unique<BMessage>();
    status_t s = size ? message->Unflatten(static_cast<const uint8*>(data), size, bus->uniqueName()) : B_BAD_DATA;
    if (s != B_OK) {
        return sd_bus_error_setf(error, kErrorBadMessage, "malformed message: %s", strstatus(s));
    }
    message->setDelivered();
    s = deliverLocal(token, std::move(message), 0);
    if (s == B_WOULD_BLOCK || s == B_TIMED_OUT) {
        return sd_bus_error_set(error, kErrorWouldBlock, "the receiver's queue is full");
    }
    if (s != B_OK) {
        return sd_bus_error_set(error, kErrorNoHandler, "no such handler");
    }
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kKitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Deliver", "tay", "", onDeliver, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    status_t status = B_OK;
};

int onDeliverReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<std::shared_ptr<Pending>*>(userdata);
    status_t s = B_OK;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        s = statusFromError(sd_bus_message_get_error(reply));
    }
    {
        std::lock_guard lock((*pending)->mutex);
        (*pending)->done = true;
        (*pending)->status = s;
        (*pending)->changed.notify_all();
    }
    delete pending;
    return 0;
}

}  // namespace

struct Bus::Impl {
    sd_bus* bus = nullptr;
    sd_bus_slot* vtableSlot = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::thread::id threadId;
    std::mutex tasksLock;
    std::vector<std::function<void(sd_bus*)>> tasks;
    std::atomic<bool> stop{false};
    std::function<void()> onLost;  // under tasksLock

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void post(std::function<void(sd_bus*)> task) {
        {
            std::lock_guard lock(tasksLock);
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void loop() {
        onBusThreadFlag = true;
        bool lost = false;
        while (!stop) {
            std::vector<std::function<void(sd_bus*)>> now;
            {
                std::lock_guard lock(tasksLock);
                now.swap(tasks);
            }
            // After the connection is lost the work still runs: every sd-bus
            // call fails at once, so nobody waits for the bus thread forever.
            for (auto& t : now) {
                t(bus);
            }
            int timeout = -1;
            if (!lost) {
                int r;
                do {
                    r = sd_bus_process(bus, nullptr);
                } while (r > 0);
                if (r < 0) {
                    std::fprintf(stderr, "tezu: session bus connection lost: %s\n", std::strerror(-r));
                    lost = true;
                    {
                        // Under the lock, so that setLostHandler(nullptr)
                        // returns only once a running handler is done.
                        std::lock_guard lock(tasksLock);
                        if (onLost) {
                            onLost();
                        }
                    }
                    continue;
                }
                uint64_t until = 0;
                if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
                    timespec ts{};
                    clock_gettime(CLOCK_MONOTONIC, &ts);
                    uint64_t nowUs = uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
                    timeout = until > nowUs ? int((until - nowUs + 999) / 1000) : 0;
                }
            }
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {lost ? -1 : sd_bus_get_fd(bus), short(lost ? 0 : sd_bus_get_events(bus)), 0}};
            poll(fds, 2, timeout);
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
            }
        }
    }
};

Bus* Bus::get() {
    static std::once_flag once;
    static Bus* instance = nullptr;  // kept until the process ends
    std::call_once(once, [] {
        auto* b = new Bus;
        if (b->start()) {
            instance = b;
        } else {
            delete b;
        }
    });
    return instance;
}

bool Bus::start() {
    impl_ = std::make_unique<Impl>();
    int r = sd_bus_open_user(&impl_->bus);
    if (r < 0) {
        std::fprintf(stderr, "%s\n", noSessionBusMessage(std::strerror(-r)).c_str());
        impl_->bus = nullptr;
        return false;
    }
    const char* unique = nullptr;
    r = sd_bus_get_unique_name(impl_->bus, &unique);
    if (r < 0 || !unique) {
        std::fprintf(stderr, "%s\n", noSessionBusMessage(std::strerror(-r)).c_str());
        return false;
    }
    uniqueName_ = unique;
    r = sd_bus_add_object_vtable(impl_->bus, &impl_->vtableSlot, kKitObjectPath, kKitInterface, kKitVtable, this);
    if (r < 0) {
        std::fprintf(stderr, "tezu: cannot export the message object (%s)\n", std::strerror(-r));
        return false;
    }
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] { impl->loop(); });
    impl_->threadId = impl_->thread.get_id();
    impl_->thread.detach();  // runs as long as the process
    return true;
}

Bus::~Bus() {
    if (impl_ && impl_->bus) {
        sd_bus_flush_close_unref(impl_->bus);
    }
}

bool Bus::onBusThread() const { return onBusThreadFlag; }

void Bus::setLostHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->tasksLock);
    impl_->onLost = std::move(handler);
}

void Bus::run(const std::function<void(sd_bus*)>& work) {
    if (onBusThread()) {
        work(impl_->bus);
        return;
    }
    auto pending = std::make_shared<Pending>();
    impl_->post([&work, pending](sd_bus* bus) {
        work(bus);
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->changed.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->changed.wait(lock, [&] { return pending->done; });
}

status_t Bus::deliver(const std::string& destination, uint64 token, const std::vector<uint8>& flat,
                      bigtime_t timeout) {
    bigtime_t wait = std::min(timeout, kMaxRemoteWait);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::microseconds(std::max<bigtime_t>(wait, 0));
    // A receiver that does not answer at all (a stopped or hung program)
    // holds the sender no longer than its time-out either.
    auto answerDeadline = std::max(deadline, start + std::chrono::microseconds(kMinAnswerWait));
    bigtime_t backoff = 500;
    while (true) {
        auto pending = std::make_shared<Pending>();
        bool wantReply = !onBusThread();
        auto task = [=, &flat](sd_bus* bus) {
            sd_bus_message* m = nullptr;
            int r = sd_bus_message_new_method_call(bus, &m, destination.c_str(), kKitObjectPath, kKitInterface,
                                                   "Deliver");
            if (r >= 0) {
                r = sd_bus_message_append(m, "t", uint64_t(token));
            }
            if (r >= 0) {
                r = sd_bus_message_append_array(m, 'y', flat.data(), flat.size());
            }
            if (r >= 0 && wantReply) {
                auto* holder = new std::shared_ptr<Pending>(pending);
                r = sd_bus_call_async(bus, nullptr, m, onDeliverReply, holder, 5000000);
                if (r < 0) {
                    delete holder;
                }
            } else if (r >= 0) {
                sd_bus_message_set_expect_reply(m, 0);
                r = sd_bus_send(bus, m, nullptr);
            }
            sd_bus_message_unref(m);
            if (r < 0 || !wantReply) {
                std::lock_guard lock(pending->mutex);
                pending->done = true;
                pending->status = r < 0 ? B_FROM_ERRNO(-r) : B_OK;
                pending->changed.notify_all();
            }
        };
        if (!wantReply) {
            task(impl_->bus);  // the bus thread cannot wait for itself
            return B_OK;
        }
        impl_->post(task);
        status_t s;
        {
            std::unique_lock lock(pending->mutex);
            if (!pending->changed.wait_until(lock, answerDeadline, [&] { return pending->done; })) {
                // The call stays out; its late answer finds `pending` still
                // alive and changes nothing.
                return B_TIMED_OUT;
            }
            s = pending->status;
        }
        if (s != B_WOULD_BLOCK || wait <= 0 || std::chrono::steady_clock::now() >= deadline) {
            return s == B_WOULD_BLOCK && wait > 0 ? B_TIMED_OUT : s;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(backoff));
        backoff = std::min<bigtime_t>(backoff * 2, 20000);
    }
}

status_t Bus::requestName(const std::string& name) {
    int r = 0;
    run([&](sd_bus* bus) { r = sd_bus_request_name(bus, name.c_str(), 0); });
    if (r == -EEXIST) {
        return B_ALREADY_RUNNING;
    }
    return r < 0 ? B_FROM_ERRNO(-r) : B_OK;
}

void Bus::releaseName(const std::string& name) {
    run([&](sd_bus* bus) { sd_bus_release_name(bus, name.c_str()); });
}

bool Bus::nameHasOwner(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    if (name == uniqueName_) {
        return true;
    }
    int has = 0;
    run([&](sd_bus* bus) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", name.c_str()) >= 0) {
            sd_bus_message_read(reply, "b", &has);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    });
    return has != 0;
}

}  // namespace tezu::kit
