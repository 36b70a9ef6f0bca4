/*
 * Turns interleaved samples into bar commands: channel sums become raw levels, which are held near
 * the previous ones and then passed to the lcd bar functions. Nothing is kept between calls, so
 * the caller supplies the last level.
 */
#include "plugin/VuLevels.h"

#include <cstdlib>

namespace tezu::plugin {

ChannelSums movementSums(const int16* samples, size_t count) {
    ChannelSums sums;
    if (samples == nullptr) {
        return sums;
    }
    int32 previousLeft = 0;
    int32 previousRight = 0;
    for (size_t i = 0; i < count; ++i) {
        int32 sample = samples[i];
        if (i % 2 == 0) {
            sums.left += static_cast<uint32>(std::abs(sample - previousLeft));
            previousLeft = sample;
        } else {
            sums.right += static_cast<uint32>(std::abs(sample - previousRight));
            previousRight = sample;
        }
    }
    return sums;
}

uint32 rawLevel(uint32 sum) {
    uint32 level = sum / kLevelDivisor;
    return level > kMaxLevel ? kMaxLevel : level;
}

uint32 limitStep(uint32 level, uint32 last) {
    // Testing for 0 first keeps last - 1 from wrapping round to the largest uint32. With last at
    // 50, a level of 10 becomes 49 and 80 becomes 52.
    if (last > 0 && level < last - 1) {
        level = last - 1;
    }
    if (level > last + 2) {
        level = last + 2;
    }
    return level;
}

uint8 barLength(int32 level) {
    return static_cast<uint8>(
        lcd::bargraphLength(lcd::VU_FIRST_COLUMN, lcd::VU_LAST_COLUMN, level));
}

lcd::Bargraph barCommand(int32 level, int row) {
    return lcd::bargraphCommand(row, lcd::VU_FIRST_COLUMN, lcd::VU_LAST_COLUMN, level);
}

}  // namespace tezu::plugin
