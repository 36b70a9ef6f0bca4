// Tezu on any display LCDproc drives, end to end without hardware: the real
// tray host and launcher write to module A (tezu-lcd --lcdd), A mirrors its
// screen to a real LCDd, and LCDd's CFontz driver draws it on module B, a
// second tezu-lcd. B's screen must follow A's: text byte for byte, and bars
// as LCDd draws their lengths.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/SettingsFile.h"
#include "tests/emulator/LcddServer.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testkit::Process;

namespace {

const std::string STARTUP_SCREEN =
    " ================== \n"
    "        Tezu        \n"
    "        V0.4        \n"
    " ================== \n";

// The user's lines: a quote, braces and a backslash go through the protocol.
const char* const USER_LINES[8] = {
    "He said \"hi\" {x} \\ !", "  second line       ", "third               ",
    "               last!", "Page two, line one  ", "    {braces}        ",
    "back\\slash          ", "         ~^_`|      ",
};

using lcdd::row;

// B shows what LCDd draws of A's screen, cell for cell.
bool sameScreen(const std::string& a, const std::string& b) {
    const auto expected = lcdd::serverCells(a);
    return expected.size() == 80 && expected == lcdd::cells(b);
}

class LcddMirror : public ::testing::Test {
protected:
    void SetUp() override {
        drivers_ = lcdd::driverPath();
        if (!drivers_) {
            GTEST_SKIP() << "lcdproc (LCDd and its CFontz driver) is not installed";
        }
    }
    void TearDown() override {
        if (host_) {
            host_->terminate();
            host_->wait(5000ms);
        }
    }

    fs::path file(const std::string& name) const { return dir_.path() / name; }
    std::string screenA() const { return testkit::readFile(file("a.txt")); }
    std::string screenB() const { return testkit::readFile(file("b.txt")); }
    std::string bin(const std::string& program) const {
        return (testkit::binDir() / program).string();
    }

