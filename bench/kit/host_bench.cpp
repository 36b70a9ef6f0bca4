// The headless tray host with Tezu attached and the link up, cycling the
// default pages: CPU per second of wall time, resident memory, whether Qt
// is mapped, and the time from starting `tezu` to the first byte on the
// module's line.
//   bench_host [SECONDS]   (TEZU_BIN: the folder of the programs)
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/OS.h"
#include "tests/support/desk_host.h"

namespace {

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        }
        if (i == 15) {
            stime = std::stol(field);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

bool mapsQt(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("libQt6") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    testkit::DeskHost d;
    d.startHost();
    bigtime_t start = system_time();
    testkit::Process launcher({d.bin("tezu")});
    auto first = d.pty.readExactly(1, std::chrono::milliseconds(10000));
    bigtime_t firstByte = system_time() - start;
    launcher.wait();
    std::printf("time from starting tezu to the first byte: %.1f ms\n", double(firstByte) / 1000.0);

    // Let the cycle settle, then measure while draining the line as a module would.
    d.pty.readFor(std::chrono::milliseconds(2000));
    pid_t pid = d.host->pid();
    double cpu0 = cpuSeconds(pid);
    bigtime_t t0 = system_time();
    size_t bytes = d.pty.readFor(std::chrono::seconds(seconds)).size();
    double wall = double(system_time() - t0) / 1e6;
    double cpu = cpuSeconds(pid) - cpu0;
    std::printf("host CPU: %.3f ms per second over %.0f s (cycling the default pages)\n", cpu * 1000.0 / wall,
                wall);
    std::printf("host resident memory: %.2f MB\n", double(rssKiB(pid)) / 1024.0);
    std::printf("Qt mapped in the host: %s\n", mapsQt(pid) ? "yes" : "no");
    std::printf("bytes on the line: %.0f per second\n", double(bytes) / wall);
    return first.empty() ? 1 : 0;
}
