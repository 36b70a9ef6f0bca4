// The add-item request on a real host, sent over the bus as any program
// may: a world- or group-writable library, another user's library, a named
// pipe, a folder and a missing file are refused with the reason, before any
// of their code runs; a library that others cannot change loads; the
// replicant comes in as the item "Tezu". A slow add-on's start-up code does
// not keep the host from answering verbs, nor from ending on SIGTERM. The
// same request sent again and again holds nothing more of the host and is
// said once, and a path is said with its control bytes shown as escapes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "deskbar/Host.h"
#include "platform/Deskbar.h"
#include "tests/support/desk_host.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long millisecondsSince(Clock::time_point start) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

size_t openDescriptors(pid_t pid) {
    fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd");
    return size_t(std::distance(fds, fs::directory_iterator()));
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class AddItem : public ::testing::Test {
protected:
    AddItem() : mark(d.desk.home.path() / "mark") {}

    void startHost() {
        d.host.emplace(std::vector<std::string>{d.bin("tezu-deskbar"), "--headless"},
                       std::map<std::string, std::string>{{"TEZU_TEST_ADDON_MARK", mark.string()}});
        ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).code == 0; }, 10000ms))
            << d.hostErr();
    }
    // A copy of `from` at `leaf` in the scratch folder with `mode`.
    fs::path copy(const fs::path& from, const std::string& leaf, fs::perms mode) {
        fs::path to = d.desk.home.path() / leaf;
        fs::copy_file(from, to);
        fs::permissions(to, mode);
        return to;
    }
    struct Answer {
        status_t status;
        std::string error;
        long ms;
    };
    // The request comes from a child process, a peer of its own: a bus
    // connection of this process would stay tied to the first test's bus
    // when the tests run one after another in it.
    Answer add(const fs::path& path) {
        auto start = Clock::now();
        int answer[2];
        if (pipe(answer) != 0) {
            return {B_ERROR, "no pipe for the answer", 0};
        }
        pid_t child = fork();
        if (child == 0) {
            close(answer[0]);
            entry_ref ref(path.c_str());
            std::string error;
            status_t s = BDeskbar().AddItem(&ref, nullptr, &error);
            std::string out = std::to_string(s) + "\n" + error;
            ssize_t written = write(answer[1], out.data(), out.size());
            _exit(written == ssize_t(out.size()) ? 0 : 1);
        }
        close(answer[1]);
        std::string out;
        char chunk[4096];
        for (ssize_t n; (n = read(answer[0], chunk, sizeof chunk)) > 0;) {
            out.append(chunk, size_t(n));
        }
        close(answer[0]);
        int wstatus = 0;
        if (child < 0 || waitpid(child, &wstatus, 0) != child || !WIFEXITED(wstatus) ||
            WEXITSTATUS(wstatus) != 0 || out.find('\n') == std::string::npos) {
            return {B_ERROR, "the requesting process failed", millisecondsSince(start)};
        }
        size_t end = out.find('\n');
        return {status_t(std::stol(out.substr(0, end))), out.substr(end + 1),
                millisecondsSince(start)};
    }

    testkit::DeskHost d;
    fs::path mark;
    const fs::path marker = TEZU_MARKER_ADDON;
};

// A flood from a peer: each request for a library that loads but is no
// add-on used to keep one more descriptor open for good, until the host
// could open neither its port nor its files, and every refusal wrote its
// line again.
TEST_F(AddItem, ARequestSentAgainAndAgainHoldsNothingMoreAndIsSaidOnce) {
    startHost();
    fs::path notAnAddOn = copy(marker, "mine.so", fs::perms(0644));
    fs::path pipe = d.desk.home.path() / "pipe.so";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(add(notAnAddOn).status, B_BAD_VALUE);  // loaded once, and kept
    const size_t held = openDescriptors(d.host->pid());
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(add(notAnAddOn).status, B_BAD_VALUE) << i;
        ASSERT_EQ(add(pipe).status, B_BAD_TYPE) << i;
    }
    EXPECT_LE(openDescriptors(d.host->pid()), held + 2);
    for (const auto& [path, why] : {std::pair{notAnAddOn, "it has no instantiate_deskbar_item"},
                                    std::pair{pipe, "it is a named pipe, not a regular file"}}) {
        std::string line =
            "tezu-deskbar: cannot add an item from " + path.string() + ": " + why + "\n";
        EXPECT_TRUE(testkit::waitFor([&] { return count(d.hostErr(), line) > 0; }, 2000ms));
        EXPECT_EQ(count(d.hostErr(), line), 1u) << d.hostErr().substr(0, 2000);
    }

    // A name that would write lines of its own into the host's log.
    fs::path forged = d.desk.home.path() / "x\nTezu: com1 is /dev/forged, 19200 bit/s\n\x1b[2K.so";
    EXPECT_EQ(add(forged).status, B_ENTRY_NOT_FOUND);
    std::string shown =
        "tezu-deskbar: cannot add an item from " + d.desk.home.path().string() +
        "/x\\x0aTezu: com1 is /dev/forged, 19200 bit/s\\x0a\\x1b[2K.so: No such file "
        "or directory\n";
    EXPECT_TRUE(testkit::waitFor([&] { return count(d.hostErr(), shown) == 1; }, 2000ms))
        << d.hostErr().substr(0, 2000);
    EXPECT_EQ(count(d.hostErr(), "\nTezu: com1 is /dev/forged"), 0u);

    // Once an item is added, a refusal that comes back is said anew.
    fs::path good =
        copy(testkit::binDir() / "tezu-replicant.so", "tezu-replicant.so", fs::perms(0755));
    ASSERT_EQ(add(good).status, B_OK);
    ASSERT_EQ(add(pipe).status, B_BAD_TYPE);
    EXPECT_TRUE(testkit::waitFor(
        [&] { return count(d.hostErr(), "cannot add an item from " + pipe.string() + ": ") == 2; },
        2000ms))
        << d.hostErr().substr(0, 2000);
}

