#include "platform/VolumeReader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/StartThread.h"

namespace tezu::kit {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Everything the worker and the callers share. The worker holds it too, so
// a worker that a file system keeps past the reader's end still has it.
struct VolumeReader::Shared {
    ListVolumes list;
    MeasureVolume measure;
    Clock::duration bound;

    std::mutex mutex;
    std::condition_variable work;  // the worker waits here for a request
    std::condition_variable done;  // callers wait here for the round they asked for

    // The latest table: every volume with the figures it gave last.
    std::vector<VolumeInfo> table;
    uint64 requested = 0;  // rounds asked for
    uint64 finished = 0;   // rounds done
    bool busy = false;     // the worker is in a round
    // The volume the worker is asking now.
    bool measuring = false;
    std::string measuringMountPoint;
    bool started = false;
    bool stop = false;
    bool exited = false;

    void loop();
    void round(std::unique_lock<std::mutex>& lock);
};

void VolumeReader::Shared::loop() {
    std::unique_lock lock(mutex);
    while (true) {
        work.wait(lock, [&] { return stop || requested > finished; });
        if (stop) {
            break;
        }
        uint64 asked = requested;
        busy = true;
        round(lock);
        busy = false;
        finished = asked;
        done.notify_all();
    }
    exited = true;
    done.notify_all();
}

void VolumeReader::Shared::round(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::vector<VolumeInfo> listed = list();
    lock.lock();
    // A volume seen before keeps its last figures until it answers again;
    // a new one has none yet.
    for (VolumeInfo& v : listed) {
        auto old = std::find_if(table.begin(), table.end(), [&](const VolumeInfo& t) {
            return t.mountPoint == v.mountPoint && t.device == v.device;
        });
        if (old != table.end()) {
            v.capacity = old->capacity;
            v.freeBytes = old->freeBytes;
            v.ready = old->ready;
        } else {
            v.capacity = 0;
            v.freeBytes = 0;
            v.ready = false;
        }
    }
    table = std::move(listed);
    // Only this thread changes the table, so the index stays good while
    // the lock is let go for the file system.
    size_t i = 0;
    while (i < table.size() && !stop) {
        measuring = true;
        measuringMountPoint = table[i].mountPoint;
        lock.unlock();
        std::optional<VolumeFigures> figures = measure(measuringMountPoint);
        lock.lock();
        measuring = false;
        if (!figures) {
            table.erase(table.begin() + std::ptrdiff_t(i));
            continue;
        }
        table[i].capacity = figures->capacity;
        table[i].freeBytes = figures->freeBytes;
        table[i].ready = true;
        ++i;
    }
}

VolumeReader::VolumeReader(ListVolumes list, MeasureVolume measure, bigtime_t bound)
    : shared_(std::make_shared<Shared>()) {
    shared_->list = std::move(list);
    shared_->measure = std::move(measure);
    shared_->bound = std::chrono::microseconds(std::max<bigtime_t>(bound, 0));
}

VolumeReader::~VolumeReader() {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->started) {
        return;
    }
    shared_->stop = true;
    shared_->work.notify_all();
    // A worker inside a file system that does not answer cannot be called
    // back; it keeps the shared state and ends by itself when the call
    // returns. Any other worker ends at once and is joined.
    shared_->done.wait_for(lock, shared_->bound, [&] { return shared_->exited; });
    bool exited = shared_->exited;
    lock.unlock();
    if (exited) {
        worker_.join();
    } else {
        worker_.detach();
    }
}

std::vector<VolumeInfo> VolumeReader::volumes() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (!s.started) {
        if (startThread(worker_, [shared = shared_] { shared->loop(); })) {
            return {};  // no thread to be had: no figures either, but no wait
        }
        s.started = true;
    }
    if (!s.busy) {
        uint64 asked = ++s.requested;
        s.work.notify_one();
        s.done.wait_for(lock, s.bound, [&] { return s.finished >= asked; });
    }
    // A worker still inside a file system now has kept this call, or an
    // earlier one, past the bound: that volume does not answer.
    std::vector<VolumeInfo> result = s.table;
    if (s.measuring) {
        for (VolumeInfo& v : result) {
            if (v.mountPoint == s.measuringMountPoint) {
                v.ready = false;
            }
        }
    }
    return result;
}

}  // namespace tezu::kit
