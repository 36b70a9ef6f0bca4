// BVolume and BVolumeRoster on Linux. The live source keeps
// /proc/self/mountinfo open and re-reads the mount table only when the
// kernel signals a change on it (poll gives POLLPRI), so a walk over the
// volumes usually costs one poll and one statvfs per volume, both on the
// volume reader's worker.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/AsciiFold.h"
#include "platform/Volume.h"
#include "platform/VolumeReader.h"
#include "platform/VolumeSource.h"

namespace tezu::kit {

VolumeSource::~VolumeSource() = default;

// ---- Pure pieces ----

std::string decodeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // The first digit stops at 3 so that the value fits in a byte: \377 gives 3 * 64 + 7 * 8 +
        // 7 = 255, and \040 gives 32, a space. A backslash without three such digits after it is
        // copied as it stands. The loop steps over the digits it used, so nothing is decoded
        // twice: \134040 yields the text \040, not a space.
        if (c == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            out.push_back(
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string decodeLabel(std::string_view linkName) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(linkName.size());
    for (size_t i = 0; i < linkName.size(); ++i) {
        // \x2f gives 2 * 16 + 15 = 47, a slash. An escape that is cut short or has a character
        // that is no hex digit, such as \x2g, stays in the name as it is.
        if (linkName[i] == '\\' && i + 3 < linkName.size() && linkName[i + 1] == 'x' &&
            hex(linkName[i + 2]) >= 0 && hex(linkName[i + 3]) >= 0) {
            out.push_back(char(hex(linkName[i + 2]) * 16 + hex(linkName[i + 3])));
            i += 3;
        } else {
            out.push_back(linkName[i]);
        }
    }
    return out;
}

std::string printableVolumeName(std::string_view name) {
    std::string out = foldToAscii(name);
    for (char& c : out) {
        // Where char is signed, a byte from 0x80 up is negative and the first test catches it;
        // where char is unsigned, the second does. Either way it becomes '?'.
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return out;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> result;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end == std::string_view::npos) {
            break;  // cut off by the read
        }

        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::vector<std::string_view> fields;
        size_t pos = 0;
        while (pos < line.size()) {
            size_t next = line.find(' ', pos);
            if (next == std::string_view::npos) {
                next = line.size();
            }
            if (next > pos) {
                fields.push_back(line.substr(pos, next - pos));
            }
            pos = next + 1;
        }
        // The number of optional fields varies, so type and source are found from the lone dash
        // and not by a fixed index. In "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" the dash has
        // index 6, the lowest accepted. At least three fields must remain from the dash on, which
        // keeps dash[1] and dash[2] inside the vector.
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
            fields.end() - dash < 3) {
            continue;
        }
        std::string_view numbers = fields[2];
        size_t colon = numbers.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        unsigned major = 0, minor = 0;
        auto r1 = std::from_chars(numbers.data(), numbers.data() + colon, major);
        auto r2 =
            std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), minor);
        // Both numbers must be read to their last character: 8:1 passes, while 8:1x, 8: and :1
        // drop the line rather than give it a wrong device number.
        if (r1.ec != std::errc() || r1.ptr != numbers.data() + colon || r2.ec != std::errc() ||
            r2.ptr != numbers.data() + numbers.size()) {
            continue;
        }
        MountEntry entry;
        entry.device = makedev(major, minor);
        entry.root = decodeMountField(fields[3]);
        entry.mountPoint = decodeMountField(fields[4]);
        entry.fsType = decodeMountField(dash[1]);
        entry.source = decodeMountField(dash[2]);
        result.push_back(std::move(entry));
    }
    return result;
}

