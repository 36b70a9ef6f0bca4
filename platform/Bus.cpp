/*
 * Connects the process to the session bus and carries messages between programs over it. The first
 * Bus::get() opens the connection, registers the object that takes incoming Deliver calls and
 * starts a detached thread running Impl::loop(). From then on other threads queue closures in
 * `tasks` under `tasksLock`, wake the loop through an eventfd and wait on a shared Pending until
 * it is finished. Code already on the bus thread, told by a thread_local flag, uses the connection
 * directly, because waiting there would stop the loop that has to end the wait.
 */
#include "platform/Bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/DBusConnection.h"
#include "platform/Message.h"
#include "platform/Port.h"

namespace tezu::kit {

// An underscore is escaped too (as "_5F"), so two signatures get the same name only when they
// differ in nothing but letter case. "application/x-vnd.Foo" gives
// "org.tezu.app.application_2Fx_2Dvnd_2Efoo", and "3d" gives "org.tezu.app._33d".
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
            // `c` is unsigned, so both indexes stay within 0 to 15 for bytes from 0x80 up as well.
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    // D-Bus allows names of at most 255 bytes. The prefix takes 13, which leaves 242, and each
    // escaped byte uses three of them.
    return name.size() <= 255 ? name : std::string();
}

std::string noSessionBusMessage(const std::string& program, const char* address,
                                bool runtimeBusExists, const std::string& why) {
    constexpr const char* kWhatToDo = "run it inside a desktop session or under dbus-run-session";
    // An empty address counts as unset. When it is unset but the runtime socket exists, the
    // message goes on to name that socket and the connection's own error instead.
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
    // A null pointer must not reach std::string, and an empty value would make the test look at
    // "/bus" in the root directory.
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
// How long the bus has to answer a Deliver before the call counts as lost.
constexpr bigtime_t kDeliverCallTimeout = 5000000;
// RequestName's flag and answers.
constexpr uint32 kDoNotQueue = 4;
constexpr uint32 kPrimaryOwner = 1;
constexpr uint32 kExists = 3;

// Set by loop() on its own thread; in every other thread the flag keeps its initial false.
thread_local bool onBusThreadFlag = false;

// Turns the receiver's or the daemon's error name back into a status. B_WOULD_BLOCK matters most:
// it is the one result on which deliver() tries again. Names not listed here become a plain
// B_ERROR.
status_t statusFromError(const std::string& name) {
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
    if (name == "org.freedesktop.DBus.Error.Disconnected") {
        return B_FROM_ERRNO(ENOTCONN);
    }
    return B_ERROR;
}

// A Deliver call: takes the message into the handler's queue, or says why not.
bool onKitCall(dbus::Connection& connection, const std::string& uniqueName,
               const dbus::Message& call) {
    // D-Bus lets a caller leave out the interface, so an empty one is accepted. False means the
    // call was not handled here and got no reply; each path that returns true has sent one.
    if (call.member != "Deliver" || (!call.interface.empty() && call.interface != kKitInterface)) {
        return false;
    }
    uint64_t token = 0;
    const uint8* data = nullptr;
    size_t size = 0;
    dbus::Reader r = call.reader();
    if (call.signature != "tay" || !r.uint64(token) || !r.bytes(data, size)) {
        connection.replyError(call, "org.freedesktop.DBus.Error.InvalidArgs",
                              "Invalid arguments '" + call.signature + "' to call " +
                                  kKitInterface + ".Deliver(), expecting 'tay'.");
        return true;
    }
    auto message = std::make_unique<BMessage>();
    // An empty byte array is refused without trying to unflatten it.
    status_t s = size ? message->Unflatten(data, size, uniqueName) : B_BAD_DATA;
    if (s != B_OK) {
        connection.replyError(call, kErrorBadMessage,
                              std::string("malformed message: ") + strstatus(s));
        return true;
    }
    message->setDelivered();
    // The time-out is 0 because this runs on the bus thread: waiting for room in one full queue
    // would hold up all other bus traffic. The waiting is left to the sender, which repeats the
    // call from deliver().
    s = deliverLocal(token, std::move(message), 0);
    if (s == B_WOULD_BLOCK || s == B_TIMED_OUT) {
        connection.replyError(call, kErrorWouldBlock, "the receiver's queue is full");
    } else if (s != B_OK) {
        connection.replyError(call, kErrorNoHandler, "no such handler");
    } else {
        connection.reply(call);
    }
    return true;
}

// The result of one piece of work, shared by the waiting thread and the bus thread. It is held by
// shared_ptr on both sides, so whichever lets go last frees it, even when the waiter has given up
// first.
struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    status_t status = B_OK;

    void finish(status_t s) {
        std::lock_guard lock(mutex);
        done = true;
        status = s;
        changed.notify_all();
    }
};

}  // namespace

