// The end of a program on SIGINT, SIGTERM and SIGHUP.
//
// The signals are blocked in every thread (so create the object first in
// main, before any other thread starts) and taken by a thread of its own,
// which at the first one sets the stop flag, runs the program's stop action
// and then makes fd() readable. From then on the program has a grace time to
// end through its own orderly path; the object's destruction at the end of
// main says that it has. A program that has not by then is held by a thread
// that cannot be stopped (an add-on or plug-in stuck in its own code, a
// read the kernel does not give back): it ends at once, with a line on its
// standard error.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/File.h"
#include "platform/SupportDefs.h"

namespace tezu::kit {

class TEZU_EXPORT StopSignals {
public:
    // Short of a second, so that every stop ends the program within one.
    static constexpr bigtime_t kDefaultGrace = 900000;

    // `program` names the program in the line said when it is ended.
    // TEZU_STOP_GRACE_MS in the environment, when set, is the grace time
    // instead (for a run under a debugger or a memory checker).
    explicit StopSignals(std::string program, bigtime_t grace = kDefaultGrace);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Runs `action` on the signals' thread at the stop request, or at once
    // when the request came already, so once in all; nullptr takes it back
    // (it is not running once the call returns). It must not wait for a
    // thread that waits for fd().
    void onStop(std::function<void()> action);
    // Asks for the stop as a signal does.
    void request();

    bool requested() const { return requested_.load(); }
    const std::atomic<bool>& flag() const { return requested_; }
    // Readable from the stop request on: for the poll set of a blocking read.
    int fd() const { return stopEvent_.get(); }

private:
    void watch();
    void stop();

    std::string program_;
    bigtime_t grace_;
    std::atomic<bool> requested_{false};
    FileDescriptor signals_;    // signalfd of the stop signals
    FileDescriptor stopEvent_;  // eventfd: the stop was requested
    FileDescriptor doneEvent_;  // eventfd: main has ended in order
    std::mutex actionLock_;
    std::function<void()> action_;
    std::thread watcher_;
};

}  // namespace tezu::kit
