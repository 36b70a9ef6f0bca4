/*
 * Turns raw readings such as clock fields, tick counts, byte counters and thousandths of a degree
 * into short texts, and does the arithmetic that some of them need first. Nothing here keeps
 * state, so the caller holds the earlier reading that processorLoad and transferRate compare with.
 * Their results then go to formatPercentText and formatRate. Numeric texts pass through one
 * bounded print helper.
 */
#include "pages/FieldFormat.h"

#include <algorithm>
#include <cstdio>

namespace tezu::pages {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// snprintf returns the length the full text would have had, or a negative number on error.
// Clamping that to 0 to 31 cuts a long text at the buffer and makes an error an empty string.
template <typename... Args>
std::string printed(const char* format, Args... args) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

}  // namespace

std::string formatClock(const std::tm& time, bool seconds) {
    if (seconds) {
        return printed("%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
    }
    return printed("%02d:%02d", time.tm_hour, time.tm_min);
}

std::string formatDate(const std::tm& time) {
    // tm_mon counts from 0; the clamp keeps a bad month inside the table.
    return printed("%d %s", time.tm_mday, kMonths[std::clamp(time.tm_mon, 0, 11)]);
}

std::string formatWeekday(const std::tm& time) {
    return kWeekdays[std::clamp(time.tm_wday, 0, 6)];
}

std::string formatUpShort(bigtime_t microseconds) {
    // 60000000 microseconds are one minute: 273840000000 give 4564 minutes, 76 hours and 3 days,
    // shown as "3d04h". A negative time counts as 0.
    int64 minutes = std::max<bigtime_t>(microseconds, 0) / 60000000;
    int64 hours = minutes / 60;
    int64 days = hours / 24;
    if (days >= 100) {
        return printed("%lldd", (long long)days);
    }
    if (days > 0) {
        return printed("%lldd%02lldh", (long long)days, (long long)(hours % 24));
    }
    if (hours > 0) {
        return printed("%lldh%02lldm", (long long)hours, (long long)(minutes % 60));
    }
    return printed("%lldm", (long long)minutes);
}

std::string formatLoad(int32 hundredths) {
    hundredths = std::max(hundredths, 0);
    if (hundredths < 1000) {
        return printed("%d.%02d", hundredths / 100, hundredths % 100);
    }
    if (hundredths < 10000) {
        // The second decimal is cut, not rounded: 1239 shows as "12.3".
        return printed("%d.%d", hundredths / 100, hundredths % 100 / 10);
    }
    return printed("%d", hundredths / 100);
}

std::string formatPercentText(int64 percent) {
    return printed("%d%%", int(std::clamp<int64>(percent, 0, 100)));
}

int64 percentOf(int64 used, int64 total) {
    if (total <= 0) {
        return 0;
    }
    // The product is taken in 128 bits because `used` * 100 can overflow 64. The result is not
    // limited to 0 to 100; formatPercentText does that.
    return int64(__int128(used) * 100 / total);
}

int64 processorLoad(int64 activeBefore, int64 totalBefore, int64 activeNow, int64 totalNow) {
    // Active ticks going from 50 to 80 while the total goes from 200 to 300 give 30.
    return percentOf(activeNow - activeBefore, totalNow - totalBefore);
}

std::string formatTemperature(int64 milliDegrees) {
    // Division truncates toward zero, so the half is added away from zero: -4600 becomes -5100 and
    // then -5, where adding 500 would give -4.
    int64 degrees = milliDegrees >= 0 ? (milliDegrees + 500) / 1000 : (milliDegrees - 500) / 1000;
    return printed("%lldC", (long long)degrees);
}

std::string formatIPv4(uint32 address) {
    return printed("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                   address & 0xFF);
}

std::string formatRate(int64 bytesPerSecond) {
    bytesPerSecond = std::max<int64>(bytesPerSecond, 0);
    if (bytesPerSecond < 1000000) {
        return printed("%lldkB/s", (long long)(bytesPerSecond / 1000));
    }
    if (bytesPerSecond < 10000000) {
        // 1560000 gives 15 tenths, shown as "1.5MB/s".
        int64 tenths = bytesPerSecond / 100000;
        return printed("%lld.%lldMB/s", (long long)(tenths / 10), (long long)(tenths % 10));
    }
    return printed("%lldMB/s", (long long)(bytesPerSecond / 1000000));
}

std::optional<int64> transferRate(int64 before, int64 now, bigtime_t microseconds) {
    if (now < before || microseconds <= 0) {
        return std::nullopt;
    }
    // Multiplying first keeps the fraction of a second: 3000 bytes in 2000000 microseconds are
    // 1500 per second. The wide type keeps the product from overflowing.
    return int64(__int128(now - before) * 1000000 / microseconds);
}

std::string formatSize(int64 bytes) {
    constexpr char kUnits[] = "KMGTPE";
    if (bytes < 1024) {
        return printed("%lld", (long long)std::max<int64>(bytes, 0));
    }
    // As df -h: the unit that leaves a figure below 1024, then the figure
    // raised to a tenth below 10 and to a whole unit from 10 on.
    __int128 divisor = 1024;
    int unit = 0;
    // Stops at index 5, the last letter in kUnits.
    while (bytes / divisor >= 1024 && unit < 5) {
        divisor *= 1024;
        ++unit;
    }
    // Adding divisor - 1 rounds up: 1600 bytes are 1.5625K and show as "1.6K". At 10200 bytes the
    // tenths reach 100, so the figure moves on to the whole form, "10K".
    __int128 tenths = (__int128(bytes) * 10 + divisor - 1) / divisor;
    if (tenths < 100) {
        return printed("%d.%d%c", int(tenths / 10), int(tenths % 10), kUnits[unit]);
    }
    __int128 whole = (__int128(bytes) + divisor - 1) / divisor;
    // Rounding up can reach 1024 although the loop stopped below it: 1048000 bytes are 1023.4K,
    // which becomes 1024 and is shown as "1.0M".
    if (whole >= 1024 && unit < 5) {
        return printed("1.0%c", kUnits[unit + 1]);
    }
    return printed("%lld%c", (long long)whole, kUnits[unit]);
}

std::string formatSongPosition(int32 milliseconds) {
    int32 seconds = std::max(milliseconds, 0) / 1000;
    int32 hours = seconds / 3600;
    if (hours > 0) {
        return printed("%d:%02d:%02d", hours, seconds / 60 % 60, seconds % 60);
    }
    return printed("%d:%02d", seconds / 60, seconds % 60);
}

TrackText splitTrack(std::string_view text) {
    size_t dash = text.find(" - ");
    if (dash == std::string_view::npos) {
        return {"", std::string(text)};
    }
    // Skips the three characters of the separator; later ones stay in the title, so "A - B - C"
    // gives "A" and "B - C".
    return {std::string(text.substr(0, dash)), std::string(text.substr(dash + 3))};
}

}  // namespace tezu::pages