    // B and LCDd, then A mirroring to LCDd, then Tezu with `pages` in its
    // cycle every `seconds`, writing to A.
    void start(std::initializer_list<int> pages, int seconds) {
        // B's trace holds the backlight levels LCDd sets; it goes to a file
        // so that nothing waits for the test to read it.
        moduleB_.emplace(std::vector<std::string>{
            "/bin/sh", "-c", "exec \"$0\" --link \"$1\" --screen \"$2\" --quiet --trace 2> \"$3\"",
            bin("tezu-lcd"), file("b").string(), file("b.txt").string(), file("b.trace").string()});
        ASSERT_TRUE(testkit::waitFor([&] { return fs::is_symlink(file("b")); }));
        port_ = lcdd::freePort();
        testkit::writeFile(file("LCDd.conf"),
                           lcdd::config(*drivers_, file("b"), port_,
                                        "ServerScreen=no\nWaitTime=30\nGoodBye=\"LCDd stopped\"\n",
                                        false));
        startServer();
        ASSERT_TRUE(testkit::waitFor([&] { return lcdd::listening(port_); }, 10000ms))
            << server_->err();
        moduleA_.emplace(std::vector<std::string>{
            bin("tezu-lcd"), "--link", (desk_.portsDir() / "serial1").string(), "--screen",
            file("a.txt").string(), "--quiet", "--lcdd", "127.0.0.1:" + std::to_string(port_)});
        ASSERT_TRUE(testkit::waitFor([&] { return !mirrorLog().empty(); }, 10000ms))
            << moduleA_->err();

        tezu::settings::Values values;
        values.toggletime = seconds;
        for (int page : pages) {
            values.pages[page - 1] = true;
        }
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(std::strlen(USER_LINES[i]), size_t(tezu::settings::kCustomLength)) << i;
            std::memcpy(values.lines[i], USER_LINES[i], tezu::settings::kCustomLength);
        }
        const auto image = tezu::settings::writeImage(values);
        testkit::writeFile(desk_.settingsFile(), std::string(image.begin(), image.end()));
        host_.emplace(std::vector<std::string>{bin("tezu-deskbar"), "--headless"});
        ASSERT_TRUE(testkit::waitFor([&] { return verb({"items"}).code == 0; }, 10000ms))
            << host_->err();
        const auto launched = testkit::run({bin("tezu")});
        ASSERT_EQ(launched.code, 0) << launched.err;
    }
    void startServer() {
        server_.emplace(std::vector<std::string>{lcdd::PROGRAM.string(), "-f", "-c",
                                                 file("LCDd.conf").string()});
    }
    void stopServer() {
        server_->terminate(SIGTERM);
        ASSERT_TRUE(server_->wait(5000ms));
        server_.reset();
    }
    testkit::RunResult verb(std::vector<std::string> args) {
        args.insert(args.begin(), bin("tezu-deskbar"));
        return testkit::run(args);
    }
    // A's lines about the link to LCDd.
    std::vector<std::string> mirrorLog() {
        std::vector<std::string> out;
        std::istringstream in(moduleA_->err());
        for (std::string line; std::getline(in, line);) {
            if (line.find("LCDd at") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
    // The backlight level LCDd last set on B.
    int backlightB() const {
        const std::string trace = testkit::readFile(file("b.trace"));
        const size_t at = trace.rfind("0E backlight ");
        return at == std::string::npos ? -1 : std::atoi(trace.c_str() + at + 13);
    }

    // Waits until A shows a screen for which `isPage` holds, then until B
    // shows one of A's screens since.
    template <typename Predicate>
    bool mirrored(Predicate isPage, milliseconds deadline) {
        std::vector<std::string> seen;
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end) {
            const std::string a = screenA();
            if (isPage(a) && (seen.empty() || seen.back() != a)) {
                seen.push_back(a);
            }
            if (!seen.empty()) {
                const std::string b = screenB();
                for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
                    if (sameScreen(*it, b)) {
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    testkit::Desk desk_;
    testkit::TempDir dir_;
    std::optional<fs::path> drivers_;
    int port_ = 0;
    std::optional<Process> moduleB_;
    std::optional<Process> server_;
    std::optional<Process> moduleA_;
    std::optional<Process> host_;
};

// How soon each page follows is lcdd_mirror_bench's to say; the deadline
// here is a watchdog of more than two rounds of the cycle.
TEST_F(LcddMirror, everyPageShowsOnTheServersDisplay) {
    start({1, 2, 4, 6}, 3);
    struct Page {
        const char* name;
        std::function<bool(const std::string&)> isPage;
    };
    const std::vector<Page> pages = {
        {"start-up screen", [](const std::string& s) { return s == STARTUP_SCREEN; }},
        {"user page 1", [](const std::string& s) { return row(s, 0) == USER_LINES[0]; }},
        {"user page 2", [](const std::string& s) { return row(s, 0) == USER_LINES[4]; }},
        {"memory", [](const std::string& s) { return row(s, 0) == "     ::memory::     "; }},
        // Its bars drawn: the memory in use is never nothing.
        {"performance bars",
         [](const std::string& s) {
             const auto c = lcdd::cells(s);
             return row(s, 0) == "   ::performance::  " &&
                    std::any_of(c.begin(), c.end(),
                                [](const std::string& x) { return lcdd::barColumns(x) > 0; });
         }},
    };
    for (const Page& page : pages) {
        ASSERT_TRUE(mirrored(page.isPage, 30000ms)) << page.name << "\nA:\n"
                                                    << screenA() << "B:\n"
                                                    << screenB() << moduleA_->err();
    }
}

TEST_F(LcddMirror, lcdOffBlanksTheServersDisplayAndLcdOnBringsItBack) {
    start({1}, 3);
    const auto userPage = [](const std::string& s) { return row(s, 0) == USER_LINES[0]; };
    ASSERT_TRUE(mirrored(userPage, 8000ms)) << screenB();
    EXPECT_EQ(backlightB(), 100);

    ASSERT_EQ(verb({"menu", "Tezu", "LCD off"}).code, 0);
    const std::string blank = std::string(20, ' ') + "\n" + std::string(20, ' ') + "\n" +
                              std::string(20, ' ') + "\n" + std::string(20, ' ') + "\n";
    // The deadlines are watchdogs: how soon B follows is lcdd_mirror_bench's to say.
    EXPECT_TRUE(testkit::waitFor([&] { return screenB() == blank && backlightB() == 0; }, 10000ms))
        << screenB() << "backlight " << backlightB();

    ASSERT_EQ(verb({"menu", "Tezu", "LCD on"}).code, 0);
    EXPECT_TRUE(testkit::waitFor(
        [&] { return sameScreen(screenA(), screenB()) && backlightB() == 100; }, 10000ms))
        << screenB() << "backlight " << backlightB();
    EXPECT_EQ(row(screenB(), 0), USER_LINES[0]);
}

// How soon B follows again (within 5 s) is lcdd_mirror_bench's to say; the
// deadline here is a watchdog well past the mirror's retries.
TEST_F(LcddMirror, comesBackAfterTheServersRestart) {
    start({1}, 3);
    const auto userPage = [](const std::string& s) { return row(s, 0) == USER_LINES[0]; };
    ASSERT_TRUE(mirrored(userPage, 8000ms)) << screenB();
    ASSERT_EQ(mirrorLog().size(), 1u) << moduleA_->err();

    stopServer();
    ASSERT_TRUE(testkit::waitFor([&] { return row(screenB(), 0).rfind("LCDd stopped", 0) == 0; }))
        << screenB();
    // Down for three seconds, as when LCDd is restarted by hand.
    std::this_thread::sleep_for(3s);
    startServer();
    // From when the new LCDd takes connections: it may take a moment to start.
    ASSERT_TRUE(testkit::waitFor([&] { return lcdd::listening(port_); }, 10000ms))
        << server_->err();
    ASSERT_TRUE(testkit::waitFor([&] { return sameScreen(screenA(), screenB()); }, 30000ms))
        << "A:\n"
        << screenA() << "B:\n"
        << screenB() << moduleA_->err();
    EXPECT_EQ(row(screenB(), 0), USER_LINES[0]);

    // One line for the loss and one for the return, whatever the tries between.
    const std::string where = "LCDd at 127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(mirrorLog(),
              (std::vector<std::string>{
                  "tezu-lcd: mirroring the screen to " + where + " (20 x 4)",
                  "tezu-lcd: lost " + where + " (the server closed the connection); trying again",
                  "tezu-lcd: mirroring the screen to " + where + " (20 x 4)"}));
}

}  // namespace

namespace {

TEST(TezuLcdOptions, lcddTakesAnAddressAndSaysWhatItCannotMirror) {
    const std::string lcd = (testkit::binDir() / "tezu-lcd").string();
    auto help = testkit::run({lcd, "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--lcdd [HOST][:PORT]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("contrast is not, as LCDproc\n                  has no client command"),
              std::string::npos)
        << help.out;

    auto badPort = testkit::run({lcd, "--lcdd", "localhost:99999"});
    EXPECT_EQ(badPort.code, 2);
    EXPECT_NE(badPort.err.find("tezu-lcd: --lcdd takes [HOST][:PORT] with a port from 1 to 65535, "
                               "not localhost:99999"),
              std::string::npos)
        << badPort.err;

    auto withReplay = testkit::run({lcd, "--replay", "-", "--lcdd"});
    EXPECT_EQ(withReplay.code, 2);
    EXPECT_NE(withReplay.err.find("--lcdd makes no sense with it"), std::string::npos)
        << withReplay.err;
}

}  // namespace
