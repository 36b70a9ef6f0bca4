// The peak resident memory of tezu-vishost --wav for inputs that have no
// bound or a large one: /dev/zero (refused), a named pipe fed with a WAV
// header and then sound for ever, and a 1.5 GB WAV file (sparse, so it costs
// no disk). Each runs for SECONDS (the pipe and the file) with the real
// plug-in drawing on a pty, then gets SIGTERM; the peak is the kernel's
// (wait4's ru_maxrss) and the time from SIGTERM to the end is measured too.
//   bench_vishost_memory [SECONDS]   (TEZU_BIN: the folder of the programs)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testkit.h"
#include "tests/support/wav_builder.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    int code = -1;
    long peakKiB = 0;
    long stopMs = -1;  // -1: it ended by itself
    double ranSeconds = 0;
};

// Runs tezu-vishost --wav INPUT; sends SIGTERM after `seconds` unless it
// ended before; the pty's bytes are drained meanwhile so the line never fills.
Run measure(const std::string& input, double seconds, testkit::Pty& pty) {
    std::string program = (testkit::binDir() / "tezu-vishost").string();
    std::vector<char*> argv = {program.data(), const_cast<char*>("--wav"),
                               const_cast<char*>(input.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    Run run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto start = Clock::now();
    auto stopAt =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int status = 0;
    rusage usage{};
    Clock::time_point signalled{};
    while (true) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            break;
        }
        pty.drain();
        if (signalled == Clock::time_point{} && Clock::now() >= stopAt) {
            kill(pid, SIGTERM);
            signalled = Clock::now();
        }
        std::this_thread::sleep_for(5ms);
    }
    auto end = Clock::now();
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    run.ranSeconds = std::chrono::duration<double>(end - start).count();
    if (signalled != Clock::time_point{}) {
        run.stopMs =
            long(std::chrono::duration_cast<std::chrono::milliseconds>(end - signalled).count());
    }
    return run;
}

void print(const char* name, const Run& run) {
    std::printf("%-34s peak %6.1f MB  ran %5.2f s  exit %d", name, run.peakKiB / 1024.0,
                run.ranSeconds, run.code);
    if (run.stopMs >= 0) {
        std::printf("  SIGTERM to end %4ld ms", run.stopMs);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    signal(SIGPIPE, SIG_IGN);  // the pipe's writer outlives its reader
    testkit::TempDir home;
    testkit::ScopedEnv configHome("XDG_CONFIG_HOME", home.path().string());
    testkit::ScopedEnv noDisplay("DISPLAY", "");
    testkit::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    testkit::Pty pty;
    pty.link(home.path() / "Tezu" / "ports" / "serial1");
    testkit::writeFile(home.path() / "Tezu_settings", "ser:1\nbaud:19200\n");

    // A header that claims the most a data chunk can, then sound.
    std::string header =
        wavbuilder::riff(wavbuilder::chunk("fmt ", wavbuilder::fmtBody(1, 2, 44100, 16)) + "data" +
                         std::string("\xF0\xFF\xFF\x7F", 4));
    std::vector<int16_t> loud;
    for (int i = 0; i < 44100; ++i) {
        loud.push_back(i % 2 ? 20000 : -20000);
        loud.push_back(i % 2 ? -20000 : 20000);
    }
    std::string second = wavbuilder::samples(loud);

    print("/dev/zero", measure("/dev/zero", seconds, pty));

    // The pipe: a writer that never stops (it blocks while the pipe is full).
    std::string fifo = (home.path() / "endless.fifo").string();
    mkfifo(fifo.c_str(), 0600);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        bool ok = write(fd, header.data(), header.size()) == ssize_t(header.size());
        while (ok && writing) {
            ok = write(fd, second.data(), second.size()) > 0;
        }
        close(fd);
    });
    print("named pipe, endless", measure(fifo, seconds, pty));
    writing = false;
    // Unblock a writer that is still waiting for its reader.
    if (int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        std::this_thread::sleep_for(50ms);
        close(fd);
    }
    writer.join();

    // 1.5 GB: the header and a second of sound, then a hole up to the size.
    std::string big = (home.path() / "big.wav").string();
    constexpr off_t kBig = off_t(1536) << 20;
    std::string start =
        wavbuilder::riff(wavbuilder::chunk("fmt ", wavbuilder::fmtBody(1, 2, 44100, 16)) + "data" +
                         std::string("\x00\xFF\xFF\x5F", 4) + second);
    testkit::writeFile(big, start);
    if (truncate(big.c_str(), kBig) != 0) {
        std::perror("truncate");
        return 1;
    }
    print("1.5 GB file", measure(big, seconds, pty));
    return 0;
}
