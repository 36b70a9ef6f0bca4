/*
 * One worker thread takes jobs off a queue and runs them with the mutex released, so a job may
 * itself post more; that mutex guards the queue and both flags.
 */
#include "platform/qt/Courier.h"

namespace tezu::qt {

Courier::Courier() : thread_([this] { loop(); }) {}

Courier::~Courier() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    thread_.join();
}

void Courier::post(std::function<void()> job) {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
}

void Courier::drain() {
    std::unique_lock lock(lock_);
    // An empty queue is not enough: the last job may have left it and still be running, which
    // busy_ tells.
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Courier::loop() {
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // stopping, nothing left
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
}

}  // namespace tezu::qt
