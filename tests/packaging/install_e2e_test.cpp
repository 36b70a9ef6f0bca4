// Tezu as a user installs it: `cmake --install` into a temporary DESTDIR, and
// the Debian package unpacked with `dpkg -x`. In each tree only the
// installed programs run, from another working directory, with the headless
// host, the launcher, tezu-lcd as the module and tezu-vishost with the
// installed plug-in; strace proves that none of them opens a file of the
// source or build tree. Then the menu entry, the units and (for the
// package) lintian are checked, and uninstall leaves the prefix empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/support/testkit.h"
#include "tests/support/wav_builder.h"
#include "tezu/Version.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool have(const std::string& program) {
    return testkit::run({"sh", "-c", "command -v " + program}).code == 0;
}

fs::path buildDir() {
    return testkit::binDir().parent_path();
}

// The environment of an installed program: nothing that points into the
// trees we built from.
std::map<std::string, std::string> installedEnv(const fs::path& config, const fs::path& state) {
    return {{"PATH", "/usr/bin:/bin"},
            {"LD_LIBRARY_PATH", ""},
            {"TEZU_ADDON_PATH", ""},
            {"TEZU_BIN", ""},
            {"TEZU_SOURCE", ""},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_STATE_HOME", state.string()},
            {"TEZU_NO_AUTOSTART", "1"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

// A program run under strace, which logs every file it and its children
// open or start.
class Traced {
public:
    Traced(const fs::path& log, std::vector<std::string> argv,
           std::map<std::string, std::string> env)
        : log_(log), process_(wrap(log, std::move(argv)), std::move(env)) {}

    // The traced program's own process id (strace's first line is its exec).
    pid_t tracee() {
        pid_t pid = -1;
        testkit::waitFor([&] {
            std::ifstream in(log_);
            return bool(in >> pid);
        });
        return pid;
    }
    void stop() {
        if (pid_t pid = tracee(); pid > 0) {
            kill(pid, SIGTERM);
        }
        process_.wait(10000ms);
    }
    testkit::Process& process() { return process_; }

    // Every path the program named in open, openat and execve.
    std::set<std::string> paths() const {
        static const std::regex call(R"((?:open|openat|execve)\((?:AT_FDCWD, )?\"([^\"]*)\")");
        std::set<std::string> found;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, call)) {
                found.insert(m[1]);
            }
        }
        return found;
    }

private:
    static std::vector<std::string> wrap(const fs::path& log, std::vector<std::string> argv) {
        std::vector<std::string> traced = {
            "strace", "-f", "-qq", "-e", "trace=open,openat,execve", "-o", log.string(), "--"};
        traced.insert(traced.end(), argv.begin(), argv.end());
        return traced;
    }
    fs::path log_;
    testkit::Process process_;
};

