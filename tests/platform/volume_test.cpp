// The volume roster: the mountinfo parser and the choice of volumes over
// captured mount tables, the roster's walk over a list source, and the
// live source on this machine.
#include "platform/Volume.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <set>

#include "pages/DiskspacePage.h"
#include "platform/VolumeSource.h"
#include "tests/support/testkit.h"

using namespace tezu::kit;

namespace {

std::vector<MountEntry> fixtureMounts(const std::string& name) {
    return parseMountInfo(testkit::readFile(testkit::fixture("platform/" + name)));
}

std::vector<std::string> mountPoints(const std::vector<MountEntry>& mounts) {
    std::vector<std::string> out;
    for (const MountEntry& m : mounts) {
        out.push_back(m.mountPoint);
    }
    return out;
}

VolumeInfo volume(dev_t device, std::string name, std::string mountPoint, off_t capacity,
                  off_t freeBytes) {
    return {device, std::move(name), std::move(mountPoint), capacity, freeBytes};
}

}  // namespace

TEST(MountInfo, DecodesEscapes) {
    struct Row {
        const char* name;
        std::string field;
        std::string expected;
    };
    const Row rows[] = {
        {"space", "/media/anna/USB\\040Stick", "/media/anna/USB Stick"},
        {"tab and line feed", "/mnt/a\\011b\\012c", "/mnt/a\tb\nc"},
        {"backslash", "/mnt/stick\\134again", "/mnt/stick\\again"},
        {"no escape", "/home", "/home"},
        {"escape cut short at the end", "/mnt/x\\04", "/mnt/x\\04"},
        {"not octal", "/mnt/\\999", "/mnt/\\999"},
        {"lone backslash at the end", "/mnt/\\", "/mnt/\\"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(decodeMountField(row.field), row.expected) << row.name;
    }
}

TEST(MountInfo, DecodesLabels) {
    EXPECT_EQ(decodeLabel("My\\x20Disk"), "My Disk");
    EXPECT_EQ(decodeLabel("a\\x2fb"), "a/b");
    EXPECT_EQ(decodeLabel("odd\\xZZ"), "odd\\xZZ");
    EXPECT_EQ(decodeLabel("short\\x2"), "short\\x2");
    EXPECT_EQ(decodeLabel("DATA"), "DATA");
}

TEST(MountInfo, ParsesEveryWellFormedLine) {
    std::vector<MountEntry> mounts = fixtureMounts("mountinfo-desktop.txt");
    ASSERT_EQ(mounts.size(), 31u);
    const MountEntry& stick = mounts[27];
    EXPECT_EQ(stick.device, makedev(8, 33));
    EXPECT_EQ(stick.root, "/");
    EXPECT_EQ(stick.mountPoint, "/media/anna/USB Stick");
    EXPECT_EQ(stick.fsType, "vfat");
    EXPECT_EQ(stick.source, "/dev/sdc1");
    const MountEntry& data = mounts[22];
    EXPECT_EQ(data.root, "/@data");
    EXPECT_EQ(data.mountPoint, "/data");
    EXPECT_EQ(data.device, makedev(0, 43));

    // Lines without the separator, with a bad device number, or cut off
    // by the read are left out.
    EXPECT_EQ(mountPoints(fixtureMounts("mountinfo-bad.txt")),
              std::vector<std::string>{"/mnt/good"});
    EXPECT_TRUE(parseMountInfo("").empty());
}

TEST(MountInfo, PseudoFileSystems) {
    for (const char* type :
         {"proc",      "sysfs",   "cgroup",   "cgroup2",         "tmpfs",
          "devtmpfs",  "devpts",  "overlay",  "squashfs",        "securityfs",
          "debugfs",   "tracefs", "configfs", "fusectl",         "mqueue",
          "hugetlbfs", "pstore",  "bpf",      "autofs",          "binfmt_misc",
          "efivarfs",  "ramfs",   "nsfs",     "fuse.gvfsd-fuse", "fuse.portal"}) {
        EXPECT_TRUE(isPseudoFileSystem(type)) << type;
    }
    for (const char* type : {"ext4", "btrfs", "xfs", "vfat", "exfat", "ntfs3", "fuseblk", "nfs4",
                             "cifs", "fuse.sshfs", "zfs"}) {
        EXPECT_FALSE(isPseudoFileSystem(type)) << type;
    }
}

TEST(VolumeChoice, Desktop) {
    std::vector<MountEntry> chosen = selectVolumeMounts(fixtureMounts("mountinfo-desktop.txt"));
    // Gone: kernel and memory file systems, the snap image, the desktop's
    // FUSE helpers, the btrfs subvolume on the same disk as /home, and the
    // second mount of the USB stick.
    EXPECT_EQ(mountPoints(chosen),
              (std::vector<std::string>{"/", "/boot/efi", "/home", "/media/anna/USB Stick",
                                        "/mnt/nas", "/mnt/remote"}));
}

TEST(VolumeChoice, ContainerKeepsItsRootAndFolders) {
    std::vector<MountEntry> mounts = fixtureMounts("mountinfo-container.txt");
    auto isFolder = [](const std::string& path) { return !path.starts_with("/etc/"); };
    std::vector<MountEntry> chosen = selectVolumeMounts(mounts, isFolder);
    // The overlay at "/" is the boot volume all the same; the host's disk
    // shows once, through the folder bound into the container.
    EXPECT_EQ(mountPoints(chosen), (std::vector<std::string>{"/", "/work"}));
    EXPECT_EQ(chosen[0].fsType, "overlay");
}

TEST(VolumeChoice, PrefersTheRootMountAndTheWholeFileSystem) {
    std::vector<MountEntry> mounts = {
        {makedev(8, 1), "/srv", "/mnt/part", "ext4", "/dev/sda1"},
        {makedev(8, 1), "/", "/mnt/whole", "ext4", "/dev/sda1"},
        {makedev(8, 2), "/", "/mnt/other", "ext4", "/dev/sda2"},
        {makedev(8, 2), "/", "/", "ext4", "/dev/sda2"},
    };
    std::vector<MountEntry> chosen = selectVolumeMounts(mounts);
    EXPECT_EQ(mountPoints(chosen), (std::vector<std::string>{"/mnt/whole", "/"}));
}

TEST(VolumeChoice, Names) {
    std::map<std::string, std::string> labels = {{"/dev/sdc1", "USB Stick"}, {"/dev/sda9", ""}};
    struct Row {
        const char* name;
        MountEntry mount;
        std::string expected;
    };
    const Row rows[] = {
        {"label", {0, "/", "/media/anna/STICK", "vfat", "/dev/sdc1"}, "USB Stick"},
        {"root", {0, "/", "/", "ext4", "/dev/sda2"}, "root"},
        {"last component", {0, "/", "/mnt/backup disk", "ext4", "/dev/sdb1"}, "backup disk"},
        {"trailing slash", {0, "/", "/mnt/x/", "ext4", "/dev/sdb2"}, "x"},
        {"empty label falls back", {0, "/", "/mnt/nine", "ext4", "/dev/sda9"}, "nine"},
        {"label beats root", {0, "/", "/", "ext4", "/dev/sdc1"}, "USB Stick"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(volumeName(row.mount, labels), row.expected) << row.name;
    }
}

// Names reach the module through drawString, which sends every byte: what
// GetName gives must be printable ASCII, whatever the label held.
TEST(VolumeRoster, NamesComeOutPrintable) {
    struct Row {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const Row rows[] = {
        {"plain", "USB Stick", "USB Stick"},
        {"form feed from the label's escapes", decodeLabel("a\\x0cb"), "a?b"},
        {"an accent from the label's escapes", decodeLabel("Caf\\xc3\\xa9"), "Cafe"},
        {"every control byte", std::string("\x01\x11\x1f\x7f", 4), "????"},
        {"a NUL inside", std::string("ab\0cd", 5), "ab?cd"},
        {"a tab and a line feed", "my\tdisk\n", "my?disk?"},
        {"CJK", "\xE9\x9F\xB3\xE6\xA5\xBD", "??"},
        {"a letter cut off", "Mus\xC3", "Mus?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(printableVolumeName(row.stored), row.expected);
        auto source = std::make_shared<ListVolumeSource>();
        source->list = {volume(1, row.stored, "/", 100, 50)};
        BVolumeRoster roster(source);
        BVolume boot;
        ASSERT_EQ(roster.GetBootVolume(&boot), B_OK);
        char name[B_FILE_NAME_LENGTH];
        ASSERT_EQ(boot.GetName(name), B_OK);
        EXPECT_EQ(std::string(name), row.expected);
    }
}

// Each row is a statvfs record as the kernel gave it and what df (GNU
// coreutils 9.1, -B1) printed for the same file system at the same moment:
// Used, Avail and Use%. The capacity must be df's Used + Avail, the free
// bytes its Avail, and the page's usage from them df's Use%, which df
// rounds up.
TEST(VolumeSpace, SizesAndUsageAsDfShowsThem) {
    struct Row {
        const char* name;
        uint64 blocks, freeBlocks, availableBlocks, fragmentSize;
        off_t dfUsed, dfAvail;
        int32 dfUse;  // -1 where df prints "-"
    };
    const Row rows[] = {
        // 165 GB free on the disk but held back by the host: df says 23 %,
        // counting those blocks as used gave 71 %.
        {"root held back by the host", 66053021, 60346493, 19377769, 4096, 23373938688, 79371341824,
         23},
        {"ext4, 5 % reserved, new", 6588, 6574, 6002, 1024, 14336, 6146048, 1},
        {"ext4, 5 % reserved, some", 6588, 6274, 5702, 1024, 321536, 5838848, 6},
        {"ext4, 5 % reserved, a third", 6588, 4774, 4202, 1024, 1857536, 4302848, 31},
        {"ext4, 5 % reserved, most", 6588, 1774, 1202, 1024, 4929536, 1230848, 81},
        {"ext4, only the reserve left", 6588, 163, 0, 1024, 6579200, 0, 100},
        {"tmpfs, empty", 100, 100, 100, 4096, 0, 409600, 0},
        {"tmpfs, a quarter exactly", 100, 75, 75, 4096, 102400, 307200, 25},
        {"tmpfs, one page free", 100, 1, 1, 4096, 405504, 4096, 99},
        {"tmpfs, full", 100, 0, 0, 4096, 409600, 0, 100},
        {"proc, capacity 0", 0, 0, 0, 4096, 0, 0, -1},
        // No df reading: a broken count must not wrap round to almost all used.
        {"more free than it has", 10, 12, 12, 4096, 0, 49152, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VolumeSpace space =
            volumeSpace(row.blocks, row.freeBlocks, row.availableBlocks, row.fragmentSize);
        EXPECT_EQ(space.capacity, row.dfUsed + row.dfAvail);
        EXPECT_EQ(space.freeBytes, row.dfAvail);
        if (row.dfUse >= 0) {
            EXPECT_EQ(tezu::pages::volumeUsage(space.capacity, space.freeBytes), row.dfUse);
        }
    }
}

TEST(VolumeRoster, WalksTheSourceInOrder) {
    auto source = std::make_shared<ListVolumeSource>();
    source->list = {volume(5, "home", "/home", 1000, 400), volume(1, "root", "/", 5000, 2500),
                    volume(7, "usb", "/media/usb", 64, 8)};
    BVolumeRoster roster(source);

    BVolume boot;
    ASSERT_EQ(roster.GetBootVolume(&boot), B_OK);
    EXPECT_EQ(boot.InitCheck(), B_OK);
    EXPECT_EQ(boot.Device(), 1);
    EXPECT_EQ(boot.Capacity(), 5000);
    EXPECT_EQ(boot.FreeBytes(), 2500);
    char name[B_FILE_NAME_LENGTH];
    ASSERT_EQ(boot.GetName(name), B_OK);
    EXPECT_STREQ(name, "root");

    std::vector<dev_t> walked;
    BVolume v;
    roster.Rewind();
    while (roster.GetNextVolume(&v) == B_OK) {
        walked.push_back(v.Device());
    }
    EXPECT_EQ(walked, (std::vector<dev_t>{5, 1, 7}));
    EXPECT_EQ(roster.GetNextVolume(&v), B_BAD_VALUE);

    // Rewind takes the list afresh.
    source->list.pop_back();
    roster.Rewind();
    walked.clear();
    while (roster.GetNextVolume(&v) == B_OK) {
        walked.push_back(v.Device());
    }
    EXPECT_EQ(walked, (std::vector<dev_t>{5, 1}));
}

TEST(VolumeRoster, NoBootVolumeAndLongNames) {
    auto source = std::make_shared<ListVolumeSource>();
    source->list = {volume(3, std::string(300, 'n'), "/mnt/n", 10, 1)};
    BVolumeRoster roster(source);
    BVolume boot;
    EXPECT_EQ(roster.GetBootVolume(&boot), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(boot.InitCheck(), B_NO_INIT);
    EXPECT_EQ(boot.Capacity(), 0);
    char name[B_FILE_NAME_LENGTH];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(boot.GetName(name), B_NO_INIT);
    EXPECT_STREQ(name, "");

    BVolume v;
    ASSERT_EQ(roster.GetNextVolume(&v), B_OK);  // the first walk needs no Rewind
    ASSERT_EQ(v.GetName(name), B_OK);
    EXPECT_EQ(std::string(name), std::string(B_FILE_NAME_LENGTH - 1, 'n'));
}

TEST(VolumeRoster, LiveSourceOnThisMachine) {
    BVolumeRoster roster;
    BVolume boot;
    ASSERT_EQ(roster.GetBootVolume(&boot), B_OK);
    EXPECT_EQ(boot.MountPoint(), "/");
    struct statvfs s;
    ASSERT_EQ(statvfs("/", &s), 0);
    EXPECT_EQ(boot.Capacity(), volumeSpace(s.f_blocks, s.f_bfree, s.f_bavail, s.f_frsize).capacity);

    std::set<dev_t> devices;
    std::set<std::string> seen;
    BVolume v;
    roster.Rewind();
    while (roster.GetNextVolume(&v) == B_OK) {
        EXPECT_TRUE(devices.insert(v.Device()).second) << "listed twice: " << v.MountPoint();
        seen.insert(v.MountPoint());
    }
    EXPECT_TRUE(seen.count("/"));
    for (const char* pseudo : {"/proc", "/sys", "/dev", "/dev/pts", "/dev/shm", "/run"}) {
        EXPECT_FALSE(seen.count(pseudo)) << pseudo;
    }
}

// The boot volume's usage beside df's own Use% for "/". Others write to the
// disk meanwhile, so a reading counts only when df says the same before and
// after it.
TEST(VolumeRoster, BootVolumeUsageAgreesWithDf) {
    auto dfUse = [] {
        testkit::RunResult r = testkit::run({"df", "--output=pcent", "/"});
        size_t digits = r.out.find_first_of("0123456789");
        return r.code == 0 && digits != std::string::npos ? std::stoi(r.out.substr(digits)) : -1;
    };
    BVolumeRoster roster;
    for (int attempt = 0; attempt < 5; ++attempt) {
        int before = dfUse();
        ASSERT_GE(before, 0) << "df gave no Use% for /";
        BVolume boot;
        ASSERT_EQ(roster.GetBootVolume(&boot), B_OK);
        int32 usage = tezu::pages::volumeUsage(boot.Capacity(), boot.FreeBytes());
        if (dfUse() == before) {
            EXPECT_EQ(usage, before);
            return;
        }
    }
    GTEST_SKIP() << "the disk's usage kept moving while df was asked";
}
