// What a new user meets on the first run: `tezu` starting the tray host when
// none runs (and failing with a reason when it cannot), the autostart
// entries it writes and "Exit" removes, and the messages of the programs
// for a missing bus, a ports folder without the entry and an opened port.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "tests/support/desk_host.h"
#include "tests/support/module_bytes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The processes tezu started in the background are not our children: they
// are ended by the process ids it printed.
class Started {
public:
    void takeFrom(const std::string& said) {
        static const std::regex process(R"(\(process (\d+)\))");
        for (std::sregex_iterator it(said.begin(), said.end(), process), end; it != end; ++it) {
            pids_.push_back(std::stoi((*it)[1]));
        }
    }
    size_t count() const { return pids_.size(); }
    ~Started() {
        for (pid_t pid : pids_) {
            kill(pid, SIGTERM);
        }
        for (pid_t pid : pids_) {
            testkit::waitFor([&] { return kill(pid, 0) != 0; }, 5000ms);
            kill(pid, SIGKILL);
        }
    }

private:
    std::vector<pid_t> pids_;
};

class FirstRun : public ::testing::Test {
protected:
    fs::path autostart(const std::string& file) const {
        return d.desk.home.path() / "autostart" / file;
    }
    testkit::DeskHost d;
    testkit::TempDir state;
    testkit::ScopedEnv stateHome{"XDG_STATE_HOME", state.path().string()};
};

TEST_F(FirstRun, TezuStartsTheHostAddsItselfAndWritesTheAutostartEntries) {
    auto launched = d.launch();
    Started started;
    started.takeFrom(launched.err);
    ASSERT_EQ(launched.code, 0) << launched.err;
    EXPECT_EQ(started.count(), 2u) << "the host and the player link: " << launched.err;
    std::string log = (state.path() / "tezu" / "tezu-deskbar.log").string();
    EXPECT_NE(
        launched.err.find("tezu: started the tray host " + d.bin("tezu-deskbar") + " (process "),
        std::string::npos)
        << launched.err;
    EXPECT_NE(launched.err.find("its messages go to " + log), std::string::npos) << launched.err;

    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");
    EXPECT_EQ(testkit::hex(d.pty.readExactly(93)), testkit::hex(testkit::startupBytes(55, 50)));
    EXPECT_TRUE(testkit::waitFor([&] {
        return testkit::readFile(log).find("Tezu: com1 is ") != std::string::npos;
    })) << "the host's messages are in the log: "
        << testkit::readFile(log);

    std::string entry = testkit::readFile(autostart("tezu-deskbar.desktop"));
    EXPECT_NE(entry.find("\nExec=" + d.bin("tezu-deskbar") + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" + d.bin("tezu-deskbar") + "\n"), std::string::npos) << entry;
    std::string bridge = testkit::readFile(autostart("tezu-mpris-bridge.desktop"));
    EXPECT_NE(bridge.find("\nExec=" + d.bin("tezu-mpris-bridge") + "\n"), std::string::npos)
        << bridge;
    if (testkit::run({"sh", "-c", "command -v desktop-file-validate"}).code == 0) {
        auto valid =
            testkit::run({"desktop-file-validate", autostart("tezu-deskbar.desktop").string(),
                          autostart("tezu-mpris-bridge.desktop").string()});
        EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    }

    // A second start finds host and item: it starts nothing and says nothing.
    auto again = d.launch();
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");

    // "Exit" takes the last item away, and with it the autostart entries.
    ASSERT_EQ(d.verb({"menu", "Tezu", "Exit"}).code, 0);
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).out.empty(); }));
    EXPECT_TRUE(testkit::waitFor([&] {
        return !fs::exists(autostart("tezu-deskbar.desktop")) &&
               !fs::exists(autostart("tezu-mpris-bridge.desktop"));
    }));

    // Started again, Tezu comes back with its entries.
    auto back = d.launch();
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");
    EXPECT_TRUE(fs::exists(autostart("tezu-deskbar.desktop")));
}

// A double click on the menu entry starts tezu twice at once. Tezu is one
// application: the second start finds the first at work and leaves the
// tray to it, so the item is added once (and one host started when none
// ran), never twice onto the one module.
TEST_F(FirstRun, TwoStartsAtOnceAddTezuOnce) {
    for (bool hostRuns : {true, false}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(hostRuns ? "a host runs" : "no host runs") + ", round " +
                         std::to_string(round));
            if (hostRuns && !d.host) {
                d.startHost();
            }
            Started started;
            testkit::Process first({d.bin("tezu")}), second({d.bin("tezu")});
            std::optional<int> a = first.wait(10000ms), b = second.wait(10000ms);
            std::string said = first.err() + second.err();
            started.takeFrom(said);
            EXPECT_EQ(a, std::optional<int>(0)) << said;
            EXPECT_EQ(b, std::optional<int>(0)) << said;
            EXPECT_EQ(d.verb({"items"}).out, "Tezu\n") << said;
            EXPECT_LE(started.count(), hostRuns ? 0u : 2u) << said;
            ASSERT_EQ(d.verb({"menu", "Tezu", "Exit"}).code, 0);
            EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).out.empty(); }));
        }
        d.stopHost();
    }
}

