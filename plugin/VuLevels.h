// How one audio buffer becomes two VU-meter levels and two bar commands.
// The level measures how much the signal moves from sample to sample (the
// sum of absolute differences), not its peak: a loud low tone moves less
// than a quiet hiss. All arithmetic is integer and nothing is allocated.
#pragma once

#include <cstddef>

#include "lcd/Commands.h"
#include "platform/SupportDefs.h"

namespace tezu::plugin {

// One buffer as the host hands it: 512 frames of left and right.
constexpr size_t kBufferSamples = 1024;
constexpr uint32 kLevelDivisor = 24576;
constexpr uint32 kMaxLevel = 100;
// The fall-off's pause between two steps, in microseconds.
constexpr bigtime_t FALL_OFF_STEP = 10000;

struct ChannelSums {
    uint32 left = 0;
    uint32 right = 0;
};

// Sums the absolute sample-to-sample differences of each channel over
// `count` interleaved values (left, right, left, ...), both channels
// starting from a previous sample of 0. Values past `count` are not read:
// a short buffer counts as if its missing frames repeated the last sample,
// which adds nothing. The sum stays below 512 * 65536, so it fits 32 bits.
ChannelSums movementSums(const int16* samples, size_t count);

// A channel's sum as a level: divided by 24576, at most 100.
uint32 rawLevel(uint32 sum);

// The step limits against the level drawn for the previous buffer: a bar
// falls by at most 1 (unless it was at 0) and rises by at most 2.
uint32 limitStep(uint32 level, uint32 last);

// Lit length in pixel columns of a level: clamped to 0..100, times 108 / 100
// (the 18 cells of the VU-meter's bar, 6 pixel columns each).
uint8 barLength(int32 level);

// The 7-byte bar-graph command for a level on a row, over the VU-meter's
// columns 2 to 19; no cursor-home byte follows.
lcd::Bargraph barCommand(int32 level, int row);

// Runs the bars down to zero: each step lowers every nonzero level by 1,
// draws the pair and pauses. Draws nothing when both are already 0. The
// last pair drawn is (0, 0).
template <class Draw, class Pause>
void runFallOff(uint32& left, uint32& right, Draw&& draw, Pause&& pause) {
    if (left == 0 && right == 0) {
        return;
    }
    do {
        if (left > 0) {
            --left;
        }
        if (right > 0) {
            --right;
        }
        draw(left, right);
        pause(FALL_OFF_STEP);
    } while (left > 0 || right > 0);
}

}  // namespace tezu::plugin
