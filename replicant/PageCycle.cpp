// The page cycle: which page is on the module, the step to the next one on
// every 'togl', the refresh ticks 'upd1' (four a second) and 'upd2' (one a
// second) for the page on show, and the user's new text lines ('pref').
//
// Pages by number (the value of `screen`):
//   1 Custom       2 Custom2       3 System        4 Memory
//   5 Performance  6 Performance2  7 Diskspace     8 Diskspace2
//   9 CL-Amp title (only while the player runs)    10 VU-Meter
#include <algorithm>
#include <cstring>

#include "lcd/Commands.h"
#include "platform/Looper.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

constexpr int kFirstPage = 1;
constexpr int kLastPage = 10;
constexpr int kTitlePage = 9;
constexpr int kVUMeterPage = 10;

// Each page's refresh and the tick that brings it: 'upd1' four times a
// second (fast) or 'upd2' once a second.
struct PageRefresh {
    void (Tezu::*update)();
    bool fast;
};
const PageRefresh kRefreshes[kLastPage + 1] = {
    {nullptr, false},  // 0: the start-up screen
    {&Tezu::updateUser, false},
    {&Tezu::updateUser2, false},
    {&Tezu::updateSystem, true},
    {&Tezu::updateMemory, false},
    {&Tezu::updatePerformance, false},
    {&Tezu::updatePerformance2, true},
    {&Tezu::updateDiskspace, false},
    {&Tezu::updateDiskspace2, false},
    {&Tezu::updateTitle, true},
    {&Tezu::updateVUMeter, true},
};

