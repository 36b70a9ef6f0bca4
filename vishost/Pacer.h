// Real-time pacing of a file's buffers on the monotonic clock. Each
// buffer has an absolute deadline counted from the start, so the time
// spent rendering never adds up into drift.
#pragma once

#include <atomic>

#include "platform/SupportDefs.h"

namespace tezu::vishost {

// Nanoseconds from the start at which buffer `index` of `frames` frames a
// buffer begins at `rate` frames a second (exact, no rounding carried over).
int64 bufferStart(uint64 index, uint64 frames, uint32 rate);

class Pacer {
public:
    Pacer(uint64 framesPerBuffer, uint32 rate);
    // Sleeps until buffer `index` is due. Returns early (false) when `stop`
    // is set, which it looks at every 20 ms at least.
    bool waitFor(uint64 index, const std::atomic<bool>& stop) const;

private:
    int64 startNs_;
    uint64 frames_;
    uint32 rate_;
};

}  // namespace tezu::vishost