bool isPseudoFileSystem(std::string_view fsType) {
    // Types are compared whole, so a FUSE type such as fuse.sshfs passes as a real volume. Keep
    // the array size equal to the number of names: a larger one would leave empty entries at the
    // end, and those match an empty type.
    static constexpr std::array<std::string_view, 40> kPseudo = {
        "proc",        "sysfs",      "cgroup",        "cgroup2",
        "tmpfs",       "devtmpfs",   "devpts",        "overlay",
        "overlayfs",   "squashfs",   "securityfs",    "debugfs",
        "tracefs",     "configfs",   "fusectl",       "mqueue",
        "hugetlbfs",   "pstore",     "bpf",           "autofs",
        "binfmt_misc", "efivarfs",   "ramfs",         "nsfs",
        "rootfs",      "selinuxfs",  "rpc_pipefs",    "nfsd",
        "devfs",       "sockfs",     "pipefs",        "anon_inodefs",
        "cpuset",      "aufs",       "zfs_snapshot",  "fuse.gvfsd-fuse",
        "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "fuse.xdg-document-portal",
    };
    return std::find(kPseudo.begin(), kPseudo.end(), fsType) != kPseudo.end();
}

namespace {

// Two mounts name one device.
bool sameDevice(const MountEntry& a, const MountEntry& b) {
    if (a.device == b.device) {
        return true;
    }
    // Only block device paths count here: two unrelated mounts may both have the source "tmpfs" or
    // "none". The comparison is of plain text, so reload() resolves links in the sources before it
    // selects.
    return a.source.starts_with("/dev/") && a.source == b.source;
}

// How well a mount stands for its device: the boot mount first, then one of
// the whole file system, then any.
int rank(const MountEntry& m) {
    if (m.mountPoint == "/") {
        return 2;
    }
    return m.root == "/" ? 1 : 0;
}

}  // namespace

std::vector<MountEntry> selectVolumeMounts(
    const std::vector<MountEntry>& mounts,
    const std::function<bool(const std::string& path)>& isFolder) {
    std::vector<MountEntry> kept;
    for (const MountEntry& m : mounts) {
        // This test comes before isFolder so that the callback, which may touch the file system,
        // is not run for mounts that are dropped anyway.
        if (m.mountPoint != "/" && isPseudoFileSystem(m.fsType)) {
            continue;
        }
        if (isFolder && !isFolder(m.mountPoint)) {
            continue;
        }
        // A better mount takes over the slot of the one it replaces, so the device keeps its first
        // place in the order. If /dev/sda1 is mounted at /home from the folder /@home (rank 0) and
        // later at "/" (rank 2), the entry for "/" ends up where /home was. On equal rank the
        // earlier mount stays.
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const MountEntry& k) { return sameDevice(k, m); });
        if (same == kept.end()) {
            kept.push_back(m);
        } else if (rank(m) > rank(*same)) {
            *same = m;
        }
    }
    return kept;
}

