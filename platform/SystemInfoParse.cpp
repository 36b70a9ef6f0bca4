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

}  // namespace

std::string_view trimmedText(std::string_view s) {
    skipBlanks(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

ProcStatTicks parseProcStat(std::string_view text) {
    ProcStatTicks result;
    forEachLine(text, [&](std::string_view line) {
        int index;
        if (line.starts_with("cpu ")) {
            index = -1;
            line.remove_prefix(4);
        } else if (line.starts_with("cpu0 ")) {
            index = 0;
            line.remove_prefix(5);
        } else if (line.starts_with("cpu1 ")) {
            index = 1;
            line.remove_prefix(5);
        } else {
            // The per-processor lines come right after "cpu"; once they end
            // there is nothing more to find.
            return line.starts_with("cpu");
        }
        // user nice system idle iowait irq softirq steal [guest guest_nice]
        int64 fields[8] = {};
        int count = 0;
        for (; count < 8; ++count) {
            auto value = takeNumber(line);
            // Ten figures summed must not overflow; no real counter comes near.
            if (!value || *value > INT64_MAX / 16) {
                break;
            }
            fields[count] = *value;
        }
        // Kernels before 2.6.11 stop after softirq (no steal); fewer than
        // seven fields is no line we understand.
        if (count < 7) {
            return true;
        }
        int64 active = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
        if (index < 0) {
            result.all = CpuTicks{active, active + fields[3] + fields[4]};
        } else {
            result.active[index] = active;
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
        } else if (key == "SwapTotal") {
            target = &result.swapTotalKB;
        } else if (key == "SwapFree") {
            target = &result.swapFreeKB;
        }
        if (target != nullptr) {
            auto value = takeNumber(rest);
            if (value && trimmedText(rest) == "kB") {
                *target = *value;
            }
        }
        return !(result.totalKB && result.availableKB && result.swapTotalKB && result.swapFreeKB);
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
        if (colon == std::string_view::npos || trimmedText(line.substr(0, colon)) != "cpu MHz") {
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
    if (!value || !trimmedText(text).empty() || *value > INT64_MAX / 1000) {
        return std::nullopt;
    }
    return *value * 1000;
}

std::optional<int32> parseCpuList(std::string_view text) {
    text = trimmedText(text);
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

std::optional<int32> parseLoadAverage(std::string_view text) {
    auto whole = takeNumber(text);
    if (!whole || *whole > INT32_MAX / 100 - 1) {
        return std::nullopt;
    }
    int64 hundredths = *whole * 100;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        // The kernel writes two decimals; more would be noise, fewer tenths.
        int64 scale = 10;
        while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
            hundredths += (text.front() - '0') * scale;
            scale /= 10;
            text.remove_prefix(1);
        }
    }
    if (!text.empty() && text.front() != ' ' && text.front() != '\n') {
        return std::nullopt;
    }
    return int32(hundredths);
}

namespace {

// A hexadecimal field of /proc/net/route.
std::optional<uint32> takeHex(std::string_view& s) {
    skipBlanks(s);
    uint32 value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc()) {
        return std::nullopt;
    }
    s.remove_prefix(size_t(ptr - s.data()));
    return value;
}

std::string_view takeWord(std::string_view& s) {
    skipBlanks(s);
    size_t end = 0;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t') {
        ++end;
    }
    std::string_view word = s.substr(0, end);
    s.remove_prefix(end);
    return word;
}

constexpr uint32 kRouteUp = 0x0001;  // RTF_UP

}  // namespace

std::optional<std::string> parseDefaultRoute(std::string_view text) {
    std::optional<std::string> best;
    int64 bestMetric = 0;
    bool header = true;
    forEachLine(text, [&](std::string_view line) {
        if (header) {
            header = false;  // "Iface Destination Gateway Flags ..."
            return true;
        }
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        std::string_view name = takeWord(line);
        auto destination = takeHex(line);
        auto gateway = takeHex(line);
        auto flags = takeHex(line);
        auto refCount = takeNumber(line);
        auto use = takeNumber(line);
        auto metric = takeNumber(line);
        auto mask = takeHex(line);
        if (name.empty() || !destination || !gateway || !flags || !refCount || !use || !metric ||
            !mask) {
            return true;
        }
        if (*destination == 0 && *mask == 0 && (*flags & kRouteUp) != 0 &&
            (!best || *metric < bestMetric)) {
            best = std::string(name);
            bestMetric = *metric;
        }
        return true;
    });
    return best;
}

std::optional<InterfaceBytes> parseNetDev(std::string_view text, std::string_view name) {
    std::optional<InterfaceBytes> result;
    forEachLine(text, [&](std::string_view line) {
        // "  eth0: 1234 56 0 0 0 0 0 0 7890 12 ...": the name is padded on
        // the left, and long names run into the first counter.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmedText(line.substr(0, colon)) != name) {
            return true;
        }
        std::string_view rest = line.substr(colon + 1);
        // Receive: bytes packets errs drop fifo frame compressed multicast;
        // then transmit: bytes ...
        int64 fields[9] = {};
        for (int i = 0; i < 9; ++i) {
            auto value = takeNumber(rest);
            if (!value) {
                return false;
            }
            fields[i] = *value;
        }
        result = InterfaceBytes{fields[0], fields[8]};
        return false;
    });
    return result;
}

std::optional<int64> parseSysfsInteger(std::string_view text) {
    text = trimmedText(text);
    int64 value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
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
