// The volume reader: figures read on a worker, a caller that never waits
// for a file system longer than the bound, and what a volume that stops
// answering looks like.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/VolumeReader.h"
#include "tests/support/hanging_fs.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using testkit::HangingFileSystem;
using tezu::kit::VolumeInfo;

namespace {

constexpr bigtime_t kBound = 100000;
// Far above the bound, far below a hang: a call that took this long waited
// for the file system.
constexpr auto kWatchdog = 5s;

// Calls volumes() on a thread of its own, so a call that hangs fails the
// test instead of hanging it; gives the volumes and how long the call took.
struct Timed {
    std::vector<VolumeInfo> volumes;
    std::chrono::milliseconds took;
};
Timed timedCall(tezu::kit::VolumeReader& reader) {
    auto start = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] { return reader.volumes(); });
    if (call.wait_for(kWatchdog) != std::future_status::ready) {
        std::fprintf(stderr, "volumes() waited for a file system that does not answer\n");
        std::_Exit(1);  // the future would wait for the call on destruction
    }
    return {call.get(), std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)};
}

const VolumeInfo* find(const std::vector<VolumeInfo>& volumes, const std::string& mountPoint) {
    for (const VolumeInfo& v : volumes) {
        if (v.mountPoint == mountPoint) {
            return &v;
        }
    }
    return nullptr;
}

class VolumeReaderTest : public ::testing::Test {
protected:
    VolumeReaderTest() : fs(HangingFileSystem::make()) {
        fs->mount({1, "root", "/", 1000, 500});
        fs->mount({2, "nfs", "/mnt/nfs", 2000, 1000});
        fs->mount({3, "home", "/home", 4000, 1000});
        reader = HangingFileSystem::reader(fs, kBound);
    }
    ~VolumeReaderTest() override {
        // A worker still held must be able to finish after the reader goes.
        reader.reset();
        fs->answer();
    }
    std::shared_ptr<HangingFileSystem> fs;
    std::shared_ptr<tezu::kit::VolumeReader> reader;
};

}  // namespace

TEST_F(VolumeReaderTest, FreshFiguresWhileEveryFileSystemAnswers) {
    Timed first = timedCall(*reader);
    ASSERT_EQ(first.volumes.size(), 3u);
    EXPECT_EQ(first.volumes[0].mountPoint, "/") << "the table's order is kept";
    EXPECT_EQ(first.volumes[2].mountPoint, "/home");
    for (const VolumeInfo& v : first.volumes) {
        EXPECT_TRUE(v.ready) << v.mountPoint;
    }
    EXPECT_EQ(find(first.volumes, "/mnt/nfs")->capacity, 2000);
    EXPECT_EQ(find(first.volumes, "/mnt/nfs")->name, "nfs");

    fs->setFree("/home", 3000);
    Timed second = timedCall(*reader);
    EXPECT_EQ(find(second.volumes, "/home")->freeBytes, 3000) << "every call reads afresh";
}

TEST_F(VolumeReaderTest, AFileSystemThatStopsAnsweringHoldsOnlyTheWorker) {
    ASSERT_EQ(timedCall(*reader).volumes.size(), 3u);

    fs->hang("/mnt/nfs");
    fs->setFree("/", 100);
    fs->setFree("/mnt/nfs", 200);
    fs->setFree("/home", 300);
    EXPECT_LT(timedCall(*reader).took, kWatchdog);
    // However loaded the machine, the worker is inside the mount by now or soon.
    ASSERT_TRUE(testkit::waitFor([&] { return fs->waiting() == 1; }, 5000ms));
    int listings = fs->listings();
    Timed held = timedCall(*reader);
    EXPECT_EQ(fs->listings(), listings) << "while the worker is held, a caller does not ask again";
    ASSERT_EQ(held.volumes.size(), 3u);
    const VolumeInfo* root = find(held.volumes, "/");
    const VolumeInfo* nfs = find(held.volumes, "/mnt/nfs");
    const VolumeInfo* home = find(held.volumes, "/home");
    EXPECT_TRUE(root->ready);
    EXPECT_EQ(root->freeBytes, 100) << "read before the worker got stuck";
    EXPECT_FALSE(nfs->ready) << "the volume that does not answer";
    EXPECT_EQ(nfs->capacity, 2000) << "with the figures it gave last";
    EXPECT_EQ(nfs->freeBytes, 1000);
    EXPECT_TRUE(home->ready);
    EXPECT_EQ(home->freeBytes, 1000) << "not reached: its last figures";

    EXPECT_EQ(fs->waiting(), 1) << "one call inside the file system, however often we ask";

    // The server comes back: the next calls have every figure fresh again.
    fs->answer();
    EXPECT_TRUE(testkit::waitFor(
        [&] {
            auto now = reader->volumes();
            const VolumeInfo* n = find(now, "/mnt/nfs");
            const VolumeInfo* h = find(now, "/home");
            return n && h && n->ready && n->freeBytes == 200 && h->freeBytes == 300;
        },
        5000ms));
}

TEST_F(VolumeReaderTest, AVolumeThatNeverAnsweredHasNoFigures) {
    fs->hang("/mnt/nfs");
    EXPECT_LT(timedCall(*reader).took, kWatchdog);
    ASSERT_TRUE(testkit::waitFor([&] { return fs->waiting() == 1; }, 5000ms));
    Timed first = timedCall(*reader);
    ASSERT_EQ(first.volumes.size(), 3u);
    EXPECT_TRUE(find(first.volumes, "/")->ready);
    for (const char* mountPoint : {"/mnt/nfs", "/home"}) {
        const VolumeInfo* v = find(first.volumes, mountPoint);
        EXPECT_FALSE(v->ready) << mountPoint;
        EXPECT_EQ(v->capacity, 0) << mountPoint;
        EXPECT_EQ(v->freeBytes, 0) << mountPoint;
        EXPECT_EQ(v->name, mountPoint == std::string("/home") ? "home" : "nfs")
            << "its name is known from the mount table";
    }
}

TEST_F(VolumeReaderTest, AVolumeThatCannotBeMeasuredIsLeftOut) {
    auto measure = HangingFileSystem::measurer(fs);
    tezu::kit::VolumeReader picky(HangingFileSystem::lister(fs),
                                  [measure](const std::string& mountPoint) {
                                      return mountPoint == "/home" ? std::nullopt
                                                                   : measure(mountPoint);
                                  },
                                  kBound);
    Timed got = timedCall(picky);
    ASSERT_EQ(got.volumes.size(), 2u);
    EXPECT_EQ(find(got.volumes, "/home"), nullptr);
}

TEST_F(VolumeReaderTest, EndingWhileAFileSystemHoldsTheWorkerDoesNotWaitForIt) {
    fs->hang("/");
    timedCall(*reader);
    ASSERT_TRUE(testkit::waitFor([&] { return fs->waiting() == 1; }, 5000ms));
    auto ending = std::async(std::launch::async, [&] { reader.reset(); });
    if (ending.wait_for(kWatchdog) != std::future_status::ready) {
        std::fprintf(stderr, "the reader's end waited for a file system that does not answer\n");
        std::_Exit(1);
    }
    // The worker still holds the file system's seam and finishes when it answers.
    fs->answer();
    EXPECT_TRUE(testkit::waitFor([&] { return fs->waiting() == 0; }, 5000ms));
}