std::string volumeName(const MountEntry& mount, const std::map<std::string, std::string>& labels) {
    // The lookup needs the same spelling of the path on both sides: readLabels() keys its map by
    // resolved paths, and reload() resolves the mount sources.
    auto label = labels.find(mount.source);
    if (label != labels.end() && !label->second.empty()) {
        return label->second;
    }
    if (mount.mountPoint == "/") {
        return "root";
    }
    std::string_view path = mount.mountPoint;
    // "/media/usb/" loses its last slash first, as otherwise the part after it would be an empty
    // name; the result is "usb".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

VolumeSpace volumeSpace(uint64 blocks, uint64 freeBlocks, uint64 availableBlocks,
                        uint64 fragmentSize) {
    // Unsigned counts: a file system that reports more free blocks than it
    // has uses none of them, it does not wrap round to almost all.
    uint64 used = blocks > freeBlocks ? blocks - freeBlocks : 0;
    // With 1000 blocks, 300 free, 250 of them available and 4096 bytes each, 700 are used: the
    // capacity is 950 * 4096 = 3891200 and the free space 250 * 4096 = 1024000. The 50 blocks held
    // back appear in neither.
    return {off_t(used + availableBlocks) * off_t(fragmentSize),
            off_t(availableBlocks) * off_t(fragmentSize)};
}

// ---- The live source ----

namespace {

std::string canonicalDevicePath(const std::string& path) {
    // Sources that are no device path, such as "tmpfs" or a network share, are names and must not
    // be resolved as files. A device path that cannot be resolved is kept unchanged, so its mount
    // is still listed.
    if (!path.starts_with("/dev/")) {
        return path;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return path;
    }
    return resolved;
}

// device path -> label, from the links of /dev/disk/by-label.
std::map<std::string, std::string> readLabels() {
    // Without the by-label folder the map stays empty and volumes are named after their mount
    // points.
    std::map<std::string, std::string> labels;
    DIR* dir = ::opendir("/dev/disk/by-label");
    if (dir == nullptr) {
        return labels;
    }
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string link = std::string("/dev/disk/by-label/") + e->d_name;
        char resolved[PATH_MAX];
        if (::realpath(link.c_str(), resolved) != nullptr) {
            // emplace keeps the first entry, so if several links lead to one device, the label
            // that readdir gives first is used.
            labels.emplace(resolved, decodeLabel(e->d_name));
        }
    }
    ::closedir(dir);
    return labels;
}

// The mount table of this process, without figures. It keeps
// /proc/self/mountinfo open and reads it again only when the kernel says
// it changed. Used on the volume reader's worker only.
class MountTable {
public:
    MountTable() = default;
    ~MountTable() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    std::vector<VolumeInfo> volumes() {
        // The list is copied out with capacity and free bytes still 0; measureVolume supplies the
        // figures separately for each mount point.
        if (changed()) {
            reload();
        }
        return mounts_;
    }

private:
    // True when the mount table has to be read (first time, or the kernel
    // says it changed, or the file cannot be watched).
    bool changed() {
        // The first call opens the file and asks for a read at once. If the open fails, fd_ stays
        // negative: the next call tries again, and until then reload() works on an empty text and
        // gives no volumes.
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            return true;
        }
        // The timeout of 0 makes this a check that does not wait. The kernel reports a change once
        // per open file and then counts it as seen, so a true result must lead to reload(), or the
        // change is lost. Since the poll comes before the read, a mount made during the read is
        // reported at the next call.
        pollfd p{fd_, POLLPRI, 0};
        int n = ::poll(&p, 1, 0);
        return n != 0;  // an event, or an error: read again to be sure
    }

    void reload() {
        std::string text;
        if (fd_ >= 0) {
            char chunk[8192];
            off_t offset = 0;
            for (;;) {
                ssize_t n = ::pread(fd_, chunk, sizeof chunk, offset);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                text.append(chunk, size_t(n));
                offset += n;
            }
        }
        std::vector<MountEntry> mounts = parseMountInfo(text);
        for (MountEntry& m : mounts) {
            m.source = canonicalDevicePath(m.source);
        }
        // What the kernel already knows of each mount point: a stat that
        // asks the file system would wait for one that does not answer (a
        // network mount whose server is gone), and with it the whole list,
        // the boot volume too. Only its own statvfs, measured after this,
        // waits then.
        std::vector<MountEntry> selected = selectVolumeMounts(mounts, [](const std::string& path) {
            struct statx st;
            return ::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE,
                           &st) == 0 &&
                   S_ISDIR(st.stx_mode);
        });
        std::map<std::string, std::string> labels = readLabels();
        mounts_.clear();
        for (const MountEntry& m : selected) {
            VolumeInfo entry;
            entry.device = m.device;
            entry.name = volumeName(m, labels);
            entry.mountPoint = m.mountPoint;
            mounts_.push_back(std::move(entry));
        }
    }

    int fd_ = -1;
    std::vector<VolumeInfo> mounts_;
};

std::optional<VolumeFigures> measureVolume(const std::string& mountPoint) {
    struct statvfs s;
    if (::statvfs(mountPoint.c_str(), &s) != 0) {
        return std::nullopt;  // gone, or not ours to look at: not a volume now
    }
    // The counts are in units of f_frsize, not f_bsize; the two can differ, and the wrong one
    // would scale both figures.
    VolumeSpace space = volumeSpace(s.f_blocks, s.f_bfree, s.f_bavail, s.f_frsize);
    return VolumeFigures{space.capacity, space.freeBytes};
}

}  // namespace

