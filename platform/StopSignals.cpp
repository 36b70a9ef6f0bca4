#include "platform/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tezu::kit {

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void signalEvent(int fd) {
    uint64 one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Waits for a signal or the end of main; true for a signal. `timeoutMs` -1 waits for ever.
bool nextSignal(int signals, int done, int timeoutMs, bool* timedOut) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {done, POLLIN, 0}};
    *timedOut = false;
    while (true) {
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            *timedOut = true;
            return false;
        }
        if (n < 0 || (fds[1].revents & POLLIN)) {
            return false;
        }
        signalfd_siginfo info{};
        [[maybe_unused]] ssize_t got = ::read(signals, &info, sizeof info);
        return true;
    }
}

// A program run under a debugger or a memory checker is many times slower
// on its way out: TEZU_STOP_GRACE_MS gives it the time it needs.
bigtime_t graceFor(const std::string& program, bigtime_t grace) {
    const char* text = std::getenv("TEZU_STOP_GRACE_MS");
    if (!text || !*text) {
        return grace;
    }
    char* end = nullptr;
    errno = 0;
    long long ms = std::strtoll(text, &end, 10);
    constexpr long long kHour = 3600000;
    if (errno != 0 || *end != '\0' || ms <= 0 || ms > kHour) {
        std::fprintf(stderr,
                     "%s: TEZU_STOP_GRACE_MS=%s is not a number of milliseconds from 1 to %lld; "
                     "the stop's grace time stays %.1f s\n",
                     program.c_str(), text, kHour, double(grace) / 1e6);
        return grace;
    }
    return bigtime_t(ms) * 1000;
}

}  // namespace

StopSignals::StopSignals(std::string program, bigtime_t grace)
    : program_(std::move(program)), grace_(graceFor(program_, grace)) {
    sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    stopEvent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    doneEvent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_ || !stopEvent_ || !doneEvent_) {
        std::fprintf(stderr, "%s: cannot watch for stop signals: %s\n", program_.c_str(),
                     std::strerror(errno));
        return;
    }
    watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    if (watcher_.joinable()) {
        signalEvent(doneEvent_.get());
        watcher_.join();
    }
}

void StopSignals::onStop(std::function<void()> action) {
    std::lock_guard lock(actionLock_);
    action_ = std::move(action);
    if (requested_.load() && action_) {
        action_();
    }
}

void StopSignals::request() {
    // Through the signal, so the watcher's grace time applies to it too.
    ::kill(::getpid(), SIGTERM);
}

void StopSignals::stop() {
    {
        // The flag and the action under onStop's lock: an action set as the
        // stop comes runs once, here or there, and once onStop(nullptr) has
        // returned it never runs again, so what it points to may go.
        std::lock_guard lock(actionLock_);
        requested_.store(true);
        if (action_) {
            action_();
        }
    }
    // Last, so that a wait the descriptor wakes finds the stop's action done.
    signalEvent(stopEvent_.get());
}

void StopSignals::watch() {
    bool timedOut = false;
    if (!nextSignal(signals_.get(), doneEvent_.get(), -1, &timedOut)) {
        return;  // main ended without a signal
    }
    // From the request: an action that takes its time counts too.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(grace_);
    stop();
    // More signals change nothing (a kill of the process group and of the
    // process itself send two); only the end of main or the deadline counts.
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int waitMs = int(std::max<long long>(left.count(), 0));
        if (!nextSignal(signals_.get(), doneEvent_.get(), waitMs, &timedOut)) {
            break;
        }
    }
    if (!timedOut) {
        return;  // ended in order
    }
    std::fprintf(stderr, "%s: did not end within %.1f s of the stop request; ending now\n",
                 program_.c_str(), double(grace_) / 1e6);
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace tezu::kit
