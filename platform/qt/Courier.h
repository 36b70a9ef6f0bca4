// A thread that carries the user's doings (typing, presses, the close box)
// from the GUI thread to the windows' loopers. The controls' requests wait
// for the window's answer; the GUI thread must never wait for a looper (the
// looper may itself be waiting for the GUI thread, in an alert), so the
// courier waits instead. Jobs run one at a time, in the order given.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tezu::qt {

class Courier {
public:
    Courier();
    // Runs what is queued, then ends.
    ~Courier();
    Courier(const Courier&) = delete;
    Courier& operator=(const Courier&) = delete;

    void post(std::function<void()> job);
    // Waits until every job posted so far has run (for tests).
    void drain();

private:
    void loop();

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tezu::qt
