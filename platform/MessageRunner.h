// BMessageRunner: posts a copy of a message to a target every interval on
// the monotonic clock, `count` times (-1: until deleted). A tick that finds
// the target's queue full is dropped, so ticks never pile up.
#pragma once

#include <memory>

#include "platform/Message.h"
#include "platform/Messenger.h"

class TEZU_EXPORT BMessageRunner {
public:
    BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval, int32 count = -1);
    BMessageRunner(BMessenger target, const BMessage& message, bigtime_t interval, int32 count = -1);
    ~BMessageRunner();
    BMessageRunner(const BMessageRunner&) = delete;
    BMessageRunner& operator=(const BMessageRunner&) = delete;

    status_t InitCheck() const;
    status_t GetInfo(bigtime_t* interval, int32* count) const;

    // Kit extension, for a runner whose target is a looper of this process
    // (B_BAD_VALUE for others): while held, it keeps its interval, count and
    // phase but posts nothing and counts nothing, and the looper sleeps
    // through its ticks. For a target that would find nothing to do with
    // them for a while.
    status_t SetHeld(bool held);

    // Kit internals: the scheduler's record of this runner.
    struct Timer;

private:
    std::shared_ptr<Timer> timer_;
};
