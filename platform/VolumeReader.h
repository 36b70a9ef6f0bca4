// Kit internals: the volumes and their figures read on a worker thread of
// their own. A file system can stop answering (a network mount whose server
// went away, a disk that hangs in its driver), and then every look at it
// waits for as long as it likes: the worker waits, the caller never more
// than a time bound.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/VolumeSource.h"

namespace tezu::kit {

// What a file system says about its size.
struct VolumeFigures {
    off_t capacity = 0;
    off_t freeBytes = 0;
};

// How long a caller waits for fresh figures.
constexpr bigtime_t kVolumeReadBound = 200000;

class TEZU_EXPORT VolumeReader : public VolumeSource {
public:
    // The mounted volumes, without figures. It may look at mount points,
    // so it runs on the worker too.
    using ListVolumes = std::function<std::vector<VolumeInfo>()>;
    // One volume's figures; nullopt when its mount point is gone or not
    // ours to look at, which drops it from the list.
    using MeasureVolume = std::function<std::optional<VolumeFigures>(const std::string& mountPoint)>;

    VolumeReader(ListVolumes list, MeasureVolume measure, bigtime_t bound = kVolumeReadBound);
    ~VolumeReader() override;
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;

    // The volumes with the newest figures the worker has. Asks for a fresh
    // reading and waits for it at most the bound, and not at all while the
    // worker is still held by a file system from an earlier call. A volume
    // whose file system has not answered within the bound comes with
    // `ready` false and the figures it gave last (0 when it never has);
    // the volumes the held worker has not reached yet keep their last
    // figures.
    std::vector<VolumeInfo> volumes() override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace tezu::kit
