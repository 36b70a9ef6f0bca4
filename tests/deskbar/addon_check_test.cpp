// What the tray host agrees to load: the rule on a file's status, and the
// check on real files in a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "deskbar/AddOnLoader.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using tezu::deskbar::addOnRefusal;

namespace {

// Builds the made-up status records for the rule tests, which need no files and no second user.
// Only the mode and the owner are set. The rest stays zero, the group id included, because the
// rule is told about the group through a separate flag.
struct stat status(mode_t mode, uid_t owner) {
    struct stat info {};
    info.st_mode = mode;
    info.st_uid = owner;
    return info;
}

TEST(AddOnCheck, OnlyFilesThatNobodyElseCanChange) {
    constexpr uid_t me = 1000;
    struct Row {
        const char* name;
        struct stat info;
        // Empty when the file is accepted, otherwise the whole message. The device row is
        // world-writable as well, yet it expects the complaint about its type, so the type is
        // judged before the permissions.
        std::string refusal;
    } rows[] = {
        {"mine", status(S_IFREG | 0644, me), ""},
        {"mine, executable", status(S_IFREG | 0755, me), ""},
        {"mine, read-only", status(S_IFREG | 0400, me), ""},
        {"root's", status(S_IFREG | 0755, 0), ""},
        {"someone else's", status(S_IFREG | 0644, 1001),
         "it belongs to user 1001, not to you or root"},
        {"world-writable", status(S_IFREG | 0666, me),
         "others may change it (mode 0666); only add-ons that nobody else can change are loaded "
         "(chmod go-w)"},
        {"group-writable", status(S_IFREG | 0664, me),
         "others may change it (mode 0664); only add-ons that nobody else can change are loaded "
         "(chmod go-w)"},
        {"root's but world-writable", status(S_IFREG | 01777, 0),
         "others may change it (mode 1777); only add-ons that nobody else can change are loaded "
         "(chmod go-w)"},
        {"a named pipe", status(S_IFIFO | 0600, me), "it is a named pipe, not a regular file"},
        {"a folder", status(S_IFDIR | 0755, me), "it is a folder, not a regular file"},
        {"a device", status(S_IFCHR | 0666, 0), "it is a character device, not a regular file"},
    };
    for (const Row& row : rows) {
        // The false says that the file's group is not its owner's alone, so 0664 is refused here;
        // the next test passes true for the same mode.
        EXPECT_EQ(addOnRefusal(row.info, me, false), row.refusal) << row.name;
    }
}

// Under umask 002 a user's files are group-writable, for the group that is
// theirs alone: such a file is as safe as one only they may change.
TEST(AddOnCheck, AFileOnlyItsOwnersOwnGroupMayChangeIsLoaded) {
    constexpr uid_t me = 1000;
    const std::string groupOnly =
        "others may change it (mode 0664); only add-ons that nobody else can change are loaded "
        "(chmod go-w)";
    EXPECT_EQ(addOnRefusal(status(S_IFREG | 0664, me), me, true), "");
    EXPECT_EQ(addOnRefusal(status(S_IFREG | 0775, 0), me, true), "") << "root's, root's group";
    EXPECT_EQ(addOnRefusal(status(S_IFREG | 0664, me), me, false), groupOnly);
    // Mode 0666 sets both write bits, 020 for the group and 002 for others; the flag excuses only
    // the first.
    EXPECT_EQ(addOnRefusal(status(S_IFREG | 0666, me), me, true),
              "others may change it (mode 0666); only add-ons that nobody else can change are "
              "loaded (chmod go-w)")
        << "the group does not matter when anyone may write";
}

TEST(AddOnCheck, AGroupIsItsOwnersAloneWhenNobodyElseIsInIt) {
    using tezu::deskbar::GroupMembers;
    using tezu::deskbar::isOwnersAloneGroup;
    constexpr uid_t me = 1000;
    struct Row {
        const char* name;
        // First the user ids that have this as their own group, then the names the group lists.
        // Both must be free of other people, and the owner must appear in at least one, so an
        // empty group does not count.
        GroupMembers members;
        bool alone;
    } rows[] = {
        {"my own group", {{me}, {}}, true},
        {"my own group, listing me too", {{me}, {"me"}}, true},
        {"a group that lists only me", {{}, {"me"}}, true},
        {"a group with nobody in it", {{}, {}}, false},
        {"my group, another user's too", {{me, 1001}, {}}, false},
        {"my group, listing another", {{me}, {"me", "ann"}}, false},
        {"another user's own group", {{1001}, {}}, false},
        {"a group listing only another", {{}, {"ann"}}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isOwnersAloneGroup(row.members, me, "me"), row.alone) << row.name;
    }
    // The user id matches, but the listed "me" cannot be matched to an owner whose name is
    // unknown.
    EXPECT_FALSE(isOwnersAloneGroup({{me}, {"me"}}, me, "")) << "an owner without a name";
}

TEST(AddOnCheck, TheMembersOfAGroupComeFromTheUserDatabase) {
    const passwd* me = getpwuid(getuid());
    if (!me) {
        // A container may run under a user id without an entry, and then there is no group to ask
        // about.
        GTEST_SKIP() << "this user is not in the user database";
    }
    auto members = tezu::deskbar::groupMembers(me->pw_gid);
    ASSERT_TRUE(members) << "my own group " << me->pw_gid;
    // The group database seldom lists a user under their own group, so this member has to come
    // from the user entries.
    EXPECT_NE(std::find(members->primary.begin(), members->primary.end(), getuid()),
              members->primary.end())
        << "a user is a member of the group that the database gives as theirs";
    // An unknown group gives no value at all, which differs from a group that exists with nobody
    // in it.
    EXPECT_FALSE(tezu::deskbar::groupMembers(gid_t(4000000123u))) << "no such group";
}

TEST(AddOnCheck, RealFiles) {
    testkit::TempDir dir;
    fs::path good = dir.path() / "good.so";
    testkit::writeFile(good, std::string(4096, 'x'));  // long enough, but not ELF
    // Set explicitly, since the umask shapes the mode of a new file: under 002 this one would be
    // 0664, and under 022 the open one would lose its write bits for others.
    fs::permissions(good, fs::perms(0644));
    fs::path open = dir.path() / "open.so";
    testkit::writeFile(open, "x");
    fs::permissions(open, fs::perms(0666));
    fs::path fifo = dir.path() / "pipe.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path link = dir.path() / "link.so";
    fs::create_symlink(good, link);

    auto check = [](const fs::path& path) {
        // A plain open of a pipe for reading blocks until a writer comes, and none ever does here;
        // the deadline turns such a hang into a failure.
        return testkit::withinDeadline(path.string(),
                                       [&] { return tezu::deskbar::openAddOn(path); });
    };
    EXPECT_EQ(check(good).status, B_OK);
    EXPECT_EQ(check(link).status, B_OK) << "a link to a good file is the good file";
    auto refused = check(open);
    EXPECT_EQ(refused.status, B_NOT_ALLOWED);
    // A refusal hands out no descriptor, so there is nothing a caller could go on to load.
    EXPECT_FALSE(refused.fd);
    EXPECT_EQ(check(fifo).status, B_BAD_TYPE);
    EXPECT_EQ(check(dir.path() / "missing.so").status, B_ENTRY_NOT_FOUND);

    // The checked descriptor is what loads: here the file is no ELF.
    std::string error;
    EXPECT_EQ(tezu::deskbar::loadAddOn(check(good), &error), nullptr);
    EXPECT_NE(error.find("invalid ELF header"), std::string::npos) << error;
    // A descriptor path in the message would not tell the user which add-on failed.
    EXPECT_EQ(error.find("/proc/self/fd"), std::string::npos) << error;
}

TEST(AddOnLoader, JobsRunInOrderAndThoseLeftAtTheStopAreAnswered) {
    // Declared outside the block so that it outlives the loader and the jobs that write to it.
    std::vector<std::string> done;
    {
        tezu::deskbar::AddOnLoader loader;
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Each job is called with true to do its work or with false when it is dropped, so whoever
        // waits for it gets an answer either way.
        loader.post([&, released](bool run) {
            started.set_value();
            released.wait();
            done.push_back(run ? "first ran" : "first dropped");
        });
        loader.post([&](bool run) { done.push_back(run ? "second ran" : "second dropped"); });
        // Without this wait the stop could arrive before the first job began, and that job would
        // be dropped too.
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        // The first holds the thread: the stop waits for it, then answers the second.
        std::thread releaser([&] {
            // Gives stop() time to begin while the first job still holds the thread; released
            // sooner, the second job might run.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
        loader.stop();
        releaser.join();
        // A job posted after the stop is not lost silently: it is called with false.
        loader.post([&](bool run) { done.push_back(run ? "late ran" : "late dropped"); });
    }
    EXPECT_EQ(done, (std::vector<std::string>{"first ran", "second dropped", "late dropped"}));
}

size_t threadsOfThisProcess() {
    size_t n = 0;
    // The kernel keeps one entry here for each live thread of the process.
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

TEST(AddOnLoader, ItsThreadLivesOnlyWhileThereAreJobs) {
    // A sanitizer's runtime starts a thread of its own with the first one.
    std::thread([] {}).join();
    const size_t before = threadsOfThisProcess();
    tezu::deskbar::AddOnLoader loader;
    // Constructing the loader starts no thread; the first post does.
    EXPECT_EQ(threadsOfThisProcess(), before);
    // The second round shows that a new thread starts after the earlier one has ended. The count
    // is polled because the thread may still be winding down when the job's answer arrives.
    for (const char* name : {"first", "second"}) {
        std::promise<std::string> ran;
        loader.post([&ran, name](bool run) { ran.set_value(run ? name : "dropped"); });
        auto answer = ran.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get(), name);
        // Idle again: the thread has gone.
        EXPECT_TRUE(testkit::waitFor([&] { return threadsOfThisProcess() == before; }))
            << threadsOfThisProcess() << " threads, " << before << " before";
    }
}

}  // namespace
