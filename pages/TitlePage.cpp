/*
 * Shows what the player is doing: its title as a marquee on the top row, then times, bit rate and
 * state. displayTitle draws the labels, starts the link to the player if needed, refreshes it and
 * draws everything; updateTitle refreshes and redraws the title if it changed, but does not start
 * the link, so displayTitle comes first. Neither touches the player while remote is null.
 * lastTitle remembers the title between calls, and the field functions return fixed widths padded
 * with spaces, so a shorter text covers a longer one before it.
 */
#include "pages/TitlePage.h"

#include <algorithm>

#include "player/CLAmp_FrontEnd.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace tezu::pages {
namespace {

constexpr int32 kLongFormFrom = 600;           // seconds of the total or the elapsed time
constexpr int32 kHoursFormFrom = 100 * 60000;  // 100 minutes, in ms
// From here the hours need two digits, and the closing "m" is dropped to stay in five cells.
constexpr int32 kTwoHourDigitsFrom = 10 * 3600000;
constexpr int32 kWholeHoursFrom = 100 * 3600000;

char digit(int32 value) {
    return char('0' + value);
}

// "m:ss" with the digits the formula gives (also for a value below 0).
void shortTime(int32 v, char* out) {
    // 83,000 ms gives "1:23". The last digit needs no % 60, since 60 is a multiple of 10.
    out[0] = digit((v / 60000) % 10);
    out[1] = ':';
    out[2] = digit(((v / 1000) % 60) / 10);
    out[3] = digit((v / 1000) % 10);
}

// Five cells: "mm:ss" below 100 minutes, then hours and minutes.
void longTime(int32 v, char* out) {
    // 5,025,000 ms gives "83:45"; 6,000,000 ms, exactly 100 minutes, is the first to show hours,
    // as "1h40m".
    if (v < kHoursFormFrom) {
        out[0] = digit((v / 600000) % 10);
        out[1] = digit((v / 60000) % 10);
        out[2] = ':';
        out[3] = digit(((v / 1000) % 60) / 10);
        out[4] = digit((v / 1000) % 10);
        return;
    }
    int32 hours = v / 3600000;
    int32 minutes = (v / 60000) % 60;
    if (v < kTwoHourDigitsFrom) {
        out[0] = digit(hours);
        out[1] = 'h';
        out[2] = digit(minutes / 10);
        out[3] = digit(minutes % 10);
        out[4] = 'm';
    } else if (v < kWholeHoursFrom) {
        out[0] = digit(hours / 10);
        out[1] = digit(hours % 10);
        out[2] = 'h';
        out[3] = digit(minutes / 10);
        out[4] = digit(minutes % 10);
    } else {
        // A 32-bit time in milliseconds ends at 596 hours: three digits.
        out[0] = digit(hours / 100);
        out[1] = digit((hours / 10) % 10);
        out[2] = digit(hours % 10);
        out[3] = 'h';
        out[4] = ' ';
    }
}

template <size_t N>
std::array<char, N> spaces() {
    std::array<char, N> a;
    a.fill(' ');
    return a;
}

}  // namespace

TimeField titleTimeField(bool playing, int32 totTime, int32 currTime) {
    TimeField f = spaces<11>();
    if (!playing) {
        f[0] = 'n';
        f[1] = '/';
        f[2] = 'a';
        return f;
    }
    // A stream's total is 0: the form follows the elapsed time then, or it
    // would wrap to 0:00 every ten minutes.
    if (std::max(totTime, currTime) / 1000 < kLongFormFrom) {
        // Fills 9 cells; the two spaces left over cover the end of an earlier long form.
        shortTime(totTime, &f[0]);
        f[4] = '/';
        shortTime(currTime, &f[5]);
    } else {
        // Both times take the long form even if one is short: 720,000 ms in all and 65,000 ms
        // elapsed give "12:00/01:05", all 11 cells.
        longTime(totTime, &f[0]);
        f[5] = '/';
        longTime(currTime, &f[6]);
    }
    return f;
}