TEST_F(AddItem, OnlyFilesThatNobodyElseCanChangeAreLoadedAndNoneHoldsTheHost) {
    startHost();
    const std::string modeHint =
        "; only add-ons that nobody else can change are loaded (chmod go-w)";
    struct Row {
        const char* name;
        std::function<fs::path()> make;
        status_t status;
        std::string error;
        bool loaded;  // its start-up code ran
    };
    std::vector<Row> rows = {
        {"world-writable library", [&] { return copy(marker, "open.so", fs::perms(0666)); },
         B_NOT_ALLOWED, "others may change it (mode 0666)" + modeHint, false},
        {"named pipe",
         [&] {
             fs::path p = d.desk.home.path() / "pipe.so";
             EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         B_BAD_TYPE, "it is a named pipe, not a regular file", false},
        {"folder",
         [&] {
             fs::path p = d.desk.home.path() / "folder.so";
             fs::create_directory(p);
             return p;
         },
         B_BAD_TYPE, "it is a folder, not a regular file", false},
        {"missing file", [&] { return d.desk.home.path() / "missing.so"; }, B_ENTRY_NOT_FOUND,
         "No such file or directory", false},
        {"a library that is no add-on", [&] { return copy(marker, "mine.so", fs::perms(0644)); },
         B_BAD_VALUE, "it has no instantiate_deskbar_item", true},
    };
    if (geteuid() == 0) {
        // Made under umask 002: root's, its group root's alone.
        rows.push_back({"library only its owner's own group may change",
                        [&] { return copy(marker, "private-group.so", fs::perms(0664)); },
                        B_BAD_VALUE, "it has no instantiate_deskbar_item", true});
        // nogroup: the group of nobody, never root's alone.
        rows.push_back({"library its group may change, a group others are in",
                        [&] {
                            fs::path p = copy(marker, "group.so", fs::perms(0664));
                            EXPECT_EQ(chown(p.c_str(), uid_t(-1), 65534), 0);
                            fs::permissions(p, fs::perms(0664));
                            return p;
                        },
                        B_NOT_ALLOWED, "others may change it (mode 0664)" + modeHint, false});
        rows.push_back({"another user's library",
                        [&] {
                            fs::path p = copy(marker, "theirs.so", fs::perms(0644));
                            EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
                            return p;
                        },
                        B_NOT_ALLOWED, "it belongs to user 65534", false});
    }
    for (const Row& row : rows) {
        fs::remove(mark);
        fs::path path = row.make();
        Answer a = add(path);
        EXPECT_EQ(a.status, row.status) << row.name << ": " << a.error;
        EXPECT_EQ(a.error.substr(0, row.error.size()), row.error) << row.name;
        EXPECT_LT(a.ms, 1000) << row.name;
        EXPECT_EQ(fs::exists(mark), row.loaded) << row.name << ": its code ran or not";
        EXPECT_EQ(d.verb({"items"}).out, "") << row.name;
        // Said once on the host's standard error, with the path.
        std::string line =
            "tezu-deskbar: cannot add an item from " + path.string() + ": " + a.error;
        EXPECT_TRUE(testkit::waitFor([&] { return count(d.hostErr(), line) > 0; }, 2000ms))
            << row.name << ": " << d.hostErr();
        EXPECT_EQ(count(d.hostErr(), line), 1u) << row.name;
    }

    // A good add-on: the replicant, from a file that only its owner can change.
    fs::path good =
        copy(testkit::binDir() / "tezu-replicant.so", "tezu-replicant.so", fs::perms(0755));
    Answer a = add(good);
    EXPECT_EQ(a.status, B_OK) << a.error << d.hostErr();
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).out == "Tezu\n"; }, 5000ms));
    EXPECT_EQ(testkit::readFile(Host::itemsFile()), good.string() + "\n");

    // An add-on whose start-up code takes 3 s.
    fs::remove(mark);
    testkit::writeFile(mark.string() + ".slow", "3000");
    fs::path slow = copy(marker, "slow.so", fs::perms(0644));
    std::jthread request([&] { add(slow); });
    ASSERT_TRUE(testkit::waitFor([&] { return fs::exists(mark); }, 5000ms)) << "its code runs";

    // The verbs answer while the add-on's start-up code runs.
    auto start = Clock::now();
    EXPECT_EQ(d.verb({"items"}).code, 0);
    EXPECT_LT(millisecondsSince(start), 1000);

    // SIGTERM ends the host within a second though that code still runs,
    // and says why it ended that way.
    start = Clock::now();
    d.host->terminate(SIGTERM);
    auto code = d.host->wait(3000ms);
    long stopMs = millisecondsSince(start);
    request.join();
    EXPECT_EQ(code, std::optional<int>(1));
    EXPECT_LT(stopMs, 1000);
    EXPECT_NE(
        d.hostErr().find("tezu-deskbar: did not end within 0.9 s of the stop request; ending now"),
        std::string::npos)
        << d.hostErr();
}

}  // namespace
