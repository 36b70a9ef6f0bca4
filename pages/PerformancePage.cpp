/*
 * Samples processor and memory load and draws it as percent figures or bars. Each of the four Tezu
 * methods calls sample() once, which reads the system, passes the globals below to takeSample and
 * picks the layout. The globals carry the last sample from call to call, so a sample taken for one
 * page starts the interval measured by the next, on either page. The update methods draw the
 * figures alone and rely on the labels drawn by the matching display method.
 */
#include "pages/PerformancePage.h"

#include <climits>

#include "platform/OS.h"
#include "platform/SystemInfo.h"
#include "replicant/Tezu.h"

bigtime_t now = 0;
bigtime_t last = 0;
bigtime_t lastActive[2] = {0, 0};

namespace tezu::pages {
namespace {

int32 clampToInt32(int64 v) {
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return int32(v);
}

}  // namespace

LoadFigures takeSample(const system_info& info, bigtime_t time, bigtime_t& now, bigtime_t& last,
                       bigtime_t (&lastActive)[2]) {
    LoadFigures f;
    now = time;
    // Must be worked out before last moves on to now. On the first sample last is 0, so the loads
    // are averages since system_time() began.
    bigtime_t interval = now - last;
    for (int i = 0; i < 2; ++i) {
        // Both entries are read whatever the processor count; the one-processor drawing leaves out
        // the second load. 450,000 µs active in an interval of 1,000,000 µs gives 45.
        bigtime_t active = info.cpu_infos[i].active_time;
        f.cpu[i] = interval == 0 ? 0 : clampToInt32((active - lastActive[i]) * 100 / interval);
        lastActive[i] = active;
    }
    last = now;
    f.memory =
        info.max_pages == 0 ? 0 : clampToInt32(int64(info.used_pages) * 100 / info.max_pages);
    return f;
}

bool oneProcessorLayout(int32 cpuCount) {
    return cpuCount == 1;
}

}  // namespace tezu::pages

using namespace tezu::pages;

namespace {

constexpr char kPercentOne[4][21] = {
    "   ::performance::  ",
    " CPU:               ",
    " RAM:               ",
    "                    ",
};
constexpr char kPercentTwo[4][21] = {
    "   ::performance::  ",
    " CPU1:              ",
    " CPU2:              ",
    "  RAM:              ",
};
constexpr char kBarsOne[4][21] = {
    "   ::performance::  ",
    " CPU                ",
    " RAM                ",
    "                    ",
};
constexpr char kBarsTwo[4][21] = {
    "   ::performance::  ",
    " CPU1               ",
    " CPU2               ",
    "  RAM               ",
};

struct Sample {
    LoadFigures figures;
    bool one;
};

Sample sample() {
    system_info info;
    get_system_info(&info);
    Sample s;
    s.figures = takeSample(info, system_time(), now, last, lastActive);
    s.one = oneProcessorLayout(info.cpu_count);
    return s;
}

void drawPercents(Tezu& view, const Sample& s) {
    // The column follows the label: " CPU: " fills cells 0 to 5, " CPU1: " cells 0 to 6.
    if (s.one) {
        view.drawPercent(1, 6, s.figures.cpu[0]);
        view.drawPercent(2, 6, s.figures.memory);
    } else {
        view.drawPercent(1, 7, s.figures.cpu[0]);
        view.drawPercent(2, 7, s.figures.cpu[1]);
        view.drawPercent(3, 7, s.figures.memory);
    }
}

void drawBars(Tezu& view, const Sample& s) {
    if (s.one) {
        view.drawHorizontalBargraph(1, 5, 19, s.figures.cpu[0]);
        view.drawHorizontalBargraph(2, 5, 19, s.figures.memory);
    } else {
        view.drawHorizontalBargraph(1, 6, 19, s.figures.cpu[0]);
        view.drawHorizontalBargraph(2, 6, 19, s.figures.cpu[1]);
        view.drawHorizontalBargraph(3, 6, 19, s.figures.memory);
    }
}

}  // namespace

void Tezu::displayPerformance() {
    // One sample serves both labels and figures; a second one straight after it would measure a
    // far shorter interval.
    Sample s = sample();
    drawScreen(s.one ? kPercentOne : kPercentTwo);
    drawPercents(*this, s);
}

void Tezu::updatePerformance() {
    drawPercents(*this, sample());
}

void Tezu::displayPerformance2() {
    Sample s = sample();
    drawScreen(s.one ? kBarsOne : kBarsTwo);
    drawBars(*this, s);
}

void Tezu::updatePerformance2() {
    drawBars(*this, sample());
}
