// The session ends under the tray host: its bus daemon goes away. The host
// ends with status 1, the module's port is closed, and the settings file is
// left as it was (unsaved changes go with the session). That end is the
// stop a signal asks for, so a host held by foreign code still ends within
// a second.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "settings/SettingsFile.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Who holds `device` open, as /proc says.
std::set<pid_t> holdersOf(const std::string& device) {
    std::set<pid_t> pids;
    for (const auto& proc : fs::directory_iterator("/proc")) {
        pid_t pid = std::atoi(proc.path().filename().c_str());
        std::error_code ec;
        if (pid <= 0) {
            continue;
        }
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
            if (fs::read_symlink(fd.path(), ec).string() == device) {
                pids.insert(pid);
                break;
            }
        }
    }
    return pids;
}

// A bus of the test's own, so that the test can end it; its address is
// handed to every process the test starts from then on.
struct OwnBus {
    OwnBus()
        : daemon(std::in_place, std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                         "--print-address=1", "--nopidfile"}) {
        started = testkit::waitFor([&] { return daemon->out().find('\n') != std::string::npos; });
        if (started) {
            address.emplace("DBUS_SESSION_BUS_ADDRESS",
                            daemon->out().substr(0, daemon->out().find('\n')));
        }
    }
    std::optional<testkit::Process> daemon;
    bool started = false;
    std::optional<testkit::ScopedEnv> address;
};

}  // namespace

TEST(SessionEnd, TheHostEndsWithStatusOneAndFreesThePort) {
    testkit::TempDir home;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    testkit::ScopedEnv noDisplay("DISPLAY", "");
    testkit::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    OwnBus bus;
    ASSERT_TRUE(bus.started) << bus.daemon->err();
    testkit::Pty pty;
    pty.link(home.path() / "Tezu" / "ports" / "serial1");
    tezu::settings::Values values;
    auto image = tezu::settings::writeImage(values);
    fs::path settings = home.path() / "Tezu_settings";
    testkit::writeFile(settings, std::string(image.begin(), image.end()));

    auto deskbar = [](std::vector<std::string> args) {
        args.insert(args.begin(), (testkit::binDir() / "tezu-deskbar").string());
        return testkit::run(args);
    };
    testkit::Process host({(testkit::binDir() / "tezu-deskbar").string(), "--headless"});
    ASSERT_TRUE(testkit::waitFor([&] { return deskbar({"items"}).code == 0; }, 10000ms))
        << host.err();
    ASSERT_EQ(testkit::run({(testkit::binDir() / "tezu").string()}).code, 0);
    ASSERT_EQ(pty.readExactly(93).size(), 93u) << host.err();
    // A change that only Exit would save.
    ASSERT_EQ(deskbar({"menu", "Tezu", "Settings/Delay/10 sec"}).code, 0);
    std::string before = testkit::readFile(settings);
    EXPECT_EQ(holdersOf(pty.followerPath()), (std::set<pid_t>{getpid(), host.pid()}));

    bus.daemon.reset();  // the session ends
    auto code = host.wait(5000ms);
    ASSERT_TRUE(code.has_value()) << "the host outlived its session: " << host.err();
    EXPECT_EQ(*code, 1);
    // In the program's own name, as its other lines are.
    EXPECT_NE(host.err().find("tezu-deskbar: session bus connection lost: "), std::string::npos)
        << host.err();
    EXPECT_EQ(holdersOf(pty.followerPath()), std::set<pid_t>{getpid()}) << "the port is free";
    EXPECT_EQ(testkit::readFile(settings), before) << "nothing was saved";
}

TEST(SessionEnd, AHostHeldByAnAddOnStillEndsWithinASecond) {
#ifndef TEZU_MARKER_ADDON
    GTEST_SKIP() << "the marker add-on is not built here";
#else
    testkit::TempDir home;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    testkit::ScopedEnv noDisplay("DISPLAY", "");
    testkit::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    OwnBus bus;
    ASSERT_TRUE(bus.started) << bus.daemon->err();
    // A remembered item whose start-up code takes 3 s: the host loads it
    // as it starts, and its loader is held that long.
    fs::path mark = home.path() / "mark";
    fs::path slow = home.path() / "slow.so";
    fs::copy_file(TEZU_MARKER_ADDON, slow);
    fs::permissions(slow, fs::perms(0644));
    testkit::writeFile(mark.string() + ".slow", "3000");
    fs::create_directories(home.path() / "Tezu");
    testkit::writeFile(home.path() / "Tezu" / "deskbar_items", slow.string() + "\n");

    testkit::Process host({(testkit::binDir() / "tezu-deskbar").string(), "--headless"},
                          {{"TEZU_TEST_ADDON_MARK", mark.string()}});
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            return testkit::run({(testkit::binDir() / "tezu-deskbar").string(), "items"}).code ==
                   0;
        },
        10000ms))
        << host.err();
    ASSERT_TRUE(testkit::waitFor([&] { return fs::exists(mark); }, 5000ms)) << "its code runs";

    auto start = std::chrono::steady_clock::now();
    bus.daemon.reset();  // the session ends
    auto code = host.wait(5000ms);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    ASSERT_TRUE(code.has_value()) << "the host outlived its session: " << host.err();
    EXPECT_EQ(*code, 1);
    // Well before the add-on's 3 s: the stop's grace time (0.9 s) ended it.
    EXPECT_LT(ms, 2000) << host.err();
    EXPECT_NE(host.err().find("session bus connection lost"), std::string::npos) << host.err();
    EXPECT_NE(host.err().find("tezu-deskbar: did not end within 0.9 s of the stop request; "
                              "ending now"),
              std::string::npos)
        << host.err();
#endif
}