std::shared_ptr<VolumeSource> liveVolumeSource() {
    // The callback shares ownership of the table, so the table lives as long as any copy of the
    // callback does. Each call makes a table and a reader of its own.
    auto table = std::make_shared<MountTable>();
    return std::make_shared<VolumeReader>([table] { return table->volumes(); }, measureVolume);
}

}  // namespace tezu::kit

// ---- BVolume ----

status_t BVolume::GetName(char* name) const {
    if (name == nullptr) {
        return B_BAD_VALUE;
    }
    if (status_ != B_OK) {
        name[0] = '\0';
        return status_;
    }
    std::string shown = tezu::kit::printableVolumeName(name_);
    // The caller's buffer must hold B_FILE_NAME_LENGTH bytes, the closing zero included. The name
    // is ASCII by now, so cutting it cannot split a character.
    size_t n = std::min(shown.size(), size_t(B_FILE_NAME_LENGTH - 1));
    std::memcpy(name, shown.data(), n);
    name[n] = '\0';
    return B_OK;
}

void BVolume::setTo(dev_t device, std::string name, std::string mountPoint, off_t capacity,
                    off_t freeBytes, bool ready) {
    status_ = B_OK;
    ready_ = ready;
    device_ = device;
    name_ = std::move(name);
    mountPoint_ = std::move(mountPoint);
    capacity_ = capacity;
    free_ = freeBytes;
}

void BVolume::unset() {
    status_ = B_NO_INIT;
    device_ = -1;
    name_.clear();
    mountPoint_.clear();
    capacity_ = 0;
    free_ = 0;
    ready_ = false;
}

// ---- BVolumeRoster ----

struct BVolumeRoster::State {
    std::shared_ptr<tezu::kit::VolumeSource> source;
    // A snapshot for GetNextVolume: the walk is not disturbed by mounts that come or go while it
    // runs.
    std::vector<tezu::kit::VolumeInfo> list;
    size_t next = 0;
    // Set by Rewind() even if it found nothing, so an empty list is not read again at each
    // GetNextVolume.
    bool taken = false;
};

BVolumeRoster::BVolumeRoster() : BVolumeRoster(tezu::kit::liveVolumeSource()) {}

BVolumeRoster::BVolumeRoster(std::shared_ptr<tezu::kit::VolumeSource> source)
    : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
}

BVolumeRoster::~BVolumeRoster() = default;

namespace {
void fill(BVolume* volume, const tezu::kit::VolumeInfo& v) {
    volume->setTo(v.device, v.name, v.mountPoint, v.capacity, v.freeBytes, v.ready);
}
}  // namespace

status_t BVolumeRoster::GetBootVolume(BVolume* volume) {
    if (volume == nullptr) {
        return B_BAD_VALUE;
    }
    if (state_->source) {
        // Asks the source anew and leaves list and next alone, so a walk in progress keeps its
        // place.
        for (const auto& v : state_->source->volumes()) {
            if (v.mountPoint == "/") {
                fill(volume, v);
                return B_OK;
            }
        }
    }
    volume->unset();
    return B_ENTRY_NOT_FOUND;
}

void BVolumeRoster::Rewind() {
    state_->list =
        state_->source ? state_->source->volumes() : std::vector<tezu::kit::VolumeInfo>{};
    state_->next = 0;
    state_->taken = true;
}

status_t BVolumeRoster::GetNextVolume(BVolume* volume) {
    if (volume == nullptr) {
        return B_BAD_VALUE;
    }
    if (!state_->taken) {
        Rewind();
    }
    // At the end the volume passed in is left untouched and next stays put, so further calls fail
    // too until Rewind() takes a new snapshot.
    if (state_->next >= state_->list.size()) {
        return B_BAD_VALUE;
    }
    fill(volume, state_->list[state_->next++]);
    return B_OK;
}
