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
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

constexpr int kFirstPage = 1;
constexpr int kLastPage = 10;
constexpr int kTitlePage = 9;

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
    switch (message->what) {
        case kMsgToggle:
            checkDevice();
            if (running && !paused) {
                redrawAfterStall();
                pageStep();
            } else {
                BView::MessageReceived(message);
            }
            break;
        case kMsgUpdateFast:
            checkDevice();
            if (!redrawAfterStall()) {
                fastRefresh();
            }
            break;
        case kMsgUpdateSlow:
            checkDevice();
            if (!redrawAfterStall()) {
                slowRefresh();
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
    // Every change of the link's state happens in a handler; the refresh
    // ticks make the tool tip follow within a quarter of a second.
    updateToolTip();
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

void Tezu::fastRefresh() {
    if (screen == 3 && showDisplaySystem) {
        updateSystem();
    }
    if (screen == 6 && showDisplayPerformance2) {
        updatePerformance2();
    }
    if (screen == kTitlePage && showDisplayTitle && playerRunning && playerRunning()) {
        updateTitle();
    }
    if (screen == 10 && showDisplayVUMeter) {
        updateVUMeter();
    }
}

// The user pages are refreshed only while the one on show holds a live
// field; without fields their refresh sends and reads nothing.
void Tezu::slowRefresh() {
    if (screen == 1 && showDisplayUser) {
        updateUser();
    }
    if (screen == 2 && showDisplayUser2) {
        updateUser2();
    }
    if (screen == 4 && showDisplayMemory) {
        updateMemory();
    }
    if (screen == 5 && showDisplayPerformance) {
        updatePerformance();
    }
    if (screen == 7 && showDisplayDiskspace) {
        updateDiskspace();
    }
    if (screen == 8 && showDisplayDiskspace2) {
        updateDiskspace2();
    }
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
