// A user page of live fields on the real module: the real tray host and
// launcher on a private bus, a pty as the module, page 1 alone in the
// cycle at a 10-second interval with fields on every row; with --player
// the page shows the player's fields, and the CL-Amp stand-in plays.
// Prints the host's CPU time a second and the bytes a second that reached
// the module: the refreshes and the page's redraw at every step.
//
//   fields_host [--player] [SECONDS]     (default 30)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/OS.h"
#include "settings/SettingsFile.h"
#include "tests/player/title_wire.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;

namespace {

void setLine(tezu::settings::Values& values, int k, const char* text) {
    std::memset(values.lines[k], ' ', 20);
    size_t n = std::min<size_t>(std::strlen(text), 20);
    std::memcpy(values.lines[k], text, n);
    if (n < 20) {
        values.lines[k][n] = '\0';
    }
}

constexpr const char* kMachinePage[4] = {"{host} {ip         }", "load{load} cpu{cpu }",
                                         "{time:s} {date} {up}", "rx{rx   }tx{tx    }"};
constexpr const char* kPlayerPage[4] = {"{artist           }", "{title            }",
                                        "{pos} {time:s}", "mem{mem} swap{swap}"};

}  // namespace

int main(int argc, char** argv) {
    bool withPlayer = argc > 1 && std::strcmp(argv[1], "--player") == 0;
    if (withPlayer) {
        --argc;
        ++argv;
    }
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: fields_host [--player] [SECONDS]\n");
        return 2;
    }
    const char* const* page = withPlayer ? kPlayerPage : kMachinePage;
    try {
        testkit::DeskHost d;
        tezu::settings::Values values;
        values.toggletime = 10;
        values.pages[0] = true;
        for (int k = 0; k < 4; ++k) {
            setLine(values, k, page[k]);
        }
        std::optional<testkit::Process> player;
        auto script = d.desk.home.path() / "script";
        if (withPlayer) {
            titlewire::writeScript(script,
                                   "title Some Band - A Song\ntimes 245000 0\nplaying yes\n");
            player.emplace(
                std::vector<std::string>{titlewire::standInPath(), "--script", script.string()});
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
        // The first step draws the page; measure whole steps after it.
        if (!d.pty.readUntil({0x16, 0xFF, 0x01, 0x10}, 15000ms)) {
            std::fprintf(stderr, "the page never came: %s\n", d.hostErr().c_str());
            return 1;
        }
        d.pty.readFor(1500ms);
        pid_t pid = d.host->pid();
        long long cpuStart = testkit::cpuNanoseconds(pid);
        bigtime_t wallStart = system_time();
        size_t bytes = 0;
        while (system_time() - wallStart < bigtime_t(seconds) * 1000000) {
            bytes += d.pty.readFor(500ms).size();
        }
        long long cpu = testkit::cpuNanoseconds(pid) - cpuStart;
        double wall = double(system_time() - wallStart) / 1e6;
        std::printf("page: |%s|%s|%s|%s|\n", page[0], page[1], page[2], page[3]);
        std::printf("host CPU: %.3f ms a second over %.1f s\n", double(cpu) / 1e6 / wall, wall);
        std::printf("on the wire: %.1f bytes a second (9600 baud carries 960)\n",
                    double(bytes) / wall);
        d.stopHost();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fields_host: %s\n", e.what());
        return 1;
    }
    return 0;
}
