// What each module primitive costs: bytes and write calls per call (as
// counters), time through a RecordingPort (what the tests see) and through
// a port that only counts (the primitive alone), one BSerialPort::Write to
// a pty that is being read, and readConfig/writeConfig on a real file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/testkit.h"

namespace {

// Counts what it is given and keeps nothing.
class CountingPort : public BSerialPort {
public:
    // Reports the whole size as written, so the caller sees a complete write without a device
    // being opened.
    ssize_t Write(const void* data, size_t size) override {
        bytes += size;
        ++writes;
        benchmark::DoNotOptimize(data);
        return static_cast<ssize_t>(size);
    }
    size_t bytes = 0;
    size_t writes = 0;
};

using Primitive = std::function<void(Tezu&)>;

// The text has 38 characters: the scrolling case passes them all, more than the 20 columns of a
// row, while the centred case passes 12, just "A title that".
char marqueeText[40] = "A title that is longer than the row...";

// Each entry is run through both kinds of port, and its name becomes the second half of the
// benchmark's name.
const std::pair<const char*, Primitive> kPrimitives[] = {
    {"initDisplay", [](Tezu& t) { t.initDisplay(); }},
    {"setBrightness", [](Tezu& t) { t.setBrightness(50); }},
    {"standby", [](Tezu& t) { t.standby(); }},
    {"wakeup", [](Tezu& t) { t.wakeup(); }},
    {"drawString/20", [](Tezu& t) { t.drawString(1, 0, "Memory:     1234 kB ", 20); }},
    {"drawChar", [](Tezu& t) { t.drawChar(0, 19, "*"); }},
    {"drawPercent", [](Tezu& t) { t.drawPercent(1, 10, 42); }},
    {"drawDetailedPercent", [](Tezu& t) { t.drawDetailedPercent(1, 10, 42, 5); }},
    {"drawHorizontalBargraph", [](Tezu& t) { t.drawHorizontalBargraph(1, 5, 19, 50); }},
    {"drawMarquee/centred", [](Tezu& t) { t.drawMarquee(0, 0, marqueeText, 12); }},
    {"drawMarquee/scrolling", [](Tezu& t) { t.drawMarquee(0, 0, marqueeText, 38); }},
    {"disableMarquee", [](Tezu& t) { t.disableMarquee(); }},
};

void throughRecordingPort(benchmark::State& state, const Primitive& primitive) {
    setAttachDefaults();
    Tezu tezu;
    auto port = std::make_unique<RecordingPort>();
    // Taken before the move, which leaves the unique_ptr empty; it stays valid as long as tezu
    // keeps this port.
    RecordingPort* rec = port.get();
    tezu.port = std::move(port);
    size_t bytes = 0;
    size_t writes = 0;
    for (auto _ : state) {
        // The same Tezu serves all iterations of a run, so whatever state a primitive leaves
        // behind is what the next call starts from.
        primitive(tezu);
        bytes = rec->all().size();
        writes = rec->writes.size();
        // Without this the recording would grow with every iteration and the counters would show a
        // running total; as it is, they hold the figures of the last call alone. Collecting and
        // clearing are part of the measured time.
        rec->clear();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["writes"] = double(writes);
}

void throughCountingPort(benchmark::State& state, const Primitive& primitive) {
    setAttachDefaults();
    Tezu tezu;
    auto port = std::make_unique<CountingPort>();
    CountingPort* counter = port.get();
    tezu.port = std::move(port);
    for (auto _ : state) {
        primitive(tezu);
    }
    // The port adds up over the whole run, so the totals are divided by the iterations: 3000 bytes
    // in 1000 iterations would show as 3. This is an average, where the recording variant shows
    // the last call.
    state.counters["bytes"] = double(counter->bytes) / double(state.iterations());
    state.counters["writes"] = double(counter->writes) / double(state.iterations());
}

// One Write of `size` bytes to a pty whose other side a thread drains, as a
// module would.
void BM_SerialWriteToPty(benchmark::State& state) {
    testkit::TempDir home;
    // Points the configuration folder at the temporary one, so the port name is looked up there
    // and the user's own files stay out of it.
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    testkit::Pty pty;
    // The link's last part has to match the name given to Open below.
    pty.link(home.path() / "Tezu" / "ports" / "serial1");
    BSerialPort port;
    // Open gives a positive value on success, so zero counts as a failure as well.
    if (port.Open("serial1") <= 0) {
        state.SkipWithError(port.LastError().c_str());
        return;
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // Reads in slices of 5 ms so that the loop comes back to check the flag soon after it
            // is set. Without a reader the pty's buffer would fill up and the writes would stall.
            pty.readFor(std::chrono::milliseconds(5));
        }
    });
    std::string bytes(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(port.Write(bytes.data(), bytes.size()));
    }
    // Set before the join, which would otherwise never return; the thread must also end before pty
    // and done, which it uses by reference, are destroyed.
    done = true;
    reader.join();
    // Lets the library report throughput: 1000 iterations of 20 bytes count as 20000 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SerialWriteToPty)->Arg(3)->Arg(20)->Arg(64);

void BM_ReadConfig(benchmark::State& state) {
    testkit::TempDir home;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    Tezu tezu;
    setAttachDefaults();
    tezu.readConfig();  // creates the default file once
    for (auto _ : state) {
        tezu.readConfig();
    }
}
BENCHMARK(BM_ReadConfig);

void BM_WriteConfig(benchmark::State& state) {
    testkit::TempDir home;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    Tezu tezu;
    setAttachDefaults();
    // No file is prepared beforehand, so the first iteration may have to create what the later
    // ones find in place.
    for (auto _ : state) {
        tezu.writeConfig();
    }
}
BENCHMARK(BM_WriteConfig);

}  // namespace

int main(int argc, char** argv) {
    // Registered at run time because the names come from the table, and before the run below,
    // which sees only what is registered by then. The prefixes let a filter such as counting/ pick
    // one kind of port.
    for (const auto& [name, primitive] : kPrimitives) {
        benchmark::RegisterBenchmark((std::string("recording/") + name).c_str(),
                                     throughRecordingPort, primitive);
        benchmark::RegisterBenchmark((std::string("counting/") + name).c_str(), throughCountingPort,
                                     primitive);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
