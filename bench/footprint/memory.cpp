// Memory of the headless tray host with Tezu on the module beside LCDd and
// the lcdproc client on a module of their own, both at once; then of the
// desktop host with Qt on Xvfb; each after SECONDS of pages cycling. RSS, PSS and USS
// (private clean + dirty) from /proc/PID/smaps_rollup; a pair's figures
// are the sum of its two processes.
//
//   memory [SECONDS] [--mappings] [--no-desktop]    (default 60 s)
//
// --mappings adds, for each process, where the memory is: RSS, PSS and USS
// per mapped file, anonymous memory (heap, thread stacks) apart.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/footprint/Rigs.h"
#ifdef TEZU_BENCH_DESKTOP
#include "tests/qt/XDesk.h"
#endif

namespace {

double mb(long kib) {
    return double(kib) / 1024.0;
}

void printMappings(pid_t pid, const std::string& title) {
    std::printf("\n%s (pid %d), per mapping, in KiB:\n", title.c_str(), int(pid));
    std::printf("  %-36s %7s %7s %7s\n", "", "RSS", "PSS", "USS");
    for (const auto& [name, m] : bench::mappingsOf(pid)) {
        if (m.rssKiB > 0) {
            std::printf("  %-36s %7ld %7ld %7ld\n", name.c_str(), m.rssKiB, m.pssKiB, m.ussKiB);
        }
    }
    auto threads = bench::threadsOf(pid);
    std::printf("  threads (%zu):", threads.names.size());
    for (const auto& n : threads.names) {
        std::printf(" \"%s\"", n.c_str());
    }
    std::printf("\n");
}

// Lets the rigs run for `seconds`, then prints their figures.
bool measure(const std::vector<std::unique_ptr<bench::Rig>>& rigs, int seconds, bool mappings) {
    for (const auto& rig : rigs) {
        if (!rig->ok()) {
            std::fprintf(stderr, "%s: %s\n", rig->name().c_str(), rig->why().c_str());
            return false;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::printf("after %d s of pages cycling every %d s%s:\n", seconds, bench::kPageSeconds,
                rigs.size() > 1 ? ", side by side" : "");
    std::printf("  %-22s %9s %9s %9s  %s\n", "", "RSS MB", "PSS MB", "USS MB", "threads");
    for (const auto& rig : rigs) {
        bench::Memory sum;
        std::string threads;
        for (pid_t pid : rig->pids()) {
            auto m = bench::memoryOf(pid);
            if (!m) {
                std::fprintf(stderr, "%s: process %d ended\n", rig->name().c_str(), int(pid));
                return false;
            }
            sum += *m;
            threads +=
                (threads.empty() ? "" : " + ") + std::to_string(bench::threadsOf(pid).names.size());
        }
        std::printf("  %-22s %9.2f %9.2f %9.2f  %s\n", rig->name().c_str(), mb(sum.rssKiB),
                    mb(sum.pssKiB), mb(sum.ussKiB), threads.c_str());
    }
    if (mappings) {
        for (const auto& rig : rigs) {
            for (pid_t pid : rig->pids()) {
                std::string comm = testkit::readFile("/proc/" + std::to_string(pid) + "/comm");
                printMappings(pid, rig->name() + ": " + comm.substr(0, comm.find('\n')));
            }
        }
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    bool mappings = false, desktop = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mappings") == 0) {
            mappings = true;
        } else if (std::strcmp(argv[i], "--no-desktop") == 0) {
            desktop = false;
        } else if (std::atoi(argv[i]) > 0) {
            seconds = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: memory [SECONDS] [--mappings] [--no-desktop]\n");
            return 2;
        }
    }
    try {
        // The headless host and LCDproc side by side; the desktop host after
        // them, alone, since the files it shares with the headless host
        // would halve the latter's PSS and move its pages out of its USS.
        std::vector<std::unique_ptr<bench::Rig>> rigs;
        rigs.push_back(bench::startTezu());
        rigs.push_back(bench::startLcdproc());
        if (!measure(rigs, seconds, mappings)) {
            return 1;
        }
        rigs.clear();
#ifdef TEZU_BENCH_DESKTOP
        if (desktop) {
            xdesk::XDesk x;
            if (!x.ok() || !x.startTray()) {
                std::fprintf(stderr, "no desktop host: %s\n",
                             x.ok() ? "trayer did not start" : x.why().c_str());
                return 1;
            }
            rigs.push_back(bench::startTezu({.display = x.env(), .player = false}));
            if (!measure(rigs, seconds, mappings)) {
                return 1;
            }
        }
#else
        (void)desktop;
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "memory: %s\n", e.what());
        return 1;
    }
    return 0;
}
