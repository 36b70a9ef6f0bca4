// Pure parsers of the Linux system figures. Every function takes the file's
// text as it is; lines cut off at the end of a short read are ignored, so a
// reader may hand over just the first part of a long file.
#include "platform/SystemInfoParse.h"

#include <charconv>
#include <climits>

namespace tezu::kit {
namespace {

// Calls `visit` with every complete line (without its '\n'); stops early
// when it returns false.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return;  // a line without its end was cut off by the read
        }
        if (!visit(text.substr(0, end))) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

void skipBlanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
}

// A non-negative decimal number at the start of `s` (after blanks); `s`
// moves past it.
std::optional<int64> takeNumber(std::string_view& s) {
    skipBlanks(s);
    int64 value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || value < 0) {
        return std::nullopt;
    }
    s.remove_prefix(size_t(ptr - s.data()));
    return value;
}

std::string_view trim(std::string_view s) {
    skipBlanks(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

ProcStatTicks parseProcStat(std::string_view text) {
    ProcStatTicks result;
    forEachLine(text, [&](std::string_view line) {
        int index;
        if (line.starts_with("cpu0 ")) {
            index = 0;
        } else if (line.starts_with("cpu1 ")) {
            index = 1;
        } else {
            // The per-processor lines come right after "cpu"; once they end
            // there is nothing more to find.
            return line.starts_with("cpu");
        }
        line.remove_prefix(5);
        // user nice system idle iowait irq softirq steal [guest guest_nice]
        int64 fields[8] = {};
        int count = 0;
        for (; count < 8; ++count) {
            auto value = takeNumber(line);
            if (!value) {
                break;
            }
            fields[count] = *value;
        }
        // Kernels before 2.6.11 stop after softirq (no steal); fewer than
        // seven fields is no line we understand.
        if (count >= 7) {
            result.active[index] =
                fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
        }
        return true;
    });
    return result;
}

MemInfo parseMemInfo(std::string_view text) {
    MemInfo result;
    std::optional<int64> freeKB;
    forEachLine(text, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return true;
        }
        std::string_view key = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        std::optional<int64>* target = nullptr;
        if (key == "MemTotal") {
            target = &result.totalKB;
        } else if (key == "MemAvailable") {
            target = &result.availableKB;
        } else if (key == "MemFree") {
            target = &freeKB;
        }
        if (target != nullptr) {
            auto value = takeNumber(rest);
            if (value && trim(rest) == "kB") {
                *target = *value;
            }
        }
        return !(result.totalKB && result.availableKB);
    });
    if (!result.availableKB) {
        result.availableKB = freeKB;
    }
    return result;
}

std::optional<int64> parseCpuInfoClock(std::string_view text) {
    std::optional<int64> result;
    forEachLine(text, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "cpu MHz") {
            return true;
        }
        std::string_view rest = line.substr(colon + 1);
        auto whole = takeNumber(rest);
        if (!whole || *whole > INT64_MAX / 1000000) {
            return false;
        }
        int64 hertz = *whole * 1000000;
        if (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            // Up to six digits of fraction are whole hertz; more are noise.
            int64 scale = 100000;
            while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' && scale > 0) {
                hertz += (rest.front() - '0') * scale;
                scale /= 10;
                rest.remove_prefix(1);
            }
        }
        result = hertz;
        return false;  // the first processor's line is the one
    });
    return result;
}

std::optional<int64> parseCpuFreqMax(std::string_view text) {
    auto value = takeNumber(text);
    if (!value || !trim(text).empty() || *value > INT64_MAX / 1000) {
        return std::nullopt;
    }
    return *value * 1000;
}

std::optional<int32> parseCpuList(std::string_view text) {
    text = trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    int64 count = 0;
    while (!text.empty()) {
        auto first = takeNumber(text);
        if (!first) {
            return std::nullopt;
        }
        int64 last = *first;
        if (!text.empty() && text.front() == '-') {
            text.remove_prefix(1);
            auto end = takeNumber(text);
            if (!end || *end < *first) {
                return std::nullopt;
            }
            last = *end;
        }
        count += last - *first + 1;
        if (count > INT32_MAX) {
            return std::nullopt;
        }
        if (!text.empty()) {
            if (text.front() != ',') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
    }
    return int32(count);
}

int64 ticksToMicroseconds(int64 ticks, int64 ticksPerSecond) {
    if (ticksPerSecond <= 0) {
        return 0;
    }
    if (1000000 % ticksPerSecond == 0) {
        return ticks * (1000000 / ticksPerSecond);
    }
    return ticks / ticksPerSecond * 1000000 + ticks % ticksPerSecond * 1000000 / ticksPerSecond;
}

int32 kilobytesToPages(int64 kilobytes) {
    if (kilobytes <= 0) {
        return 0;
    }
    int64 pages = kilobytes / (B_PAGE_SIZE / 1024);
    return pages > INT32_MAX ? INT32_MAX : int32(pages);
}

}  // namespace tezu::kit
