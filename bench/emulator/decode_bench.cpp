// How fast the virtual module decodes: the line brings at most 1,920 bytes a
// second at 19,200 baud, so anything above a few MB/s leaves it idle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator/LcdModel.h"
#include "emulator/LcdPicture.h"
#include "emulator/Png.h"
#include "emulator/TerminalView.h"

using namespace std::chrono_literals;

namespace {

// A minute of what Tezu sends: whole-page draws, figures at the cursor and
// bar graphs, as its performance page does four times a second.
std::string tezuTraffic() {
    std::string out;
    for (int i = 0; i < 240; ++i) {
        if (i % 20 == 0) {
            out += "\x01";
            out += "CPU load:           Memory load:        ";
            out += "                                        ";
        }
        const int percent = (i * 37) % 101;
        out += std::string{'\x11', '\x0f', '\x00'} + std::to_string(percent) + "%  \x01";
        out += std::string{'\x12', '\x00', '\x3c',
                           '\x00', '\x13', static_cast<char>(20 * percent * 6 / 100),
                           '\x01', '\x01'};
        out += std::string{'\x11', '\x0f', '\x02'} + std::to_string(100 - percent) + "%  \x01";
        out += std::string{'\x12', '\x00', '\x3c',
                           '\x00', '\x13', static_cast<char>(20 * (100 - percent) * 6 / 100),
                           '\x03', '\x01'};
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void decode(benchmark::State& state, const std::string& bytes) {
    emulator::LcdModel model([] { return 0ms; });
    for (auto _ : state) {
        model.feed(bytes);
        benchmark::DoNotOptimize(model.revision());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void BM_decodeTezuTraffic(benchmark::State& state) {
    decode(state, tezuTraffic());
}
BENCHMARK(BM_decodeTezuTraffic);

void BM_decodeLcddCapture(benchmark::State& state) {
    const std::string capture = readFile(EMULATOR_FIXTURES "/lcdd-cfontz-cpu.bin");
    if (capture.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    decode(state, capture);
}
BENCHMARK(BM_decodeLcddCapture);

// Plain text only: the decoder's fastest path.
void BM_decodeText(benchmark::State& state) {
    decode(state, std::string(65536, 'x'));
}
BENCHMARK(BM_decodeText);

// What every change costs the outputs: the text form (screen file), the
// terminal frame, and the picture with its PNG.
void BM_textForm(benchmark::State& state) {
    emulator::LcdModel model([] { return 0ms; });
    model.feed(tezuTraffic());
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.text());
    }
}
BENCHMARK(BM_textForm);

void BM_terminalFrame(benchmark::State& state) {
    emulator::LcdModel model([] { return 0ms; });
    model.feed(tezuTraffic());
    for (auto _ : state) {
        benchmark::DoNotOptimize(emulator::frameAnsi(model, "tezu-lcd  /dev/pts/1"));
    }
}
BENCHMARK(BM_terminalFrame);

void BM_picturePng(benchmark::State& state) {
    emulator::LcdModel model([] { return 0ms; });
    model.feed(tezuTraffic());
    for (auto _ : state) {
        benchmark::DoNotOptimize(emulator::encodePng(emulator::renderPicture(model)));
    }
}
BENCHMARK(BM_picturePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