TEST_F(FirstRun, AHostThatCannotStartIsAFailureWithTheReason) {
    // tezu and the kit alone in a folder, and a PATH without the host.
    testkit::TempDir lonely;
    for (const char* file : {"tezu", "libtezukit.so"}) {
        fs::copy_file(d.bin(file), lonely.path() / file);
    }
    auto launched = testkit::run({(lonely.path() / "tezu").string()}, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(launched.code, 1);
    EXPECT_EQ(launched.err,
              "tezu: no tray host runs, and tezu-deskbar is neither beside " +
                  lonely.path().string() +
                  "/tezu nor on PATH; install Tezu completely or start a tray host\n");
    EXPECT_FALSE(fs::exists(autostart("tezu-deskbar.desktop")));
}

TEST_F(FirstRun, AHostThatEndsAtOnceIsAFailureWithItsLog) {
    // A "tray host" that fails as a broken installation would.
    testkit::TempDir broken;
    for (const char* file : {"tezu", "libtezukit.so"}) {
        fs::copy_file(d.bin(file), broken.path() / file);
    }
    testkit::writeFile(broken.path() / "tezu-deskbar",
                       "#!/bin/sh\necho 'cannot start' >&2\nexit 1\n");
    fs::permissions(broken.path() / "tezu-deskbar", fs::perms::owner_all);
    auto launched = testkit::run({(broken.path() / "tezu").string()}, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(launched.code, 1);
    std::string log = (state.path() / "tezu" / "tezu-deskbar.log").string();
    EXPECT_EQ(launched.err, "tezu: the tray host " + (broken.path() / "tezu-deskbar").string() +
                                " ended at once; its messages are in " + log + "\n");
    EXPECT_EQ(testkit::readFile(log), "cannot start\n");
}

// Where the host's messages cannot go, tezu said it could not start the
// host "No such file or directory", though the host was there.
TEST_F(FirstRun, ALogThatCannotBeWrittenIsNamedAsTheReason) {
    testkit::writeFile(state.path() / "file", "a file where a folder should be");
    fs::create_directories(state.path() / "folder" / "tezu" / "tezu-deskbar.log");
    struct Row {
        const char* name;
        fs::path stateHome;
        std::string said;
    } rows[] = {
        {"no folder can be made", state.path() / "file" / "state",
         "tezu: cannot make the folder " + (state.path() / "file" / "state" / "tezu").string() +
             " for the messages of tezu-deskbar: Not a directory\n"},
        {"the log cannot be opened", state.path() / "folder",
         "tezu: cannot start " + d.bin("tezu-deskbar") + " with its messages in " +
             (state.path() / "folder" / "tezu" / "tezu-deskbar.log").string() +
             ": Is a directory\n"},
    };
    for (const Row& row : rows) {
        auto launched = testkit::run({d.bin("tezu")}, {{"XDG_STATE_HOME", row.stateHome.string()}});
        Started started;
        started.takeFrom(launched.err);
        EXPECT_EQ(launched.code, 1) << row.name;
        EXPECT_EQ(launched.err, row.said) << row.name;
        EXPECT_EQ(started.count(), 0u) << row.name;
    }
}

// The messages of the first run, as the user reads them on standard error.
TEST_F(FirstRun, MessagesSayWhatIsWrongAndWhatToDo) {
    const std::string noBus =
        ": no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does not "
        "exist; run it inside a desktop session or under dbus-run-session\n";
    testkit::TempDir runtime;
    const std::map<std::string, std::string> withoutBus = {
        {"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime.path().string()}};
    struct Row {
        const char* program;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"tezu", {}},
        {"tezu-deskbar", {"--headless"}},
        {"tezu-deskbar", {"items"}},
        {"tezu-mpris-bridge", {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> argv{d.bin(row.program)};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = testkit::run(argv, withoutBus);
        EXPECT_EQ(r.code, 1) << row.program;
        EXPECT_EQ(r.err, row.program + noBus) << row.program;
    }

    // A port that opens: one line with the device behind the ports entry and the speed.
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    std::string opened = "Tezu: com1 is " + d.pty.followerPath() + " (through " +
                         (d.desk.portsDir() / "serial1").string() + "), 19200 bit/s\n";
    EXPECT_TRUE(testkit::waitFor([&] { return d.hostErr().find(opened) != std::string::npos; }))
        << d.hostErr();

    // The ports folder without the chosen entry: the alert as before, and
    // the reason on standard error.
    ASSERT_EQ(d.verb({"menu", "Tezu", "Settings/Comport/com2"}).code, 0);
    std::string hidden = "Tezu: cannot open " + (d.desk.portsDir() / "serial2").string() +
                         ": No such file or directory (the ports folder " +
                         d.desk.portsDir().string() +
                         "/ has no entry serial2, and while the folder exists the /dev defaults "
                         "are not used: make serial2 there a link to the module's device, or "
                         "remove the folder)\n";
    EXPECT_TRUE(testkit::waitFor([&] { return d.hostErr().find(hidden) != std::string::npos; }))
        << d.hostErr();
    EXPECT_EQ(d.verb({"alerts"}).out, "Tezu\tCan't open comport!\n");
}

}  // namespace
