#include "vishost/Pacer.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace tezu::vishost {

namespace {

// How often a long wait looks at the stop.
constexpr int64 kStopSliceNs = 20000000;

int64 nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int64 bufferStart(uint64 index, uint64 frames, uint32 rate) {
    if (rate == 0) {
        return 0;
    }
    // Whole seconds and the remainder apart, so large indexes cannot overflow.
    uint64 totalFrames = index * frames;
    uint64 seconds = totalFrames / rate;
    uint64 rest = totalFrames % rate;
    return int64(seconds * 1000000000 + rest * 1000000000 / rate);
}

Pacer::Pacer(uint64 framesPerBuffer, uint32 rate)
    : startNs_(nowNs()), frames_(framesPerBuffer), rate_(rate) {}

bool Pacer::waitFor(uint64 index, const std::atomic<bool>& stop) const {
    int64 due = startNs_ + bufferStart(index, frames_, rate_);
    // In slices, so that a stop is seen within one however long the buffer
    // (512 frames at a few frames a second last minutes).
    while (!stop.load()) {
        int64 wake = std::min(due, nowNs() + kStopSliceNs);
        timespec deadline{};
        deadline.tv_sec = wake / 1000000000;
        deadline.tv_nsec = wake % 1000000000;
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc != 0 && rc != EINTR) {
            break;
        }
        if (wake >= due && rc == 0) {
            break;
        }
    }
    return !stop.load();
}

}  // namespace tezu::vishost
