// Bytes a second that the VU meter puts on the module's line while a file
// plays, measured on a pty behind the real tezu-vishost and plug-in, against
// what a 9600 and a 19200 bit/s line carries (8N1: 10 bits a byte).
//   bench_plugin_wire [SECONDS] [RATE]   (TEZU_BIN: the folder of the programs)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_bytes.h"
#include "tests/support/testkit.h"
#include "tests/support/wav_builder.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    uint32_t rate = argc > 2 ? uint32_t(std::atoi(argv[2])) : 44100;
    testkit::TempDir home;
    testkit::ScopedEnv configHome("XDG_CONFIG_HOME", home.path().string());
    testkit::ScopedEnv noDisplay("DISPLAY", "");
    testkit::Pty pty;
    pty.link(home.path() / "Tezu" / "ports" / "serial1");
    testkit::writeFile(home.path() / "Tezu_settings", "ser:1\nbaud:9600\n");

    // Loud alternation all through: every buffer draws both bars.
    std::vector<int16_t> samples(size_t(seconds * rate) * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (i / 2) % 2 == 0 ? int16_t(-20000) : int16_t(20000);
    }
    auto wav = home.path() / "loud.wav";
    testkit::writeFile(wav, wavbuilder::wav(2, rate, samples));

    testkit::Process host({(testkit::binDir() / "tezu-vishost").string(), "--wav", wav.string()});
    if (pty.readExactly(testkit::pluginStartBytes().size(), 10000ms) !=
        testkit::pluginStartBytes()) {
        std::fprintf(stderr, "no frame on the line: %s\n", host.err().c_str());
        return 1;
    }
    // Count the middle of the playing time only: no start, no fall-off.
    pty.readFor(500ms);
    auto start = std::chrono::steady_clock::now();
    size_t bytes = pty.readFor(std::chrono::milliseconds(long((seconds - 1.0) * 1000))).size();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.wait(20000ms);

    double perSecond = double(bytes) / took;
    std::printf("audio                 %u Hz, 512 frames a buffer: %.2f buffers/s\n", rate,
                rate / 512.0);
    std::printf("measured on the line  %.0f bytes/s (%zu bytes in %.2f s)\n", perSecond, bytes,
                took);
    for (int baud : {9600, 19200}) {
        double capacity = baud / 10.0;
        std::printf("%5d bit/s line      carries %4.0f bytes/s: the meter needs %5.1f %%%s\n", baud,
                    capacity, 100.0 * perSecond / capacity,
                    perSecond > capacity ? " (more than the line carries)" : "");
    }
    return 0;
}
