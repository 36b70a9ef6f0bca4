/*
 * Formats the clock speed, memory size and uptime as short texts and writes them beside fixed
 * labels. The full draw writes the clock and memory once, then calls the refresh for the uptime,
 * which is the one figure a later refresh renews. Each formatter picks its form by size, so that
 * the digits it writes hold the whole number.
 */
#include "pages/SystemPage.h"

#include "platform/OS.h"
#include "platform/SystemInfo.h"
#include "replicant/Tezu.h"

namespace tezu::pages {
namespace {

// Digits above the asked place are dropped silently and a negative value would give a character
// below '0', so callers clamp and check the range first.
char digit(int64 value, int64 unit) {
    return char('0' + (value / unit) % 10);
}

}  // namespace

std::string formatClockSpeed(int64 hertz) {
    int64 s = hertz < 0 ? 0 : hertz;
    int64 m = s / 1000000;
    if (m <= 99) {
        return {digit(s, 10000000), digit(s, 1000000), 'M', 'H', 'z'};
    }
    if (m <= 999) {
        return {digit(s, 100000000), digit(s, 10000000), digit(s, 1000000), 'M', 'H', 'z'};
    }
    // From 9.95 GHz the tenths form would need two whole digits: whole
    // gigahertz, rounded to the nearest, at most three digits.
    if (s < 9950000000) {
        // Half a tenth is added before the digits are cut: 1,450,000,000 becomes 1,500,000,000 and
        // reads "1.5GHz", while 1,449,999,999 reads "1.4GHz".
        int64 r = s + 50000000;
        return {digit(r, 1000000000), '.', digit(r, 100000000), 'G', 'H', 'z'};
    }
    constexpr int64 kCap = 999;
    // The cap is tested before the half is added, so a huge reading cannot overflow the sum.
    int64 g = s >= kCap * 1000000000 ? kCap : (s + 500000000) / 1000000000;
    return std::to_string(g) + "GHz";
}

std::string formatInstalledMemory(int32 maxPages) {
    // Part megabytes are cut off. Below 10 a leading zero stays: 1280 pages give 5, shown as
    // "05MB".
    int32 b = maxPages < 0 ? 0 : maxPages / 256;
    if (b <= 99) {
        return {digit(b, 10), digit(b, 1), 'M', 'B'};
    }
    if (b <= 999) {
        return {digit(b, 100), digit(b, 10), digit(b, 1), 'M', 'B'};
    }
    if (b <= 9999) {
        return {digit(b, 1000), '.', digit(b, 100), digit(b, 10), digit(b, 1), 'M', 'B'};
    }
    return std::to_string((int64(b) + 512) / 1024) + "GB";
}

std::string formatUptime(bigtime_t microseconds) {
    int64 t = microseconds < 0 ? 0 : microseconds;
    int64 hours = t / 3600000000LL;
    int64 whole = t / 1000000;
    // For 45,296 whole seconds and 12 hours, 2,096 seconds remain: 34 minutes, then 56 seconds,
    // giving "12:34:56".
    int64 minutes = (whole - 3600 * hours) / 60;
    int64 seconds = whole - 3600 * hours - 60 * minutes;
    if (hours <= 99) {
        return {digit(hours, 10),   digit(hours, 1),   ':',
                digit(minutes, 10), digit(minutes, 1), ':',
                digit(seconds, 10), digit(seconds, 1)};
    }
    if (hours <= 999) {
        return {digit(hours, 100),
                digit(hours, 10),
                digit(hours, 1),
                ':',
                digit(minutes, 10),
                digit(minutes, 1),
                ':',
                digit(seconds, 10),
                digit(seconds, 1)};
    }
    int64 days = hours / 24;
    int64 h = hours % 24;
    if (days <= 99) {
        return {digit(days, 10),    digit(days, 1),   'd', ' ', digit(h, 10), digit(h, 1), ':',
                digit(minutes, 10), digit(minutes, 1)};
    }
    if (days <= 999) {
        // The third day digit takes the cell of the space, which keeps the text at nine cells.
        return {digit(days, 100),
                digit(days, 10),
                digit(days, 1),
                'd',
                digit(h, 10),
                digit(h, 1),
                ':',
                digit(minutes, 10),
                digit(minutes, 1)};
    }
    // A fifth day digit would be lost, 10000 reading "0000", so days and hours both stop at their
    // highest values.
    if (days > 9999) {
        days = 9999;
        h = 23;
    }
    return {digit(days, 1000),
            digit(days, 100),
            digit(days, 10),
            digit(days, 1),
            'd',
            ' ',
            digit(h, 10),
            digit(h, 1),
            'h'};
}

}  // namespace tezu::pages

using namespace tezu::pages;

namespace {

constexpr char kSystemLabels[4][21] = {
    "     ::system::     ",
    "   CPU:             ",
    "   RAM:             ",
    "uptime:             ",
};

}  // namespace

void Tezu::displaySystem() {
    system_info info;
    get_system_info(&info, B_SYSTEM_INFO_MEMORY);
    drawScreen(kSystemLabels);
    std::string clock = formatClockSpeed(info.cpu_clock_speed);
    drawString(1, kSystemFigureColumn, clock.data(), int(clock.size()));
    std::string memory = formatInstalledMemory(info.max_pages);
    drawString(2, kSystemFigureColumn, memory.data(), int(memory.size()));
    // Draws the uptime at once, so the row does not stay empty until the first refresh.
    updateSystem();
}

void Tezu::updateSystem() {
    drawFigure(3, kSystemFigureColumn, formatUptime(system_time()));
}
