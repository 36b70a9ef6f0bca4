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

bool maps(pid_t pid, const char* library) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(library) != std::string::npos) {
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
    long long cpu0 = testkit::cpuNanoseconds(pid);
    bigtime_t t0 = system_time();
    size_t bytes = d.pty.readFor(std::chrono::seconds(seconds)).size();
    double wall = double(system_time() - t0) / 1e6;
    double cpu = double(testkit::cpuNanoseconds(pid) - cpu0) / 1e9;
    std::printf("host CPU: %.3f ms per second over %.0f s (cycling the default pages)\n", cpu * 1000.0 / wall,
                wall);
    std::printf("host resident memory: %.2f MB\n", double(testkit::residentKiB(pid)) / 1024.0);
    std::printf("Qt mapped in the host: %s\n", maps(pid, "libQt6") ? "yes" : "no");
    // ICU comes only with a text beyond ASCII (a volume name here).
    std::printf("ICU mapped in the host: %s\n", maps(pid, "libicu") ? "yes" : "no");
    std::printf("bytes on the line: %.0f per second\n", double(bytes) / wall);
    return first.empty() ? 1 : 0;
}