struct Bus::Impl {
    std::unique_ptr<dbus::Connection> connection;
    int wakeFd = -1;
    std::mutex tasksLock;
    std::vector<std::function<void()>> tasks;
    std::function<void()> onLost;  // under tasksLock

    // An eventfd adds up what is written, so several wakes before the loop reads it become one
    // wake-up. That is enough, because the loop takes the whole task list at once.
    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // The task goes into the list before the wake, so the loop finds it when it comes round. If it
    // arrives just after the loop emptied the list, the eventfd is already readable and poll()
    // returns at once.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(tasksLock);
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void loop() {
        onBusThreadFlag = true;
        bool lost = false;
        while (true) {
            std::vector<std::function<void()>> now;
            {
                std::lock_guard lock(tasksLock);
                // Swapping the list out lets the tasks run without the lock, in the order they
                // were posted, while other threads go on posting.
                now.swap(tasks);
            }
            // After the connection is lost the work still runs: every call
            // fails at once, so nobody waits for the bus thread forever.
            for (auto& t : now) {
                t();
            }
            int timeout = -1;
            if (!lost) {
                if (!connection->process()) {
                    std::fprintf(stderr, "%s: session bus connection lost: %s\n",
                                 program_invocation_short_name, connection->why().c_str());
                    lost = true;
                    {
                        // Under the lock, so that setLostHandler(nullptr)
                        // returns only once a running handler is done.
                        std::lock_guard lock(tasksLock);
                        // The mutex is held and is not recursive, so the handler must not call
                        // setLostHandler() itself. `lost` is set by now, so this branch is not
                        // entered a second time.
                        if (onLost) {
                            onLost();
                        }
                    }
                    continue;
                }
                timeout = connection->timeoutMs();
            }
            // poll() ignores a negative descriptor, so after the loss the thread sleeps until a
            // task wakes it instead of spinning on a dead socket.
            pollfd fds[2] = {
                {wakeFd, POLLIN, 0},
                {lost ? -1 : connection->fd(), short(lost ? 0 : connection->events()), 0}};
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
    // A failed start is not tried again: later calls return null without a second message.
    // Deleting the object is possible then because start() fails before it creates the thread.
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
    std::string why;
    impl_->connection = dbus::Connection::openSession(&why);
    if (!impl_->connection) {
        std::fprintf(stderr, "%s\n", noSessionBusMessage(why).c_str());
        return false;
    }
    uniqueName_ = impl_->connection->uniqueName();
    dbus::Connection* connection = impl_->connection.get();
    std::string unique = uniqueName_;
    // The object is registered before the thread exists, since afterwards the connection belongs
    // to that thread. The raw pointer stays valid because a Bus that started is not destroyed.
    connection->addObject(kKitObjectPath, [connection, unique](const dbus::Message& call) {
        return onKitCall(*connection, unique, call);
    });
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Impl* impl = impl_.get();
    std::thread([impl] { impl->loop(); }).detach();  // runs as long as the process
    return true;
}

// Defined here, where Impl is a complete type, as the unique_ptr to it requires.
Bus::~Bus() = default;

bool Bus::onBusThread() const { return onBusThreadFlag; }

void Bus::setLostHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->tasksLock);
    impl_->onLost = std::move(handler);
}

void Bus::run(const std::function<void(dbus::Connection&)>& work) {
    if (onBusThread()) {
        work(*impl_->connection);
        return;
    }
    auto pending = std::make_shared<Pending>();
    // `work` can be captured by reference because run() does not return before it has finished.
    // `pending` is captured by value, so its mutex outlives a waiter that wakes and leaves while
    // finish() is still unlocking.
    impl_->post([&work, pending, this] {
        work(*impl_->connection);
        pending->finish(B_OK);
    });
    std::unique_lock lock(pending->mutex);
    pending->changed.wait(lock, [&] { return pending->done; });
}

