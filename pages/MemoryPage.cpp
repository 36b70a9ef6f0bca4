/*
 * Turns one system reading into three kilobyte figures and writes them beside fixed labels. The
 * full draw and the refresh each take their own reading and pass it to the same drawing step, so
 * the three figures shown together always come from one instant. The formatters raise negative
 * input to 0 before any digit is taken from it.
 */
#include "pages/MemoryPage.h"

#include "platform/SystemInfo.h"
#include "replicant/Tezu.h"

namespace tezu::pages {
namespace {

char digit(int64 value, int64 unit) {
    return char('0' + (value / unit) % 10);
}

// Groups of three digits separated by "." (at least four digits), then `unit`.
std::string grouped(int64 v, const char* unit) {
    // Holds for 0 to 9,999,999 only: an eighth digit would vanish, 12345678 coming out as
    // "2.345.678".
    std::string out;
    if (v >= 1000000) {
        out = {digit(v, 1000000), '.', digit(v, 100000), digit(v, 10000), digit(v, 1000), '.'};
    } else if (v >= 100000) {
        out = {digit(v, 100000), digit(v, 10000), digit(v, 1000), '.'};
    } else if (v >= 10000) {
        out = {digit(v, 10000), digit(v, 1000), '.'};
    } else {
        out = {digit(v, 1000), '.'};
    }
    out += {digit(v, 100), digit(v, 10), digit(v, 1)};
    return out + unit;
}

constexpr int64 kLargestKB = 9999999;

}  // namespace

MemoryFigures memoryFigures(const system_info& info) {
    MemoryFigures f;
    f.total = int64(info.max_pages) * 4;
    f.used = int64(info.used_pages) * 4;
    // Derived, not read, so used and free always add up to total.
    f.free = f.total - f.used;
    return f;
}

std::string formatGroupedKB(int64 kilobytes) {
    int64 v = kilobytes < 0 ? 0 : kilobytes;
    if (v > kLargestKB) {
        // The division cuts off: 10,000,000 / 1024 is 9765, shown as "9.765MB".
        return grouped(v / 1024, "MB");
    }
    return grouped(v, "kB");
}

std::string formatCompactKB(int64 kilobytes) {
    int64 v = kilobytes < 0 ? 0 : kilobytes;
    if (v <= 9) {
        return {digit(v, 1), 'k', 'B'};
    }
    if (v <= 99) {
        return {digit(v, 10), digit(v, 1), 'k', 'B'};
    }
    if (v <= 999) {
        return {digit(v, 100), digit(v, 10), digit(v, 1), 'k', 'B'};
    }
    return formatGroupedKB(v);
}

}  // namespace tezu::pages

using namespace tezu::pages;

namespace {

constexpr char kMemoryLabels[4][21] = {
    "     ::memory::     ",
    " total:             ",
    "  used:             ",
    "  free:             ",
};

}  // namespace

void tezu::pages::drawMemoryFigures(Tezu& view, const system_info& info) {
    MemoryFigures f = memoryFigures(info);
    view.drawFigure(1, kMemoryFigureColumn, formatGroupedKB(f.total));
    view.drawFigure(2, kMemoryFigureColumn, formatGroupedKB(f.used));
    view.drawFigure(3, kMemoryFigureColumn, formatCompactKB(f.free));
}

void Tezu::displayMemory() {
    system_info info;
    get_system_info(&info, B_SYSTEM_INFO_MEMORY);
    // The labels go first, since their rows are blank where the figures stand and would wipe
    // figures already drawn.
    drawScreen(kMemoryLabels);
    drawMemoryFigures(*this, info);
}

void Tezu::updateMemory() {
    system_info info;
    get_system_info(&info, B_SYSTEM_INFO_MEMORY);
    drawMemoryFigures(*this, info);
}
