// The delay from a change of title in the player to the module showing
// it: the real tray host and launcher on a private bus, a pty as the
// module, page 9 the only page, and the CL-Amp stand-in as the player.
// Each round writes a new title into the stand-in's script and times the
// bytes of the centred title arriving on the line. The page asks for a
// record at each fast refresh (every 250 ms) and shows the answer at the
// next one, so about two refreshes are expected; the stand-in reads its
// script every 20 ms, which adds up to that much.
//
//   player_title_latency [ROUNDS]     (default 20)
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/OS.h"
#include "tests/player/title_wire.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using namespace titlewire;

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: player_title_latency [ROUNDS]\n");
        return 2;
    }
    try {
        testkit::DeskHost d;
        // A long interval, so that a page step (which draws the title too)
        // seldom falls inside a round.
        writeTitleOnlySettings(d.desk.settingsFile(), 10);
        auto script = d.desk.home.path() / "script";
        writeScript(script, "title Warming Up\ntimes 245000 0\nplaying yes\n");
        testkit::Process player({standInPath(), "--script", script.string()});
        d.startHost();
        if (d.launch().code != 0 || d.pty.readExactly(93, 5000ms).size() != 93) {
            std::fprintf(stderr, "the host did not start: %s\n", d.hostErr().c_str());
            return 1;
        }
        if (!d.pty.readUntil(centredTitle("Warming Up"), 15000ms)) {
            std::fprintf(stderr, "page 9 did not come: %s\n", d.hostErr().c_str());
            return 1;
        }
        std::vector<double> ms;
        int withStep = 0;
        for (int i = 0; i < rounds; ++i) {
            // Start at a random point between two refreshes.
            snooze(300000 + std::rand() % 250000);
            d.pty.drain();
            std::string title = "Round " + std::to_string(i);
            bigtime_t start = system_time();
            writeScript(script, "title " + title + "\ntimes 245000 0\nplaying yes\n");
            auto got = d.pty.readUntil(centredTitle(title), 5000ms);
            if (!got) {
                std::fprintf(stderr, "round %d: the title never came\n", i);
                return 1;
            }
            ms.push_back(double(system_time() - start) / 1000.0);
            if (contains(*got, labels())) {
                ++withStep;
            }
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double v : ms) {
            sum += v;
        }
        std::printf("rounds %d (a page step fell in %d)\n", rounds, withStep);
        std::printf("delay ms: min %.0f  median %.0f  mean %.0f  90%% %.0f  max %.0f\n", ms.front(),
                    ms[ms.size() / 2], sum / double(ms.size()), ms[ms.size() * 9 / 10], ms.back());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