bool anyPageEnabled() {
    for (int page = kFirstPage; page <= kLastPage; ++page) {
        if (pageFlag(page)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void Tezu::MessageReceived(BMessage* message) {
    bool deviceNews = false;
    switch (message->what) {
        case kMsgToggle:
            deviceNews = checkDevice();
            if (running && !paused) {
                redrawAfterStall();
                pageStep();
            } else {
                BView::MessageReceived(message);
            }
            break;
        case kMsgUpdateFast:
            deviceNews = checkDevice();
            if (!redrawAfterStall() && !pageStepWaiting()) {
                refresh(true);
            }
            break;
        case kMsgUpdateSlow:
            deviceNews = checkDevice();
            if (!redrawAfterStall() && !pageStepWaiting()) {
                refresh(false);
            }
            break;
        case kMsgDevice:
            checkDevice();
            break;
        case kMsgPrefs:
            storePrefs(message);
            writeConfig();
            run();
            break;
        default:
            BView::MessageReceived(message);
            break;
    }
    // The timers change nothing about the port's device unless the watch
    // had news; every other message may have (a menu choice, a restart).
    bool timer = message->what == kMsgToggle || message->what == kMsgUpdateFast ||
                 message->what == kMsgUpdateSlow;
    followState(deviceNews || !timer);
}

// Page 9 asks the roster, and only when its flag is set, so the bus is not
// asked about the player while its page is out of the cycle.
bool Tezu::pageShowable(int page) {
    if (page < kFirstPage || page > kLastPage || !pageFlag(page)) {
        return false;
    }
    return page != kTitlePage || (playerRunning && playerRunning());
}

void Tezu::drawPage(int page) {
    switch (page) {
        case 1:
            displayUser();
            break;
        case 2:
            displayUser2();
            break;
        case 3:
            displaySystem();
            break;
        case 4:
            displayMemory();
            break;
        case 5:
            displayPerformance();
            break;
        case 6:
            displayPerformance2();
            break;
        case 7:
            displayDiskspace();
            break;
        case 8:
            displayDiskspace2();
            break;
        case 9:
            displayTitle();
            break;
        case 10:
            displayVUMeter();
            break;
        default:
            break;
    }
}

// Moves to the first showable page after the current one, drawing at most
// one page. Past the last page it wraps to the start once within the same
// step, so no step is lost at the wrap; a second pass that also finds
// nothing ends the step with `screen` at 11, which keeps the step from
// searching for ever when enabled pages are not showable (page 9 alone,
// without the player).
void Tezu::pageStep() {
    for (int pass = 0; pass < 2; ++pass) {
        disableMarquee();
        ++screen;
        for (int page = kFirstPage; page <= kLastPage; ++page) {
            if (screen != page) {
                continue;
            }
            if (pageShowable(page)) {
                drawPage(page);
                break;
            }
            screen = page + 1;
        }
        if (screen <= kLastPage) {
            return;
        }
        // No page enabled at all: keep what the module shows and let
        // `screen` climb until a page is enabled.
        if (!anyPageEnabled()) {
            return;
        }
        if (pass == 0) {
            screen = 0;
        }
    }
}

// The three timers come due together at every page step, and the refresh
// ticks are queued first: a refresh with the step waiting behind it would
// send figures that the step's full draw overwrites a moment later.
bool Tezu::pageStepWaiting() {
    BLooper* looper = Looper();
    return running && !paused && looper && looper->IsMessageWaiting(kMsgToggle);
}

// A stuck line has drained: the bytes it dropped leave the module showing a
// mix of what was and what should be, so the page on show is drawn in full.
bool Tezu::redrawAfterStall() {
    if (!port || !port->LineDrained()) {
        return false;
    }
    if (screen == 0 && running) {
        // The start-up screen is on show until the first step.
        write(&tezu::lcd::CURSOR_HOME, 1);
        for (const tezu::lcd::Row& row : tezu::lcd::startupScreen()) {
            write(row.data(), row.size());
        }
    } else if (pageShowable(screen)) {
        drawPage(screen);
    }
    return true;
}

void Tezu::refresh(bool fast) {
    if (screen < kFirstPage || screen > kLastPage || kRefreshes[screen].fast != fast ||
        !pageFlag(screen)) {
        return;
    }
    if (screen == kTitlePage && !(playerRunning && playerRunning())) {
        return;
    }
    // The member is taken out of the table first: GCC 12 under
    // -fsanitize=bounds, at -O0, loads the index of a call written as
    // `(this->*kRefreshes[screen].update)()` only on the path of a virtual
    // member, and on the other path checks a register never loaded and
    // reports a garbage index.
    void (Tezu::*update)() = kRefreshes[screen].update;
    (this->*update)();
}

// The tick that refreshes the page on show. The VU meter's refresh and
// those of the user pages without a live field send and read nothing, so
// they have none. The title page keeps its tick while the player is gone,
// since each tick asks for it.
Tezu::RefreshTick Tezu::tickOnShow() {
    if (screen < kFirstPage || screen > kLastPage || !pageFlag(screen) || screen == kVUMeterPage) {
        return RefreshTick::none;
    }
    if ((screen == 1 || screen == 2) && !userPageLive(screen)) {
        return RefreshTick::none;
    }
    return kRefreshes[screen].fast ? RefreshTick::fast : RefreshTick::slow;
}

// A tick that would find nothing to do costs a wake-up of the window's
// thread, four or five times a second; held in its runner it costs nothing
// and keeps its phase. A line that is stuck, or has drained and still waits
// for its redraw, takes both ticks to notice it.
void Tezu::holdIdleTicks() {
    RefreshTick tick = tickOnShow();
    bool line = port && port->LineAwaitsRedraw();
    if (upd1Runner) {
        upd1Runner->SetHeld(!line && tick != RefreshTick::fast);
    }
    if (upd2Runner) {
        upd2Runner->SetHeld(!line && tick != RefreshTick::slow);
    }
}

void Tezu::followState(bool lookUpDevice) {
    updateToolTip(lookUpDevice);
    holdIdleTicks();
}

// The eight lines in the settings file's form: a text of 20 characters or
// more gives its first 20; a shorter one is followed by one NUL and then
// spaces; a missing field leaves 20 spaces. Never more than 20 bytes a line.
void Tezu::storePrefs(BMessage* message) {
    static constexpr const char* kFields[8] = {"line1", "line2", "line3", "line4",
                                               "line5", "line6", "line7", "line8"};
    for (int k = 0; k < 8; ++k) {
        char* line = customLine(k);
        std::memset(line, ' ', kLineLength);
        const char* text = nullptr;
        if (message->FindString(kFields[k], &text) != B_OK || text == nullptr) {
            continue;
        }
        size_t length = strnlen(text, kLineLength);
        std::memcpy(line, text, length);
        if (length < size_t(kLineLength)) {
            line[length] = '\0';
        }
    }
}