// The check a user's first run makes, on a tree whose programs are in
// `root/usr/bin`.
void runInstalledTree(const fs::path& root) {
    SCOPED_TRACE("installed tree " + root.string());
    const fs::path bin = root / "usr" / "bin";
    for (const char* program :
         {"tezu", "tezu-deskbar", "tezu-lcd", "tezu-mpris-bridge", "tezu-vishost"}) {
        auto version =
            testkit::run({(bin / program).string(), "--version"}, {{"LD_LIBRARY_PATH", ""}});
        EXPECT_EQ(version.out, std::string(program) + " " TEZU_VERSION "\n") << version.err;
    }

    testkit::TempDir work;  // config, state, traces, and the working directory
    const fs::path config = work.path() / "config";
    const fs::path ports = config / "Tezu" / "ports";
    fs::create_directories(ports);
    auto env = installedEnv(config, work.path() / "state");
    testkit::SessionBus bus;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();

    // Every program starts from a folder of its own, outside both trees.
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{previous};

    const fs::path screen = work.path() / "screen.txt";
    Traced module(work.path() / "lcd.trace",
                  {(bin / "tezu-lcd").string(), "--link", (ports / "serial1").string(), "--screen",
                   screen.string(), "--no-view"},
                  env);
    ASSERT_TRUE(testkit::waitFor([&] { return fs::is_symlink(ports / "serial1"); }))
        << module.process().err();

    Traced host(work.path() / "host.trace", {(bin / "tezu-deskbar").string(), "--headless"}, env);
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            return testkit::run({(bin / "tezu-deskbar").string(), "items"}, env).code == 0;
        },
        15000ms))
        << host.process().err();

    Traced launcher(work.path() / "tezu.trace", {(bin / "tezu").string()}, env);
    ASSERT_EQ(launcher.process().wait(20000ms), 0) << launcher.process().err();
    EXPECT_EQ(testkit::run({(bin / "tezu-deskbar").string(), "items"}, env).out, "Tezu\n");

    // The module shows the start-up screen, then a page of the cycle.
    EXPECT_TRUE(testkit::waitFor(
        [&] { return testkit::readFile(screen).find("V0.4") != std::string::npos; }, 10000ms))
        << testkit::readFile(screen) << host.process().err();
    EXPECT_TRUE(testkit::waitFor(
        [&] {
            std::string shown = testkit::readFile(screen);
            return !shown.empty() && shown.find("V0.4") == std::string::npos;
        },
        15000ms))
        << "no page after the start-up screen: " << testkit::readFile(screen);

    // The installed plug-in, loaded by the installed host from lib/tezu.
    testkit::writeFile(config / "Tezu_settings",
                       testkit::readFile(config / "Tezu_settings") + "\nser:1\nbaud:19200\n");
    testkit::writeFile(work.path() / "short.wav",
                       wavbuilder::wav(2, 44100, std::vector<int16_t>(2 * 4410, 8000)));
    Traced vishost(work.path() / "vishost.trace",
                   {(bin / "tezu-vishost").string(), "--wav", "short.wav"}, env);
    ASSERT_EQ(vishost.process().wait(20000ms), 0) << vishost.process().err();
    EXPECT_NE(vishost.process().err().find("tezu-vishost: Tezu-Plugin: short.wav at 44100 Hz"),
              std::string::npos)
        << vishost.process().err();

    host.stop();
    module.stop();

    // Nothing of ours was opened from where it was built.
    const std::string source = fs::canonical(testkit::sourceDir()).string() + "/";
    const std::string built = fs::canonical(buildDir()).string() + "/";
    std::set<std::string> all;
    for (Traced* t : {&module, &host, &launcher, &vishost}) {
        std::set<std::string> paths = t->paths();
        all.insert(paths.begin(), paths.end());
    }
    for (const std::string& path : all) {
        EXPECT_NE(path.rfind(source, 0), 0u) << "opened from the source tree: " << path;
        EXPECT_NE(path.rfind(built, 0), 0u) << "opened from the build tree: " << path;
    }
    // ... and what they did open is the installed tree.
    for (const char* file :
         {"lib/tezu/libtezukit.so", "lib/tezu/tezu-replicant.so", "lib/tezu/vis_TezuPlugin.so"}) {
        std::string expected = (root / "usr" / file).string();
        bool opened = false;
        for (const std::string& path : all) {
            opened = opened || (fs::exists(path) && fs::equivalent(path, expected));
        }
        EXPECT_TRUE(opened) << expected << " was never opened";
    }
}

// The menu entry and the user units of a tree installed for /usr.
void checkDesktopFiles(const fs::path& root) {
    const fs::path entry = root / "usr/share/applications/tezu.desktop";
    EXPECT_NE(testkit::readFile(entry).find("\nExec=/usr/bin/tezu\n"), std::string::npos);
    if (have("desktop-file-validate")) {
        auto valid = testkit::run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    } else {
        std::cout << "desktop-file-validate is not installed (desktop-file-utils): menu entry "
                     "unchecked\n";
    }
    if (!have("systemd-analyze")) {
        std::cout << "systemd-analyze is not installed (systemd): user units unchecked\n";
        return;
    }
    testkit::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    for (const char* unit : {"tezu-deskbar.service", "tezu-mpris-bridge.service"}) {
        std::string text = testkit::readFile(root / "usr/lib/systemd/user" / unit);
        EXPECT_NE(text.find("\nExecStart=/usr/bin/"), std::string::npos) << text;
        // verify looks for the program on this machine: point it into the
        // tree. (The man pages it names are in the tree too, not in man's path.)
        text = std::regex_replace(text, std::regex("ExecStart=/usr/bin/"),
                                  "ExecStart=" + (root / "usr/bin").string() + "/");
        testkit::writeFile(runtime.path() / unit, text);
        auto verified = testkit::run(
            {"systemd-analyze", "verify", "--user", "--man=no", (runtime.path() / unit).string()},
            {{"XDG_RUNTIME_DIR", runtime.path().string()}});
        EXPECT_EQ(verified.code, 0) << unit << ": " << verified.out << verified.err;
        EXPECT_EQ(verified.err, "") << unit;
    }
}

std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> found;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        found.push_back(e.path());
    }
    return found;
}

// The build's record of an install, kept for the user around our own.
class KeptManifest {
public:
    KeptManifest() {
        if (fs::exists(path_)) {
            saved_ = testkit::readFile(path_);
        }
    }
    ~KeptManifest() {
        if (saved_) {
            testkit::writeFile(path_, *saved_);
        } else {
            fs::remove(path_);
        }
    }

private:
    fs::path path_ = buildDir() / "install_manifest.txt";
    std::optional<std::string> saved_;
};

// `cmake --install` of the build into `destdir` for `prefix`, and the
// uninstall target for the same DESTDIR.
testkit::RunResult installInto(const fs::path& destdir, const std::string& prefix) {
    return testkit::run({"cmake", "--install", buildDir().string(), "--prefix", prefix},
                        {{"DESTDIR", destdir.string()}}, 120000ms);
}
testkit::RunResult uninstallFrom(const fs::path& destdir) {
    return testkit::run({"cmake", "--build", buildDir().string(), "--target", "uninstall"},
                        {{"DESTDIR", destdir.string()}}, 120000ms);
}

