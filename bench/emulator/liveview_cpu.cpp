// The live view's cost: starts tezu-lcd with a pty as its terminal (so it
// draws the live view), refreshes a page on its module four times a second
// as Tezu's performance page does, and reads tezu-lcd's CPU time from
// /proc/<pid>/schedstat (or /proc/<pid>/stat) over the run.
//
//   emulator_liveview_cpu [--seconds N] [--marquee]
//
// --marquee also runs a scrolling title on row 0, as the player page does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// utime + stime of a process, in clock ticks; -1 when it cannot be read.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command stands in parentheses and may itself hold spaces or a ")", so the search runs
    // from the end of the line.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Skips ") ", so in "1234 (tezu-lcd) S 1 ..." the first field read is "S", which is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

// CPU time of a process in nanoseconds from /proc/<pid>/schedstat (its
// first field), finer than stat's clock ticks; -1 when it cannot be read.
long long cpuNanoseconds(pid_t pid) {
    // Read before and after the run; main falls back to cpuTicks when either reading is -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns)) {
        return -1;
    }
    return ns;
}

bool writeAll(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Padded to four characters, so that "7%" written as "7%  " wipes out an earlier "100%". The
// command is built from single characters because column and row may be 0, which would end a C
// string.
std::string percentAt(int column, int row, int percent) {
    std::string figure = std::to_string(percent) + "%";
    figure.resize(4, ' ');
    return std::string{'\x11', static_cast<char>(column), static_cast<char>(row)} + figure + "\x01";
}

// The length is 15 cells of 6 steps, rounded down: 37 percent gives 3330 / 100 = 33 and 100
// percent gives 90, which still fits a signed char.
std::string barAt(int row, int percent) {
    return std::string{'\x12',
                       '\x00',
                       '\x3c',
                       '\x05',
                       '\x13',
                       static_cast<char>(15 * percent * 6 / 100),
                       static_cast<char>(row),
                       '\x01'};
}

// Tezu's scrolling title: 19 characters on the row, 20 as marquee characters.
std::string marquee(int row, std::string title) {
    // Cut or padded to 40, so the last index used below, 19 + 19 = 38, always exists. Characters 0
    // to 18 go on the row and 19 to 38 into the twenty marquee places.
    title.resize(40, ' ');
    std::string out = "\x16\xff\x01\x10";
    out += std::string{'\x11', '\x00', static_cast<char>(row), ' ', '\x01'};
    out += std::string{'\x11', '\x01', static_cast<char>(row)} + title.substr(0, 19) + "\x01";
    for (int i = 0; i < 20; ++i) {
        out += std::string{'\x15', static_cast<char>(i), title[19 + i]};
    }
    // The row is named last, after its text and all twenty characters have been sent.
    return out + std::string{'\x16', static_cast<char>(row), '\x01', '\x14'};
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    bool withMarquee = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            // At least one second, so the loop below runs and the divisions by the elapsed time
            // are sound.
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--marquee")) {
            withMarquee = true;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--marquee]\n", argv[0]);
            return 2;
        }
    }
    char pattern[] = "/tmp/tezu-lcd-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path link = dir / "serial1";

    winsize size{24, 80, 0, 0};
    int terminal = -1;
    // The child gets the new pty as its standard input, output and error, which is what makes
    // tezu-lcd see a terminal.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (pid == 0) {
        execl(TEZU_LCD_PATH, "tezu-lcd", "--link", link.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves the parent's copied stdio buffers unflushed.
        _exit(127);
    }
    // Lets drain read until nothing is left instead of blocking on an empty terminal.
    fcntl(terminal, F_SETFL, O_NONBLOCK);

    // Reads what tezu-lcd draws, so its terminal never fills up, and counts
    // the frames (each starts at the top-left corner).
    long frames = 0;
    size_t drawn = 0;
    std::string tail;
    // Also serves as the bench's sleep: it keeps reading until the time is over. A zero or
    // negative wait still makes one pass, so a late tick empties the terminal too.
    auto drain = [&](std::chrono::milliseconds wait) {
        const auto until = Clock::now() + wait;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{terminal, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
            char buf[65536];
            ssize_t n;
            while ((n = read(terminal, buf, sizeof buf)) > 0) {
                drawn += static_cast<size_t>(n);
                tail += std::string(buf, static_cast<size_t>(n));
                for (size_t at = 0; (at = tail.find("\x1b[H", at)) != std::string::npos; at += 3) {
                    ++frames;
                }
                // Two bytes are kept in case the three-byte sequence is split between reads. They
                // are too few to hold a whole one, so no frame counts twice.
                tail = tail.size() > 2 ? tail.substr(tail.size() - 2) : tail;
            }
        } while (Clock::now() < until);
    };

    int port = -1;
    const auto deadline = Clock::now() + 5s;
    // open fails until tezu-lcd has made its link. The terminal is drained meanwhile, so start-up
    // output cannot block it.
    while (port < 0 && Clock::now() < deadline) {
        drain(20ms);
        port = open(link.c_str(), O_WRONLY | O_NOCTTY);
    }
    int result = 0;
    if (port < 0) {
        std::fprintf(stderr, "tezu-lcd did not link %s\n", link.c_str());
        result = 1;
    } else {
        writeAll(port, "\x0f\x32\x0e\x64\x03\x04\x10\x14\x01\x16\xff\x01\x10");
        writeAll(
            port,
            "\x01"
            "CPU load:                               Memory load:                            ");
        if (withMarquee) {
            writeAll(port, marquee(0, "A Rather Long Title For A Song - Its Artist"));
        }
        // Lets the first draws pass, so the frame count and the CPU readings that follow cover the
        // steady refresh only.
        drain(500ms);
        frames = 0;
        const long ticksBefore = cpuTicks(pid);
        const long long nsBefore = cpuNanoseconds(pid);
        const auto start = Clock::now();
        for (int tick = 0; tick < seconds * 4; ++tick) {
            // Both figures stay within 0 to 100 and change at every tick: 0 and 40 first, then 37
            // and 51.
            const int cpu = (tick * 37) % 101, memory = (tick * 11 + 40) % 101;
            writeAll(port, percentAt(15, 0, cpu) + barAt(1, cpu) + percentAt(15, 2, memory) +
                               barAt(3, memory));
            // Each wait is measured from the start and not from the last tick, so delays do not
            // add up: tick 3 ends 1000 ms after the start however long its writes took.
            drain(std::chrono::duration_cast<std::chrono::milliseconds>(start + (tick + 1) * 250ms -
                                                                        Clock::now()));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const long ticks = cpuTicks(pid) - ticksBefore;
        const long long nsAfter = cpuNanoseconds(pid);
        // The finer clock counts only if both readings worked; otherwise ticks are divided by the
        // ticks in a second.
        const double cpuSeconds = nsBefore >= 0 && nsAfter >= 0
                                      ? static_cast<double>(nsAfter - nsBefore) / 1e9
                                      : static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
        std::printf("live view, page refreshed 4 times a second%s, %.1f s:\n",
                    withMarquee ? " with a marquee" : "", wall);
        std::printf(
            "  tezu-lcd CPU %.1f ms (%.3f %% of one core), %ld frames drawn (%.1f/s), "
            "%zu bytes to the terminal\n",
            cpuSeconds * 1000, 100 * cpuSeconds / wall, frames, frames / wall, drawn);
        close(port);
    }
    // Also reached when the link never came up, so the child and the directory are cleaned up
    // either way. The child gets 100 rounds of 20 ms, about 2 s, and its terminal is still drained
    // so that its last output cannot hold it up. After that it is killed and reaped.
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
        drain(20ms);
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    close(terminal);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}