// Sends the call and repeats it while the receiver's queue is full. `deadline` limits the repeats
// and `answerDeadline` the wait for an answer: a time-out of 0 gives one try with 50 ms to answer,
// 2 s gives 2 s for both, and an unlimited one is cut to 5 s. B_TIMED_OUT does not tell whether
// the receiver took the message.
status_t Bus::deliver(const std::string& destination, uint64 token, const std::vector<uint8>& flat,
                      bigtime_t timeout) {
    bigtime_t wait = std::min(timeout, kMaxRemoteWait);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::microseconds(std::max<bigtime_t>(wait, 0));
    // A receiver that does not answer at all (a stopped or hung program)
    // holds the sender no longer than its time-out either.
    auto answerDeadline = std::max(deadline, start + std::chrono::microseconds(kMinAnswerWait));
    bigtime_t backoff = 500;
    dbus::Message call =
        dbus::Message::methodCall(destination, kKitObjectPath, kKitInterface, "Deliver");
    dbus::Writer body;
    body.uint64(token);
    body.bytes(flat.data(), flat.size());
    if (!call.setBody(body)) {
        return B_BAD_VALUE;
    }
    while (true) {
        auto pending = std::make_shared<Pending>();
        if (onBusThread()) {
            // The bus thread cannot wait for itself: the message goes out
            // without an answer.
            uint32 sent = impl_->connection->send(call);
            return sent ? B_OK : B_FROM_ERRNO(ENOTCONN);
        }
        // The call is copied into the task, because this function may time out and return before
        // the bus thread gets to it.
        impl_->post([this, call, pending] {
            uint32 serial = impl_->connection->call(
                call,
                [pending](const dbus::Message& reply) {
                    pending->finish(reply.type == dbus::MessageType::error
                                        ? statusFromError(reply.errorName)
                                        : B_OK);
                },
                kDeliverCallTimeout);
            // Serial 0 means the call did not go out, so no reply will come to finish `pending`.
            if (serial == 0) {
                pending->finish(B_FROM_ERRNO(ENOTCONN));
            }
        });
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
        // A caller that did not want to wait sees B_WOULD_BLOCK as it is; one whose time ran out
        // on a full queue gets B_TIMED_OUT.
        if (s != B_WOULD_BLOCK || wait <= 0 || std::chrono::steady_clock::now() >= deadline) {
            return s == B_WOULD_BLOCK && wait > 0 ? B_TIMED_OUT : s;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(backoff));
        // The pauses grow from 0.5 ms through 1, 2, 4, 8 and 16 ms and then stay at 20 ms, so a
        // short jam clears quickly and a long one does not flood the bus.
        backoff = std::min<bigtime_t>(backoff * 2, 20000);
    }
}

status_t Bus::requestName(const std::string& name) {
    std::optional<uint32> answer;
    // With kDoNotQueue the bus refuses a taken name at once instead of putting this connection in
    // line for it. An empty `answer` afterwards means the request itself failed.
    run([&](dbus::Connection& c) { answer = c.requestName(name, kDoNotQueue); });
    if (!answer) {
        return impl_->connection->connected() ? B_ERROR : B_FROM_ERRNO(ENOTCONN);
    }
    if (*answer == kExists) {
        return B_ALREADY_RUNNING;
    }
    // The answer left over is that this connection owns the name already, reported as EALREADY and
    // not as B_OK.
    return *answer == kPrimaryOwner ? B_OK : B_FROM_ERRNO(EALREADY);
}

void Bus::releaseName(const std::string& name) {
    run([&](dbus::Connection& c) { c.releaseName(name); });
}

bool Bus::nameHasOwner(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    // The process's own unique name needs no round trip to the daemon.
    if (name == uniqueName_) {
        return true;
    }
    bool has = false;
    run([&](dbus::Connection& c) { has = c.nameHasOwner(name); });
    return has;
}

}  // namespace tezu::kit
