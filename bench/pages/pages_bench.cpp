// What each page costs: the time of every draw and refresh operation with
// the reading of its figures (live /proc, sysfs and mount table), and the
// bytes each puts on the wire. The port counts bytes and sends nothing, so
// the times are the page's own work, not the serial line's.
//
// Counters: bytes = bytes one call sends; wire_Bps = bytes a second the
// page sends while shown (its refresh rate times its refresh, plus one full
// draw per 5-second interval); line_share = wire_Bps over the 960 bytes a
// second that 9600 baud carries.
#include <benchmark/benchmark.h>

#include "platform/OS.h"
#include "platform/SystemInfo.h"
#include "platform/Volume.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

class CountingPort : public BSerialPort {
public:
    ssize_t Write(const void*, size_t size) override {
        bytes += size;
        return ssize_t(size);
    }
    size_t bytes = 0;
};

struct Bench {
    Bench() {
        port = new CountingPort;
        view.port.reset(port);
        view.volumeRoster = std::make_unique<BVolumeRoster>();
        view.bootVolume = std::make_unique<BVolume>();
        view.walkVolume = std::make_unique<BVolume>();
        setAttachDefaults();
        for (int k = 0; k < 8; ++k) {
            std::fill(customLine(k), customLine(k) + kLineLength, 'x');
        }
    }
    Tezu view;
    CountingPort* port;
};

Bench& bench() {
    static Bench b;
    return b;
}

constexpr double kToggleSeconds = 5;
constexpr double kLineBytesPerSecond = 960;  // 9600 baud, 10 bits a byte

using Op = void (Tezu::*)();

// One page: its full draw and, when it has one, its refresh at `rate` a second.
void page(benchmark::State& state, Op draw, Op refresh, double rate) {
    Bench& b = bench();
    (b.view.*draw)();  // the refresh measures against a drawn page
    Op op = state.range(0) == 0 ? draw : refresh;
    size_t before = b.port->bytes;
    for (auto _ : state) {
        (b.view.*op)();
    }
    double perCall = double(b.port->bytes - before) / double(state.iterations());
    state.counters["bytes"] = perCall;

    // Bytes of one draw and one refresh, for the page's rate on the wire.
    size_t start = b.port->bytes;
    (b.view.*draw)();
    double drawBytes = double(b.port->bytes - start);
    double refreshBytes = 0;
    if (refresh != nullptr) {
        start = b.port->bytes;
        (b.view.*refresh)();
        refreshBytes = double(b.port->bytes - start);
    }
    double wire = drawBytes / kToggleSeconds + refreshBytes * rate;
    state.counters["wire_Bps"] = wire;
    state.counters["line_share"] = wire / kLineBytesPerSecond;
}

void BM_Custom(benchmark::State& s) {
    page(s, &Tezu::displayUser, nullptr, 0);
}
void BM_System(benchmark::State& s) {
    page(s, &Tezu::displaySystem, &Tezu::updateSystem, 4);
}
void BM_Memory(benchmark::State& s) {
    page(s, &Tezu::displayMemory, &Tezu::updateMemory, 1);
}
void BM_Performance(benchmark::State& s) {
    page(s, &Tezu::displayPerformance, &Tezu::updatePerformance, 1);
}
void BM_Performance2(benchmark::State& s) {
    page(s, &Tezu::displayPerformance2, &Tezu::updatePerformance2, 4);
}
void BM_Diskspace(benchmark::State& s) {
    page(s, &Tezu::displayDiskspace, &Tezu::updateDiskspace, 1);
}
void BM_Diskspace2(benchmark::State& s) {
    page(s, &Tezu::displayDiskspace2, &Tezu::updateDiskspace2, 1);
}
void BM_VUMeter(benchmark::State& s) {
    page(s, &Tezu::displayVUMeter, &Tezu::updateVUMeter, 4);
}

// Arg 0: the full draw; arg 1: the refresh.
BENCHMARK(BM_Custom)->Arg(0);
BENCHMARK(BM_System)->Arg(0)->Arg(1);
BENCHMARK(BM_Memory)->Arg(0)->Arg(1);
BENCHMARK(BM_Performance)->Arg(0)->Arg(1);
BENCHMARK(BM_Performance2)->Arg(0)->Arg(1);
BENCHMARK(BM_Diskspace)->Arg(0)->Arg(1);
BENCHMARK(BM_Diskspace2)->Arg(0)->Arg(1);
BENCHMARK(BM_VUMeter)->Arg(0)->Arg(1);

// The figures alone.
void BM_get_system_info(benchmark::State& state) {
    system_info info;
    for (auto _ : state) {
        get_system_info(&info);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_get_system_info);

void BM_VolumeWalk(benchmark::State& state) {
    BVolumeRoster roster;
    BVolume boot, walk;
    int count = 0;
    for (auto _ : state) {
        roster.GetBootVolume(&boot);
        roster.Rewind();
        count = 0;
        while (roster.GetNextVolume(&walk) == B_OK) {
            ++count;
        }
    }
    state.counters["volumes"] = count;
}
BENCHMARK(BM_VolumeWalk);

// One second of the replicant's page work with every page but the title in
// the cycle: four fast ticks, one slow tick and a fifth of a page step (a
// 5-second interval), as the timers deliver them. Its time per iteration is
// the CPU the pages cost a second.
void BM_CycleSecond(benchmark::State& state) {
    Bench& b = bench();
    for (int p = 1; p <= 10; ++p) {
        pageFlag(p) = p != 9;
    }
    running = true;
    paused = false;
    screen = 0;
    BMessage fast(kMsgUpdateFast), slow(kMsgUpdateSlow), toggle(kMsgToggle);
    int64 seconds = 0;
    size_t before = b.port->bytes;
    for (auto _ : state) {
        if (seconds++ % 5 == 0) {
            b.view.MessageReceived(&toggle);
        }
        for (int i = 0; i < 4; ++i) {
            b.view.MessageReceived(&fast);
        }
        b.view.MessageReceived(&slow);
    }
    state.counters["wire_Bps"] = double(b.port->bytes - before) / double(state.iterations());
}
BENCHMARK(BM_CycleSecond);

}  // namespace

BENCHMARK_MAIN();
