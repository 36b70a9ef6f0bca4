// Feeds arbitrary text to the /proc and sysfs parsers: none may crash,
// read past its input, give a negative figure or an empty interface name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/SystemInfoParse.h"

// Runs one input through each parser in turn and aborts on an impossible result, which the fuzzer
// records as a crash. An empty optional passes, since refusing text is a valid answer. The view
// carries no terminator, so parsers must stop at its size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tezu::kit::ProcStatTicks ticks = tezu::kit::parseProcStat(text);
    for (const auto& t : ticks.active) {
        if (t && *t < 0) {
            std::abort();
        }
    }
    tezu::kit::MemInfo mem = tezu::kit::parseMemInfo(text);
    if ((mem.totalKB && *mem.totalKB < 0) || (mem.availableKB && *mem.availableKB < 0)) {
        std::abort();
    }
    if (auto clock = tezu::kit::parseCpuInfoClock(text); clock && *clock < 0) {
        std::abort();
    }
    if (auto clock = tezu::kit::parseCpuFreqMax(text); clock && *clock < 0) {
        std::abort();
    }
    // Zero fails here, unlike the figures above: a list that names no processor must give an empty
    // optional.
    if (auto count = tezu::kit::parseCpuList(text); count && *count <= 0) {
        std::abort();
    }
    // Equality is allowed: a processor with no idle ticks has active equal to total.
    if (ticks.all && (ticks.all->active < 0 || ticks.all->total < ticks.all->active)) {
        std::abort();
    }
    if ((mem.swapTotalKB && *mem.swapTotalKB < 0) || (mem.swapFreeKB && *mem.swapFreeKB < 0)) {
        std::abort();
    }
    if (auto load = tezu::kit::parseLoadAverage(text); load && *load < 0) {
        std::abort();
    }
    if (auto route = tezu::kit::parseDefaultRoute(text); route && route->empty()) {
        std::abort();
    }
    if (auto bytes = tezu::kit::parseNetDev(text, "eth0");
        bytes && (bytes->received < 0 || bytes->sent < 0)) {
        std::abort();
    }
    // Any integer may come back, negative ones too, so only the parsing itself is exercised.
    tezu::kit::parseSysfsInteger(text);
    return 0;
}
