// A file system seam for the volume reader whose mount points can be made
// to stop answering: a call into a closed one waits until it is opened
// again, as statvfs does on a network mount whose server went away.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/VolumeReader.h"

namespace testkit {

class HangingFileSystem {
public:
    struct Volume {
        dev_t device;
        std::string name;
        std::string mountPoint;
        off_t capacity;
        off_t freeBytes;
    };

    // Shared, so that a worker still held at the end of a test finds it.
    static std::shared_ptr<HangingFileSystem> make() { return std::make_shared<HangingFileSystem>(); }

    void mount(const Volume& v) {
        std::lock_guard lock(mutex_);
        volumes_.push_back(v);
    }
    void setFree(const std::string& mountPoint, off_t freeBytes) {
        std::lock_guard lock(mutex_);
        for (Volume& v : volumes_) {
            if (v.mountPoint == mountPoint) {
                v.freeBytes = freeBytes;
            }
        }
    }
    // From now on a call for `mountPoint` waits until answer() is called.
    void hang(const std::string& mountPoint) {
        std::lock_guard lock(mutex_);
        hung_.insert(mountPoint);
    }
    void answer() {
        std::lock_guard lock(mutex_);
        hung_.clear();
        changed_.notify_all();
    }
    // Calls now waiting inside the file system.
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int listings() {
        std::lock_guard lock(mutex_);
        return listings_;
    }

    // The reader's two seams, holding the file system.
    static tezu::kit::VolumeReader::ListVolumes lister(std::shared_ptr<HangingFileSystem> fs) {
        return [fs] {
            std::lock_guard lock(fs->mutex_);
            ++fs->listings_;
            std::vector<tezu::kit::VolumeInfo> out;
            for (const Volume& v : fs->volumes_) {
                out.push_back({v.device, v.name, v.mountPoint, 0, 0});
            }
            return out;
        };
    }
    static tezu::kit::VolumeReader::MeasureVolume measurer(std::shared_ptr<HangingFileSystem> fs) {
        return [fs](const std::string& mountPoint) -> std::optional<tezu::kit::VolumeFigures> {
            std::unique_lock lock(fs->mutex_);
            ++fs->waiting_;
            fs->changed_.wait(lock, [&] { return !fs->hung_.count(mountPoint); });
            --fs->waiting_;
            for (const Volume& v : fs->volumes_) {
                if (v.mountPoint == mountPoint) {
                    return tezu::kit::VolumeFigures{v.capacity, v.freeBytes};
                }
            }
            return std::nullopt;
        };
    }
    static std::shared_ptr<tezu::kit::VolumeReader> reader(std::shared_ptr<HangingFileSystem> fs,
                                                           bigtime_t bound) {
        return std::make_shared<tezu::kit::VolumeReader>(lister(fs), measurer(fs), bound);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Volume> volumes_;
    std::set<std::string> hung_;
    int waiting_ = 0;
    int listings_ = 0;
};

}  // namespace testkit
