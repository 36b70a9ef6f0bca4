// The settings file as a user's machine may have it, driven end to end on
// a real host: a regular file, a link to /dev/zero, a named pipe, a folder,
// an unreadable file, a read-only file, a read-only folder, a file cut in
// the middle of a line and 1 MB of random bytes. For each, the host answers
// at once and works its menu, says each problem once on its standard
// error, keeps the bytes after the first 1024 where there is a file to keep
// them, and ends within a second on SIGTERM.
//
// Run as root, the host runs without the capabilities that let root read
// and write past a file's permissions, so that "unreadable" and "read-only"
// mean what they mean for a user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desk_host.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string defaultFile() {
    return testkit::readFile(testkit::fixture("settings/Tezu_settings.default"));
}

// What the plug-in's lines look like after the program's 1024 bytes.
const std::string kTail = "\nser:1\nbaud:19200\n# kept by every write\n";

std::string randomBytes(size_t size) {
    std::mt19937 random(1234);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(random() & 0xFF);
    }
    return out;
}

struct Case {
    const char* name;
    // Puts the settings path in place; `path` is XDG_CONFIG_HOME/Tezu_settings.
    std::function<void(const fs::path& path)> make;
    // The host's settings lines, in order, with PATH for the path.
    std::vector<std::string> said;
    // The file's contents after Exit (nullopt: the path is not a file to read).
    std::function<std::optional<std::string>(const std::string& before)> after;
    bool tail;  // there is a tail after 1024 bytes that must be kept
};

const char* kReadFailed = "Tezu: cannot read settings from PATH: ";
const char* kReadKeeps = "; the settings stay as they were";
const char* kSaveFailed = "Tezu: cannot save settings to PATH: ";
const char* kSaveKeeps = "; changes stay in memory";

std::string readSaid(const std::string& why) {
    return kReadFailed + why + kReadKeeps;
}
std::string saveSaid(const std::string& why) {
    return kSaveFailed + why + kSaveKeeps;
}

// The default file after "Settings/Delay/10 sec" and "Exit".
std::string savedWithTenSeconds(std::string file) {
    file.replace(54, 2, "10");
    return file;
}

