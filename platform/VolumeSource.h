// Where BVolumeRoster's volumes come from. The live source reads the mount
// table of /proc/self/mountinfo and asks statvfs for the sizes; tests hand
// the roster a ListVolumeSource with the volumes they want.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SupportDefs.h"

namespace tezu::kit {

// One volume as the roster gives it out.
struct VolumeInfo {
    dev_t device = 0;
    std::string name;
    std::string mountPoint;
    off_t capacity = 0;   // bytes
    off_t freeBytes = 0;  // bytes an ordinary user may still write, as df's "Avail"
    // False while its file system does not answer: the figures are the
    // last it gave, or 0 when it never has.
    bool ready = true;
};

class TEZU_EXPORT VolumeSource {
public:
    virtual ~VolumeSource();
    // The volumes mounted now, in mount order; the boot volume is the one
    // whose mount point is "/".
    virtual std::vector<VolumeInfo> volumes() = 0;
};

// A fixed list that its owner may change at any time.
class TEZU_EXPORT ListVolumeSource : public VolumeSource {
public:
    std::vector<VolumeInfo> volumes() override { return list; }
    std::vector<VolumeInfo> list;
};

// The volumes of this machine (mountinfo and statvfs), read on a worker
// thread with a time bound (VolumeReader).
std::shared_ptr<VolumeSource> liveVolumeSource();

// ---- Pure pieces of the live source, fed with text in tests. ----

// One line of /proc/self/mountinfo, escapes decoded.
struct MountEntry {
    dev_t device = 0;        // major:minor of the mounted file system
    std::string root;        // the folder of the file system that is mounted ("/" for all of it)
    std::string mountPoint;  // where it is mounted
    std::string fsType;      // "ext4", "fuse.sshfs", ...
    std::string source;      // "/dev/sda1", "tmpfs", ...
};

// Every well-formed line of a mountinfo text; malformed lines are skipped.
TEZU_EXPORT std::vector<MountEntry> parseMountInfo(std::string_view text);

// Undoes the octal escapes ("\040" for a space, "\011" tab, "\012" line
// feed, "\134" backslash) that the kernel writes into paths of mountinfo.
TEZU_EXPORT std::string decodeMountField(std::string_view field);

// Undoes udev's "\x20"-style escapes in the names of /dev/disk/by-label.
TEZU_EXPORT std::string decodeLabel(std::string_view linkName);

// File systems that hold no user data: kernel interfaces, memory-backed
// and layered file systems, and the desktop's helper FUSE mounts.
TEZU_EXPORT bool isPseudoFileSystem(std::string_view fsType);

// The mounts that are volumes: pseudo file systems dropped (except what is
// mounted at "/", which is always the boot volume), mounts whose mount
// point `isFolder` denies dropped (a single file bound into place, as a
// container's /etc/hosts, is no disk), and each device once.
// Two mounts are one device when they have the same major:minor, or the
// same block device as source (btrfs gives each subvolume a number of its
// own). Of several mounts of one device the one at "/" is kept, else one
// that mounts the whole file system, else the first; the order of the
// mount table is kept otherwise.
TEZU_EXPORT std::vector<MountEntry> selectVolumeMounts(
    const std::vector<MountEntry>& mounts,
    const std::function<bool(const std::string& path)>& isFolder = nullptr);

// The sizes a volume reports, from the fields of its statvfs record (counts
// of f_frsize blocks). The capacity is what an ordinary user can reach: the
// blocks in use plus those still available to them, (f_blocks - f_bfree +
// f_bavail) x f_frsize; blocks that are free but held back (reserved for
// root, or by the host) count neither as used nor as capacity. The free
// bytes are f_bavail x f_frsize. Usage worked out from these two, 100 -
// free x 100 / capacity truncated, is df's Use% (used / (used + avail),
// rounded up) exactly.
struct VolumeSpace {
    off_t capacity = 0;
    off_t freeBytes = 0;
};
TEZU_EXPORT VolumeSpace volumeSpace(uint64 blocks, uint64 freeBlocks, uint64 availableBlocks,
                                    uint64 fragmentSize);

// A volume's name as GetName gives it: labels come from the file system and
// udev's escapes can carry any byte, so the name is folded to ASCII and
// every byte that would be a module command (below 0x20) or no character
// (0x7F) becomes '?'.
TEZU_EXPORT std::string printableVolumeName(std::string_view name);

// A volume's name: its label when `labels` (device path -> label) knows the
// device, else the last component of the mount point, "root" for "/".
TEZU_EXPORT std::string volumeName(const MountEntry& mount,
                                   const std::map<std::string, std::string>& labels);

}  // namespace tezu::kit
