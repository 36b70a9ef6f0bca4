// CPU and wake-ups of the headless tray host with its pages cycling,
// beside LCDd and the lcdproc client cycling theirs, each on a module of its
// own, measured over the same SECONDS; with --player also the host showing
// the player's page while mpv plays, with the bridge that answers for mpv.
//
//   cpu [SECONDS] [--player]    (default 60 s, after the rotations settle)
//
// CPU is each process's CPU clock (nanoseconds the kernel has charged to it,
// whatever the load of the machine); a wake-up is a voluntary context
// switch of one of its threads, which is how often it slept and was woken.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/footprint/Rigs.h"
#include "platform/OS.h"

namespace {

struct Sample {
    long long cpuNs = 0;
    long long wakeups = 0;
};

Sample sample(pid_t pid) {
    return {testkit::cpuNanoseconds(pid), bench::threadsOf(pid).wakeups};
}

std::string commOf(pid_t pid) {
    std::string comm = testkit::readFile("/proc/" + std::to_string(pid) + "/comm");
    return comm.substr(0, comm.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    bool player = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--player") == 0) {
            player = true;
        } else if (std::atoi(argv[i]) > 0) {
            seconds = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: cpu [SECONDS] [--player]\n");
            return 2;
        }
    }
    try {
        std::vector<std::unique_ptr<bench::Rig>> rigs;
        rigs.push_back(bench::startTezu());
        rigs.push_back(bench::startLcdproc());
        if (player) {
            rigs.push_back(bench::startTezu({.display = {}, .player = true}));
        }
        for (const auto& rig : rigs) {
            if (!rig->ok()) {
                std::fprintf(stderr, "%s: %s\n", rig->name().c_str(), rig->why().c_str());
                return 1;
            }
        }
        // Past the start-up, into the steady rotation.
        std::this_thread::sleep_for(std::chrono::seconds(2 * bench::kPageSeconds));
        std::vector<std::vector<Sample>> start;
        for (const auto& rig : rigs) {
            start.emplace_back();
            for (pid_t pid : rig->pids()) {
                start.back().push_back(sample(pid));
            }
        }
        bigtime_t wallStart = system_time();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double wall = double(system_time() - wallStart) / 1e6;

        std::printf("over %.1f s, pages cycling every %d s, side by side:\n", wall,
                    bench::kPageSeconds);
        std::printf("  %-20s %-16s %12s %12s\n", "", "process", "CPU ms/s", "wake-ups/s");
        std::vector<double> totals;
        for (size_t r = 0; r < rigs.size(); ++r) {
            auto pids = rigs[r]->pids();
            double cpuSum = 0, wakeSum = 0;
            for (size_t p = 0; p < pids.size(); ++p) {
                Sample end = sample(pids[p]);
                double cpu = double(end.cpuNs - start[r][p].cpuNs) / 1e6 / wall;
                double wakeups = double(end.wakeups - start[r][p].wakeups) / wall;
                cpuSum += cpu;
                wakeSum += wakeups;
                std::printf("  %-20s %-16s %12.3f %12.1f\n", p == 0 ? rigs[r]->name().c_str() : "",
                            commOf(pids[p]).c_str(), cpu, wakeups);
            }
            if (pids.size() > 1) {
                std::printf("  %-20s %-16s %12.3f %12.1f\n", "", "together", cpuSum, wakeSum);
            }
            totals.push_back(cpuSum);
        }
        if (totals[1] > 0) {
            std::printf("Tezu's CPU against LCDproc's: %.3fx\n", totals[0] / totals[1]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cpu: %s\n", e.what());
        return 1;
    }
    return 0;
}
