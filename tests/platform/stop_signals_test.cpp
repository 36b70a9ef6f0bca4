// StopSignals in a child process of its own (it changes the signal mask of
// the process): a stop runs the action and makes fd() readable; a program
// that ends in order exits as it chooses, a held one is ended at the grace
// time (the environment may lengthen it) with a line on standard error, and
// more signals change neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/StopSignals.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Ended {
    int code = -1;  // exit code, or -signal
    long ms = 0;    // from the first signal to the end
    std::string err{};
};

// Runs `child` in a forked process with its standard error in a pipe; sends
// `signals` SIGTERMs once the child says it is ready; waits at most 10 s.
template <typename Child>
std::optional<Ended> runChild(Child child, int signals) {
    int ready[2];
    int err[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(ready[0]);
        _exit(child(ready[1]));
    }
    close(ready[1]);
    close(err[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte;
    bool isReady = poll(&wait, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    auto start = Clock::now();
    for (int i = 0; isReady && i < signals; ++i) {
        kill(pid, SIGTERM);
    }
    std::optional<Ended> ended;
    int status = 0;
    while (Clock::now() - start < 10s) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = Ended{
                WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status),
                long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                         .count())};
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buffer[512];
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; ended && (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        ended->err.append(buffer, size_t(n));
    }
    close(err[0]);
    return isReady ? ended : std::nullopt;
}

void sayReady(int fd) {
    [[maybe_unused]] ssize_t n = write(fd, "r", 1);
    close(fd);
}

TEST(StopSignals, AnOrderlyEndIsTheProgramsOwn) {
    for (int signals : {1, 3}) {
        auto ended = runChild(
            [](int ready) {
                tezu::kit::StopSignals stop("child", 500000);
                std::atomic<bool> quit{false};
                stop.onStop([&] { quit = true; });
                sayReady(ready);
                // A blocking wait that the stop's descriptor wakes: the flag
                // is set and the action has run by then.
                pollfd fd{stop.fd(), POLLIN, 0};
                if (poll(&fd, 1, 10000) != 1 || !stop.requested()) {
                    return 2;
                }
                return quit ? 7 : 3;
            },
            signals);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->code, 7) << signals << " signals: " << ended->err;
        EXPECT_LT(ended->ms, 500) << signals << " signals";
        EXPECT_EQ(ended->err, "") << signals << " signals";
    }
}

TEST(StopSignals, AHeldProgramEndsAtTheGraceTime) {
    for (int signals : {1, 3}) {
        auto ended = runChild(
            [](int ready) {
                tezu::kit::StopSignals stop("held child", 300000);
                sayReady(ready);
                // Something that never looks at the stop.
                std::this_thread::sleep_for(8s);
                return 0;
            },
            signals);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->code, 1) << signals << " signals";
        EXPECT_GE(ended->ms, 250) << signals << " signals";
        EXPECT_LT(ended->ms, 1000) << signals << " signals";
        EXPECT_EQ(ended->err,
                  "held child: did not end within 0.3 s of the stop request; ending now\n");
    }
}

// The action is set while a stop comes in, many times over: whichever comes
// first, it runs once, and it has run when the descriptor wakes.
TEST(StopSignals, AnActionSetAsTheStopComesRunsOnce) {
    auto ended = runChild(
        [](int ready) {
            sayReady(ready);
            for (int round = 0; round < 300; ++round) {
                std::atomic<int> runs{0};
                {
                    tezu::kit::StopSignals stop("child", 10000000);
                    std::thread stopper([&] { stop.request(); });
                    // A varying start, so that the action is set before,
                    // during and after the stop's own steps.
                    for (std::atomic<int> spin{0}; spin < (round % 30) * 60; ++spin) {
                    }
                    stop.onStop([&] { ++runs; });
                    pollfd fd{stop.fd(), POLLIN, 0};
                    const bool woke = poll(&fd, 1, 10000) == 1;
                    const int atWake = runs;
                    stopper.join();
                    if (!woke || atWake != 1) {
                        return 2;
                    }
                }
                if (runs != 1) {  // the signals' thread has ended: nothing more runs
                    return 3;
                }
            }
            return 0;
        },
        0);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->code, 0) << ended->err;
}

// TEZU_STOP_GRACE_MS stands in for the program's grace time; a value that
// is not a number of milliseconds is said once and the program's stays.
TEST(StopSignals, TheEnvironmentCanLengthenTheGraceTime) {
    struct Row {
        const char* value;
        long atLeastMs, belowMs;
        std::string err;
    };
    const Row rows[] = {
        {"1200", 1150, 3000,
         "held child: did not end within 1.2 s of the stop request; ending now\n"},
        {"soon", 250, 1000,
         "held child: TEZU_STOP_GRACE_MS=soon is not a number of milliseconds from 1 to 3600000; "
         "the stop's grace time stays 0.3 s\n"
         "held child: did not end within 0.3 s of the stop request; ending now\n"},
        {"0", 250, 1000,
         "held child: TEZU_STOP_GRACE_MS=0 is not a number of milliseconds from 1 to 3600000; "
         "the stop's grace time stays 0.3 s\n"
         "held child: did not end within 0.3 s of the stop request; ending now\n"},
    };
    for (const Row& row : rows) {
        auto ended = runChild(
            [&row](int ready) {
                setenv("TEZU_STOP_GRACE_MS", row.value, 1);
                tezu::kit::StopSignals stop("held child", 300000);
                sayReady(ready);
                std::this_thread::sleep_for(8s);
                return 0;
            },
            1);
        ASSERT_TRUE(ended.has_value()) << row.value;
        EXPECT_EQ(ended->code, 1) << row.value;
        EXPECT_GE(ended->ms, row.atLeastMs) << row.value;
        EXPECT_LT(ended->ms, row.belowMs) << row.value;
        EXPECT_EQ(ended->err, row.err) << row.value;
    }
}

TEST(StopSignals, AStopBeforeTheActionIsSetRunsItAtOnceAndNullTakesItBack) {
    auto ended = runChild(
        [](int ready) {
            tezu::kit::StopSignals stop("child", 2000000);
            sayReady(ready);
            pollfd fd{stop.fd(), POLLIN, 0};
            if (poll(&fd, 1, 10000) != 1) {
                return 2;
            }
            int runs = 0;
            stop.onStop([&] { ++runs; });  // the stop came already: runs now
            stop.onStop(nullptr);
            return runs == 1 ? 5 : 3;
        },
        1);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->code, 5);
}

}  // namespace