ShortField bitRateField(bool playing, int32 b) {
    ShortField f = spaces<7>();
    // A rate of two digits gets a space at the end: 96 gives "96kb/s ", 128 gives "128kb/s". Below
    // 10 or above 999 it shows as "n/a".
    if (playing && b >= 10 && b <= 99) {
        f = {digit((b / 10) % 10), digit(b % 10), 'k', 'b', '/', 's', ' '};
    } else if (playing && b >= 100 && b <= 999) {
        f = {digit((b / 100) % 10), digit((b / 10) % 10), digit(b % 10), 'k', 'b', '/', 's'};
    } else {
        f[0] = 'n';
        f[1] = '/';
        f[2] = 'a';
    }
    return f;
}

ShortField playStateField(bool playing, bool paused) {
    if (!playing) {
        return {'s', 't', 'o', 'p', 'p', 'e', 'd'};
    }
    if (paused) {
        return {'p', 'a', 'u', 's', 'e', 'd', ' '};
    }
    return {'p', 'l', 'a', 'y', 'i', 'n', 'g'};
}

int titleLength(const char* title) {
    int n = 0;
    // The bound is tested first, so a title that fills all kTitleBytes needs no NUL.
    while (n < kTitleBytes && title[n] != 0) {
        ++n;
    }
    return n;
}

TitleCopy titleCopy(const char* title) {
    TitleCopy copy;
    // Copies past the NUL too, so title must have kTitleBytes readable bytes.
    for (int i = 0; i < kTitleBytes; ++i) {
        copy[size_t(i)] = title[i];
    }
    return copy;
}

void startPlayerLink() {
    // The front end's thread runs at the display priority.
    constexpr long kFrontEndPriority = 15;
    // remoteInit lets StartRunning be called once, however often the page is opened.
    if (remote && !remoteInit) {
        remote->StartRunning(false, kFrontEndPriority);
        remoteInit = true;
    }
}

int takeOverTitle(const char* title, char* lastTitle) {
    int n = 0;
    while (n < kTitleBytes && title[n] != 0) {
        lastTitle[n] = title[n];
        ++n;
    }
    return n;
}

bool updateLastTitle(const char* title, char* lastTitle) {
    bool changed = false;
    // Goes on after the first difference, because lastTitle must end up equal to the whole title.
    for (int n = 0; n < kTitleBytes; ++n) {
        if (title[n] != lastTitle[n]) {
            lastTitle[n] = title[n];
            changed = true;
        }
    }
    return changed;
}

}  // namespace tezu::pages

using namespace tezu::pages;

namespace {

constexpr char kTitleLabels[4][21] = {
    "     ::title::      ",
    "   time:            ",
    "bitrate:            ",
    " status:            ",
};


void drawTitleFigures(Tezu& view, CLAmp_FrontEnd& player) {
    TimeField time = titleTimeField(player.Playing(), player.TotTime(), player.CurrTime());
    view.drawString(1, kTitleFigureColumn, time.data(), int(time.size()));
    ShortField rate = bitRateField(player.Playing(), player.BitRate());
    view.drawString(2, kTitleFigureColumn, rate.data(), int(rate.size()));
    ShortField state = playStateField(player.Playing(), player.Paused());
    view.drawString(3, kTitleFigureColumn, state.data(), int(state.size()));
}

}  // namespace

void Tezu::displayTitle() {
    drawScreen(kTitleLabels);
    if (!remote) {
        return;
    }
    startPlayerLink();
    remote->Refresh();
    // The copy is taken before anything is drawn: the marquee blanks the
    // buffer it is given, and the front end's own must stay as it came.
    TitleCopy title = titleCopy(remote->Title());
    int n = takeOverTitle(title.data(), lastTitle);
    drawMarquee(0, 0, title.data(), n);
    drawTitleFigures(*this, *remote);
}

void Tezu::updateTitle() {
    if (!remote) {
        return;
    }
    remote->Refresh();
    TitleCopy title = titleCopy(remote->Title());
    // The comparison comes before drawMarquee, which blanks the copy it is given.
    if (updateLastTitle(title.data(), lastTitle)) {
        drawMarquee(0, 0, title.data(), titleLength(title.data()));
    }
    drawTitleFigures(*this, *remote);
}
