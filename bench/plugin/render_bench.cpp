// What one Render costs against the 11.6 ms a buffer of 512 frames lasts
// at 44.1 kHz: the level computation alone, and the loaded plug-in file
// drawing both bars on a pty whose other end is drained by a thread.
//   bench_plugin_render   (TEZU_BIN: the folder of vis_TezuPlugin.so)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "plugin/VisualizationPlugin.h"
#include "plugin/VuLevels.h"
#include "tests/support/testkit.h"

using namespace tezu::plugin;

namespace {

constexpr double kBufferSeconds = 512.0 / 44100.0;

std::vector<int16> noise() {
    // The fixed seed gives the same samples on every run, so both benchmarks work on identical
    // input and their results can be compared between runs.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16> s(kBufferSamples);
    for (auto& v : s) {
        v = static_cast<int16>(sample(random));
    }
    return s;
}

// The share of a buffer's playing time that one iteration took.
void reportShare(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    // Wall time, not CPU time, so waiting inside an iteration counts too. An iteration of 0.116 ms
    // against a buffer of about 11.6 ms reports 1 %.
    double perIteration = std::chrono::duration<double>(spent).count() / double(state.iterations());
    state.counters["share_of_buffer_%"] = 100.0 * perIteration / kBufferSeconds;
}

void BM_LevelsOfOneBuffer(benchmark::State& state) {
    std::vector<int16> samples = noise();
    // These carry over between iterations: limitStep takes the previous level, so each pass starts
    // from the bars the last one left.
    uint32 lastLeft = 0;
    uint32 lastRight = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ChannelSums sums = movementSums(samples.data(), samples.size());
        lastLeft = limitStep(rawLevel(sums.left), lastLeft);
        lastRight = limitStep(rawLevel(sums.right), lastRight);
        auto left = barCommand(int32(lastLeft), tezu::lcd::VU_LEFT_ROW);
        auto right = barCommand(int32(lastRight), tezu::lcd::VU_RIGHT_ROW);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    reportShare(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_LevelsOfOneBuffer);

void BM_RenderOnAPty(benchmark::State& state) {
    testkit::TempDir home;
    // Set before the plug-in is loaded, so that the configuration folder is the temporary one
    // holding the port link and the settings written below.
    testkit::ScopedEnv configHome("XDG_CONFIG_HOME", home.path().string());
    testkit::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    testkit::Pty pty;
    pty.link(home.path() / "Tezu" / "ports" / "serial1");
    testkit::writeFile(home.path() / "Tezu_settings", "ser:1\nbaud:19200\n");

    std::atomic<bool> done{false};
    std::atomic<size_t> received{0};
    // Keeps the pty's finite buffer from filling up, which would stall the writes being timed. It
    // looks at `done` only between reads of up to 5 ms.
    std::thread drain([&] {
        while (!done) {
            received += pty.readFor(std::chrono::milliseconds(5)).size();
        }
    });

    void* file = dlopen((testkit::binDir() / "vis_TezuPlugin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (file == nullptr) {
        // The thread must be joined before this early return too: destroying a joinable
        // std::thread ends the program.
        done = true;
        drain.join();
        state.SkipWithError("cannot load vis_TezuPlugin.so (set TEZU_BIN)");
        return;
    }
    auto make = reinterpret_cast<NewPluginFunc>(dlsym(file, kNewPluginSymbol));
    uint32 version = 0;
    std::unique_ptr<VisualizationPlugin> plugin(make(&version));
    if (!plugin->Init()) {
        state.SkipWithError("the plug-in did not start");
    }
    std::vector<int16> samples = noise();
    VisAudioInfoStruct record{};
    record.setSamples(samples.data());
    record.setSampleCount(int32(samples.size()));

    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin->Render(&record));
    }
    reportShare(state, std::chrono::steady_clock::now() - start);
    // A fixed 14 bytes per iteration, not a count taken from the pty: 1000 iterations report 14000
    // bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * 14);

    // The order matters: the plug-in object goes before dlclose unmaps the code its destructor
    // runs, and the drain thread stops last so the line still has a reader during Cleanup.
    plugin->Cleanup();
    plugin.reset();
    dlclose(file);
    done = true;
    drain.join();
}
BENCHMARK(BM_RenderOnAPty);

}  // namespace

BENCHMARK_MAIN();