std::vector<Case> cases() {
    auto notRegular = [](const char* kind) {
        std::string why = std::string("it is ") + kind + ", not a regular file";
        return std::vector<std::string>{readSaid(why), saveSaid(why)};
    };
    auto nothingToRead = [](const std::string&) { return std::optional<std::string>(); };
    auto unchanged = [](const std::string& before) { return std::optional<std::string>(before); };
    return {
        {"regular",
         [](const fs::path& p) { testkit::writeFile(p, defaultFile() + kTail); },
         {},
         [](const std::string& before) {
             return std::optional<std::string>(savedWithTenSeconds(before));
         },
         true},
        {"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         notRegular("a character device"), nothingToRead, false},
        {"named_pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         notRegular("a named pipe"), nothingToRead, false},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, notRegular("a folder"),
         nothingToRead, false},
        {"unreadable",
         [](const fs::path& p) {
             testkit::writeFile(p, defaultFile() + kTail);
             fs::permissions(p, fs::perms::none);
         },
         {readSaid("Permission denied"), saveSaid("Permission denied")},
         unchanged,
         true},
        {"read_only",
         [](const fs::path& p) {
             testkit::writeFile(p, defaultFile() + kTail);
             fs::permissions(
                 p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {saveSaid("Permission denied")},
         unchanged,
         true},
        {"read_only_folder",
         [](const fs::path& p) {
             fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         {"Tezu: cannot create the settings file PATH: Permission denied",
          saveSaid("Permission denied")},
         nothingToRead,
         false},
        {"cut_mid_line",
         [](const fs::path& p) { testkit::writeFile(p, defaultFile().substr(0, 58)); },
         {"Tezu: the settings file PATH ends in the middle of line 7 of 24: lines 8 to 24 are "
          "missing and their settings keep the built-in values"},
         [](const std::string&) {
             // Written whole: lines 2 to 7 as read, the pages and custom
             // lines after the cut as the in-memory defaults have them (all
             // pages off, rows of spaces).
             std::string file = defaultFile();
             for (size_t offset = 57; offset <= 75; offset += 2) {
                 file[offset] = 'n';
             }
             for (size_t row = 0; row < 8; ++row) {
                 file.replace(77 + 21 * row, 20, std::string(20, ' '));
             }
             return std::optional<std::string>(savedWithTenSeconds(file));
         },
         false},
        {"random_1MB",
         [](const fs::path& p) { testkit::writeFile(p, randomBytes(1 << 20)); },
         {},
         [](const std::string& before) {
             return std::optional<std::string>(before);  // only the tail is compared
         },
         true},
    };
}

// The lines of the host's standard error that speak of the settings file.
std::vector<std::string> settingsLines(const std::string& err, const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Tezu: cannot", 0) == 0 || line.rfind("Tezu: the settings file", 0) == 0) {
            for (size_t at; (at = line.find(path)) != std::string::npos;) {
                line.replace(at, path.size(), "PATH");
            }
            lines.push_back(line);
        }
    }
    return lines;
}

long millisecondsSince(Clock::time_point start) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SettingsCases : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsCases, HostAnswersSaysOnceKeepsTheTailAndStops) {
    const Case& c = GetParam();
    testkit::DeskHost d;
    fs::path path = d.desk.settingsFile();
    c.make(path);
    std::string before = fs::is_regular_file(path) ? testkit::readFile(path) : std::string();
    auto type = fs::symlink_status(path).type();

    // Both ends of a pipe stay open here, so that anything written into it
    // would be there to read.
    testkit::Bytes nothing;
    int pipeReader = -1, pipeWriter = -1;
    if (type == fs::file_type::fifo) {
        pipeReader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pipeWriter = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pipeReader, 0);
        ASSERT_GE(pipeWriter, 0);
    }

    std::vector<std::string> host;
    if (geteuid() == 0) {
        host = {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                "--bounding-set=-dac_override,-dac_read_search"};
    }
    host.push_back(d.bin("tezu-deskbar"));
    host.push_back("--headless");
    d.host.emplace(host);
    ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).code == 0; }, 10000ms))
        << d.hostErr();
    ASSERT_EQ(d.launch().code, 0) << d.hostErr();

    // The verbs answer at once, also the ones that need the item's thread.
    auto start = Clock::now();
    auto items = d.verb({"items"});
    long itemsMs = millisecondsSince(start);
    EXPECT_EQ(items.out, "Tezu\n") << d.hostErr();
    EXPECT_LT(itemsMs, 1000);
    start = Clock::now();
    auto menu = d.verb({"menu", "Tezu"});
    long menuMs = millisecondsSince(start);
    EXPECT_NE(menu.out.find("[ ] Exit"), std::string::npos) << menu.err << d.hostErr();
    EXPECT_LT(menuMs, 2000);

    // A change from the menu, then Exit, which saves.
    EXPECT_EQ(d.verb({"menu", "Tezu", "Settings/Delay/10 sec"}).code, 0);
    EXPECT_EQ(d.verb({"menu", "Tezu", "Exit"}).code, 0);
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).out.empty(); }, 5000ms));

    // SIGTERM ends the host within a second, through its own orderly end.
    start = Clock::now();
    d.host->terminate(SIGTERM);
    auto code = d.host->wait(3000ms);
    long stopMs = millisecondsSince(start);
    EXPECT_EQ(code, std::optional<int>(0)) << d.hostErr();
    EXPECT_LT(stopMs, 1000);

    std::string err = d.hostErr();
    std::vector<std::string> said = settingsLines(err, path.string());
    EXPECT_EQ(said, c.said) << err;

    EXPECT_EQ(fs::symlink_status(path).type(), type) << "the path stays what it was";
    bool tailKept = false;
    if (type == fs::file_type::regular || c.name == std::string("read_only_folder")) {
        fs::permissions(path.parent_path(), fs::perms::owner_all);
    }
    if (fs::is_regular_file(path) && type == fs::file_type::regular) {
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        std::string now = testkit::readFile(path);
        if (c.tail) {
            ASSERT_GT(before.size(), 1024u);
            tailKept = now.size() == before.size() && now.substr(1024) == before.substr(1024);
            EXPECT_TRUE(tailKept) << "the bytes after 1024 are kept";
        }
        auto expected = c.after(before);
        if (expected && c.name != std::string("random_1MB")) {
            EXPECT_EQ(testkit::hex(testkit::bytes(now)), testkit::hex(testkit::bytes(*expected)));
        }
    } else {
        EXPECT_FALSE(c.after(before).has_value());
    }
    if (pipeReader >= 0) {
        char byte;
        EXPECT_EQ(read(pipeReader, &byte, 1), -1) << "nothing was written into the pipe";
        close(pipeReader);
        close(pipeWriter);
    }

    std::string message = said.empty() ? "-" : said.front();
    for (size_t i = 1; i < said.size(); ++i) {
        message += " | " + said[i];
    }
    std::printf("CASE %-17s items %4ld ms, menu %4ld ms, SIGTERM to end %4ld ms, tail %s: %s\n",
                c.name, itemsMs, menuMs, stopMs, c.tail ? (tailKept ? "kept" : "LOST") : "none",
                message.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
