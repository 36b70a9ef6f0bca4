// BVolume and BVolumeRoster: the mounted file systems a user would call
// disks. The boot volume is the one mounted at "/"; pseudo and virtual
// file systems are not listed; a device mounted twice is listed once.
#pragma once

#include <memory>
#include <string>

#include "platform/SupportDefs.h"

class TEZU_EXPORT BVolume {
public:
    BVolume() = default;
    status_t InitCheck() const { return status_; }
    // Copies the name (label, else the mount point's last component, "root"
    // for "/"), folded to printable ASCII, into a buffer of at least
    // B_FILE_NAME_LENGTH bytes.
    status_t GetName(char* name) const;
    off_t Capacity() const { return capacity_; }
    off_t FreeBytes() const { return free_; }
    dev_t Device() const { return device_; }
    const std::string& MountPoint() const { return mountPoint_; }
    // False while the volume's file system does not answer (and for a
    // volume the roster did not fill): Capacity and FreeBytes are then the
    // last figures it gave, or 0.
    bool IsReady() const { return status_ == B_OK && ready_; }

    // Kit internals: filled by the roster.
    void setTo(dev_t device, std::string name, std::string mountPoint, off_t capacity, off_t freeBytes,
               bool ready = true);
    void unset();

private:
    status_t status_ = B_NO_INIT;
    dev_t device_ = -1;
    std::string name_;
    std::string mountPoint_;
    off_t capacity_ = 0;
    off_t free_ = 0;
    bool ready_ = false;
};

namespace tezu::kit {
// Where the roster's volumes come from: the live system, or a fake list in tests.
class VolumeSource;
}

class TEZU_EXPORT BVolumeRoster {
public:
    BVolumeRoster();
    explicit BVolumeRoster(std::shared_ptr<tezu::kit::VolumeSource> source);
    ~BVolumeRoster();

    status_t GetBootVolume(BVolume* volume);
    // Restarts the walk; the list is taken afresh.
    void Rewind();
    // B_OK and the next volume while volumes remain, B_BAD_VALUE at the end.
    status_t GetNextVolume(BVolume* volume);

private:
    struct State;
    std::unique_ptr<State> state_;
};
