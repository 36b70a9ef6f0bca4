// What a refresh of the live fields costs: one user page holding one field,
// for each field name, and the two pages that hold every field between
// them, refreshed through the live source (real /proc, sysfs and mount
// table). The port counts bytes and sends nothing. The source's clock moves
// on a second at each reading, as between two slow ticks, so every
// refresh measures the processor load and the rates anew instead of
// keeping the last measure as refreshes close together do.
//
// Counters: fields = fields on the page; us_per_field = the thread's CPU
// time of one refresh over its fields, in microseconds (aim: under 20; the
// disk field's statvfs runs on the volume roster's worker, whose CPU is
// not counted here but is in the wall time); bytes = bytes
// one refresh sent. Fields whose value did not change send nothing, so the
// bytes here are a floor; fields_host measures the bytes a second of a
// page on the real module.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>

#include "pages/LiveFieldSource.h"
#include "pages/LiveFields.h"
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

// A second later at every reading.
bigtime_t secondPerReading() {
    static bigtime_t now = system_time();
    now += 1000000;
    return now;
}

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void storeLine(int k, const char* text) {
    char* line = customLine(k);
    std::memset(line, ' ', kLineLength);
    size_t n = std::min(std::strlen(text), size_t(kLineLength));
    std::memcpy(line, text, n);
    if (n < size_t(kLineLength)) {
        line[n] = '\0';
    }
}

// A user page of four typed rows, drawn, then refreshed over and over.
void refreshPage(benchmark::State& state, std::initializer_list<const char*> rows) {
    setAttachDefaults();
    int k = 0;
    for (const char* row : rows) {
        storeLine(k++, row);
    }
    Tezu view;
    view.fieldSource =
        std::make_unique<tezu::pages::LiveFieldSource>("/proc", "/sys", &secondPerReading);
    auto* port = new CountingPort;
    view.port.reset(port);
    view.displayUser();
    int fields = 0;
    for (int row = 0; row < 4; ++row) {
        fields += tezu::pages::layoutLine(customLine(row)).fieldCount;
    }
    size_t before = port->bytes;
    double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        view.updateUser();
    }
    double cpu = threadCpuSeconds() - cpuBefore;
    state.counters["fields"] = fields;
    state.counters["us_per_field"] = cpu * 1e6 / double(state.iterations()) / fields;
    state.counters["bytes"] = double(port->bytes - before) / double(state.iterations());
}

struct OneField {
    const char* name;
    const char* row;
};
constexpr OneField kFields[] = {
    {"time", "{time}"},   {"time:s", "{time:s}"}, {"date", "{date}"}, {"day", "{day}"},
    {"up", "{up}"},       {"load", "{load}"},     {"cpu", "{cpu}"},   {"mem", "{mem}"},
    {"swap", "{swap}"},   {"temp", "{temp}"},     {"host", "{host}"}, {"ip", "{ip}"},
    {"rx", "{rx}"},       {"tx", "{tx}"},         {"disk", "{disk}"}, {"bat", "{bat}"},
    {"title", "{title}"}, {"artist", "{artist}"}, {"pos", "{pos}"},
};

void BM_OneField(benchmark::State& state) {
    const OneField& f = kFields[state.range(0)];
    state.SetLabel(f.name);
    refreshPage(state, {f.row, "", "", ""});
}
BENCHMARK(BM_OneField)->DenseRange(0, int(std::size(kFields)) - 1);

// Every field, on two pages.
void BM_EveryField(benchmark::State& state) {
    if (state.range(0) == 0) {
        state.SetLabel("time time:s date day up load cpu mem swap temp");
        refreshPage(state,
                    {"{time}{time:s}{date}", "{day}{up}{load}{cpu}", "{mem}{swap}{temp}", ""});
    } else {
        state.SetLabel("host ip rx tx disk bat title artist pos");
        refreshPage(state, {"{host}{ip}{rx}{tx}", "{disk}{bat}", "{title}{artist}{pos}", ""});
    }
}
BENCHMARK(BM_EveryField)->Arg(0)->Arg(1);

// The expansion alone, with a source that answers at once.
class FixedSource : public tezu::pages::FieldSource {
public:
    std::optional<std::string> text(tezu::pages::FieldName) override { return "12.3"; }
};

void BM_LayoutAndExpand(benchmark::State& state) {
    char line[20];
    std::memcpy(line, "{time:s} {load} {up}", 20);
    FixedSource source;
    for (auto _ : state) {
        auto layout = tezu::pages::layoutLine(line);
        auto cells = tezu::pages::expandLine(layout, source);
        benchmark::DoNotOptimize(cells);
    }
}
BENCHMARK(BM_LayoutAndExpand);

}  // namespace

BENCHMARK_MAIN();
