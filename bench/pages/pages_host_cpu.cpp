// The tray host's CPU while it cycles every page: the real host and
// launcher on a private bus, a pty as the module, all pages in the cycle
// at a 3-second interval (the title page is skipped without a player).
// Prints the host's CPU time a second (its process CPU clock, in
// nanoseconds, so short runs still measure) and the bytes a second that
// reached the module.
//
//   pages_host_cpu [SECONDS]     (default 30)
#include <cstdio>
#include <cstdlib>

#include "platform/OS.h"
#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: pages_host_cpu [SECONDS]\n");
        return 2;
    }
    try {
        testkit::DeskHost d;
        tezu::settings::Values values;
        values.toggletime = 3;
        for (bool& page : values.pages) {
            page = true;
        }
        auto image = tezu::settings::writeImage(values);
        testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
        d.startHost();
        if (d.launch().code != 0) {
            std::fprintf(stderr, "the launcher failed\n");
            return 1;
        }
        if (d.pty.readExactly(93, 5000ms).size() != 93) {
            std::fprintf(stderr, "no start-up screen: %s\n", d.hostErr().c_str());
            return 1;
        }
        // Let the cycle start, then measure whole seconds of it.
        d.pty.readFor(3500ms);
        pid_t pid = d.host->pid();
        long long cpuStart = testkit::cpuNanoseconds(pid);
        if (cpuStart < 0) {
            std::fprintf(stderr, "cannot read the host's CPU clock\n");
            return 1;
        }
        bigtime_t wallStart = system_time();
        size_t bytes = 0;
        while (system_time() - wallStart < bigtime_t(seconds) * 1000000) {
            bytes += d.pty.readFor(500ms).size();
        }
        long long cpu = testkit::cpuNanoseconds(pid) - cpuStart;
        double wall = double(system_time() - wallStart) / 1e6;
        std::printf("host CPU: %.3f ms a second over %.1f s (aim: under 0.5)\n",
                    double(cpu) / 1e6 / wall, wall);
        std::printf("on the wire: %.1f bytes a second (9600 baud carries 960)\n",
                    double(bytes) / wall);
        d.stopHost();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pages_host_cpu: %s\n", e.what());
        return 1;
    }
    return 0;
}