TEST(Install, IntoADestdirRunsFromThereAndUninstallLeavesNothing) {
    if (!have("strace")) {
        GTEST_SKIP() << "strace is not installed: cannot prove the installed programs stay out of "
                        "the build tree";
    }
    KeptManifest kept;
    testkit::TempDir destdir;
    auto installed = installInto(destdir.path(), "/usr");
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    for (const char* file :
         {"usr/bin/tezu", "usr/bin/tezu-deskbar", "usr/bin/tezu-lcd", "usr/bin/tezu-mpris-bridge",
          "usr/bin/tezu-vishost", "usr/lib/tezu/libtezukit.so", "usr/lib/tezu/tezu-replicant.so",
          "usr/lib/tezu/vis_TezuPlugin.so", "usr/share/man/man1/tezu-deskbar.1.gz",
          "usr/share/man/man5/tezu-settings.5.gz", "usr/share/icons/hicolor/16x16/apps/tezu.png",
          "usr/share/icons/hicolor/scalable/apps/tezu-off.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(destdir.path() / file)) << file;
    }
    runInstalledTree(destdir.path());
    checkDesktopFiles(destdir.path());

    auto removed = uninstallFrom(destdir.path());
    ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_EQ(filesUnder(destdir.path()), std::vector<fs::path>{}) << "left behind after uninstall";
}

// systemd looks for user units in lib/ for /usr and /usr/local, but in
// ~/.local/share (as $XDG_DATA_HOME) and never ~/.local/lib: any prefix but
// /usr gets them in share/, which it searches for each.
TEST(Install, UserUnitsGoWhereSystemdLooksForThem) {
    struct Row {
        const char* prefix;
        const char* units;
    } rows[] = {
        {"/usr", "usr/lib/systemd/user"},
        {"/usr/local", "usr/local/share/systemd/user"},
        {"/home/ann/.local", "home/ann/.local/share/systemd/user"},
    };
    for (const Row& row : rows) {
        KeptManifest kept;
        testkit::TempDir destdir;
        auto installed = installInto(destdir.path(), row.prefix);
        ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
        for (const char* unit : {"tezu-deskbar.service", "tezu-mpris-bridge.service"}) {
            std::string text = testkit::readFile(destdir.path() / row.units / unit);
            EXPECT_NE(text.find("\nExecStart=" + std::string(row.prefix) + "/bin/"),
                      std::string::npos)
                << row.prefix << " " << unit << ": " << text;
        }
        auto removed = uninstallFrom(destdir.path());
        ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
        EXPECT_EQ(filesUnder(destdir.path()), std::vector<fs::path>{}) << row.prefix;
    }
}

TEST(Install, TheDebianPackageUnpacksAndRunsFromThere) {
    if (!have("strace") || !have("dpkg-shlibdeps")) {
        GTEST_SKIP() << "strace and dpkg-dev are needed to build and check the package";
    }
    KeptManifest kept;
    testkit::TempDir out;
    auto packed = testkit::run({"cpack", "-G", "DEB", "-B", out.path().string(), "--config",
                                (buildDir() / "CPackConfig.cmake").string()},
                               {}, 180000ms);
    ASSERT_EQ(packed.code, 0) << packed.out << packed.err;
    std::string arch = testkit::run({"dpkg", "--print-architecture"}).out;
    arch.erase(arch.find_last_not_of('\n') + 1);
    const fs::path deb = out.path() / ("tezu_" TEZU_VERSION "_" + arch + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << packed.out;

    std::string depends = testkit::run({"dpkg-deb", "-f", deb.string(), "Depends"}).out;
    for (const char* library : {"libc6", "libstdc++6", "libqt6widgets6", "zlib1g"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    }
    // Tezu speaks D-Bus with its own client: nothing it ships links sd-bus.
    EXPECT_EQ(depends.find("libsystemd"), std::string::npos) << depends;
    std::string files = testkit::run({"dpkg-deb", "-c", deb.string()}).out;
    for (const char* file : {"./usr/share/doc/tezu/copyright", "./usr/share/doc/tezu/changelog.gz",
                             "./usr/bin/tezu-lcd", "./usr/lib/tezu/libtezu-qt.so"}) {
        EXPECT_NE(files.find(file), std::string::npos) << file;
    }

    testkit::TempDir root;
    auto unpacked = testkit::run({"dpkg", "-x", deb.string(), root.path().string()});
    ASSERT_EQ(unpacked.code, 0) << unpacked.err;
    runInstalledTree(root.path());
    checkDesktopFiles(root.path());

    if (!have("lintian")) {
        std::cout << "lintian is not installed: the package is unchecked\n";
        return;
    }
    auto lint = testkit::run({"lintian", "--tag-display-limit", "0", deb.string()}, {}, 300000ms);
    std::cout << "lintian:\n" << lint.out;
    std::istringstream lines(lint.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    }
}

}  // namespace
