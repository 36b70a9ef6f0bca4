// The CPU that tezu-mpris-bridge takes while it follows a playing player:
// mpv with mpv-mpris playing a silent WAV file (sound to nowhere) on a
// private bus, and a front end asking for a record four times a second, as
// page 9 does. Also measured: the bridge with nobody asking. CPU time
// comes from /proc/PID/schedstat (nanoseconds).
//
//   player_bridge_cpu [SECONDS]     (default 20, per phase)
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/OS.h"
#include "platform/Roster.h"
#include "player/CLAmp_FrontEnd.h"
#include "tests/support/testkit.h"
#include "tests/support/wav_builder.h"

using namespace std::chrono_literals;

namespace {

long long cpuNanoseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

// A WAV file of silence: 16-bit stereo at 8000 Hz.
void writeSilence(const std::filesystem::path& path, int seconds) {
    testkit::writeFile(path, wavbuilder::wav(2, 8000, std::vector<int16_t>(size_t(8000 * 2 * seconds), 0)));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: player_bridge_cpu [SECONDS]\n");
        return 2;
    }
    try {
        testkit::TempDir dir;
        testkit::SessionBus bus;
        auto wav = dir.path() / "silence.wav";
        writeSilence(wav, 2 * seconds + 30);
        testkit::Process bridge({(testkit::binDir() / "tezu-mpris-bridge").string()});
        testkit::Process mpv({"mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so",
                              "--ao=null", "--no-video", "--force-media-title=Bench",
                              wav.string()});
        if (!testkit::waitFor([] { return BRoster().IsRunning(CLAmp_Signature); }, 10000ms)) {
            std::fprintf(stderr, "the bridge never answered as CL-Amp: %s\n", bridge.err().c_str());
            return 1;
        }
        snooze(1000000);

        long long idleStart = cpuNanoseconds(bridge.pid());
        bigtime_t wallStart = system_time();
        snooze(bigtime_t(seconds) * 1000000);
        double idle = double(cpuNanoseconds(bridge.pid()) - idleStart) /
                      double(system_time() - wallStart) / 10.0;

        CLAmp_FrontEnd front(false, 100000);
        front.StartRunning(false, 15);
        snooze(500000);
        int fresh = 0, asked = 0;
        long long busyStart = cpuNanoseconds(bridge.pid());
        wallStart = system_time();
        bigtime_t next = wallStart;
        while (system_time() - wallStart < bigtime_t(seconds) * 1000000) {
            fresh += front.Refresh() ? 1 : 0;
            ++asked;
            next += 250000;
            snooze(next - system_time());
        }
        double busy = double(cpuNanoseconds(bridge.pid()) - busyStart) /
                      double(system_time() - wallStart) / 10.0;
        front.StopRunning();
        std::printf("bridge CPU following mpv, nobody asking: %.3f %%\n", idle);
        std::printf(
            "bridge CPU following mpv, 4 records a second: %.3f %% (%d of %d refreshes brought a "
            "record; "
            "last title \"%s\", %d ms of %d)\n",
            busy, fresh, asked, front.Title(), front.CurrTime(), front.TotTime());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
