/*
 * Starts complete setups that draw on a virtual module, Tezu with its tray host or LCDd with the
 * lcdproc client, and reads the memory, threads and context switches of processes from /proc. A
 * rig does all its starting in its constructor: the module first, then the programs that draw on
 * it, each waited for before the next step that needs it. The last step waits for the expected
 * text on the module's screen and sets ok_; a step that fails returns early and leaves its reason
 * in why_. pids() dereferences processes that a failed start may not have created, so it may be
 * called only after a successful one.
 */
#include "bench/footprint/Rigs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "settings/SettingsFile.h"
#include "tests/emulator/LcddServer.h"
#include "tests/support/wav_builder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace bench {

// Summing over processes is exact for PSS, which splits shared pages among their users; summed RSS
// counts a shared page once for each process.
Memory& Memory::operator+=(const Memory& other) {
    rssKiB += other.rssKiB;
    pssKiB += other.pssKiB;
    ussKiB += other.ussKiB;
    return *this;
}

namespace {

// Adds a "Key:   123 kB" line of smaps to `m`; false when it is no such line.
bool addField(const std::string& line, Memory& m) {
    auto colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string key = line.substr(0, colon);
    long kib = std::atol(line.c_str() + colon + 1);
    // The whole key must match, so lines such as "Pss_Anon" do not count a second time. USS is the
    // sum of two lines: 12 kB clean and 30 kB dirty make 42.
    if (key == "Rss") {
        m.rssKiB += kib;
    } else if (key == "Pss") {
        m.pssKiB += kib;
    } else if (key == "Private_Clean" || key == "Private_Dirty") {
        m.ussKiB += kib;
    } else {
        return false;
    }
    return true;
}

std::string procPath(pid_t pid, const std::string& file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

// No value when the file cannot be opened, for example because the process has ended. Lines with
// other keys, the header among them, are passed over by addField.
std::optional<Memory> memoryOf(pid_t pid) {
    std::ifstream in(procPath(pid, "smaps_rollup"));
    if (!in) {
        return std::nullopt;
    }
    Memory m;
    std::string line;
    while (std::getline(in, line)) {
        addField(line, m);
    }
    return m;
}

// Mappings with the same file name are added together, so a library's code and data segments make
// one entry. The result is empty when smaps cannot be opened.
std::vector<std::pair<std::string, Memory>> mappingsOf(pid_t pid) {
    std::ifstream in(procPath(pid, "smaps"));
    std::map<std::string, Memory> byName;
    std::string line, current = "[anon]";
    while (std::getline(in, line)) {
        // A mapping's header: "start-end perms offset dev inode [path]".
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            // Field lines like "AnonHugePages:" start with a hex digit as well; the dash before
            // the first space is what marks a header.
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode, path;
            header >> range >> perms >> offset >> dev >> inode;
            std::getline(header >> std::ws, path);
            // "/usr/lib/libc.so.6" becomes "libc.so.6", and names such as "[heap]" stay as they
            // are. A path that ends in a slash has no file name and is kept whole.
            current = path.empty() ? "[anon]" : fs::path(path).filename().string();
            if (current.empty()) {
                current = path;
            }
            continue;
        }
        addField(line, byName[current]);
    }
    std::vector<std::pair<std::string, Memory>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.rssKiB > b.second.rssKiB; });
    return sorted;
}

// The wakeups are the voluntary context switches of all threads since each began, so a rate needs
// two readings. A process that is gone gives an empty result, as the error code keeps the iterator
// from throwing.
Threads threadsOf(pid_t pid) {
    Threads t;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(procPath(pid, "task"), ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                auto start = line.find_first_not_of(" \t", 5);
                t.names.push_back(start == std::string::npos ? "" : line.substr(start));
            } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                // 24 is the length of the key with its colon. The match is at the start of the
                // line, so "nonvoluntary_ctxt_switches:" is not counted.
                t.wakeups += std::atoll(line.c_str() + 24);
            }
        }
    }
    // The directory's order is not defined; sorted names can be compared between runs.
    std::sort(t.names.begin(), t.names.end());
    return t;
}

bool Rig::startModule(const fs::path& link) {
    module_.emplace(std::vector<std::string>{(testkit::binDir() / "tezu-lcd").string(), "--link",
                                             link.string(), "--quiet", "--screen",
                                             screenFile_.string()});
    // The link is the sign that the module is ready, so the programs that open it may start after
    // this returns true.
    if (!testkit::waitFor([&] { return fs::is_symlink(link); }, 10000ms)) {
        why_ = "tezu-lcd did not come up: " + module_->err();
        return false;
    }
    return true;
}

namespace {

class TezuRig : public Rig {
public:
    explicit TezuRig(const TezuOptions& options)
        : desktop_(!options.display.empty()), player_(options.player) {
        // A configuration directory of its own, handed over as XDG_CONFIG_HOME, keeps the run
        // apart from the user's settings. The module's link goes where the host looks for its
        // ports.
        fs::path config = dir_.path() / "config";
        fs::create_directories(config / "Tezu" / "ports");
        if (!startModule(config / "Tezu" / "ports" / "serial1")) {
            return;
        }
        tezu::settings::Values values;
        for (int page = 0; page < tezu::settings::kPageCount; ++page) {
            // The player's page is page 9: either alone, or left out as
            // there is no player.
            values.pages[page] = player_ ? page == 8 : page != 8;
        }
        values.toggletime = kPageSeconds;
        auto image = tezu::settings::writeImage(values);
        testkit::writeFile(config / "Tezu_settings", std::string(image.begin(), image.end()));

        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                              "--print-address=1", "--nopidfile"});
        // The address comes as one line on standard output; waiting for the newline makes sure it
        // is complete before it is cut out below.
        if (!testkit::waitFor([&] { return bus_->out().find('\n') != std::string::npos; },
                              10000ms)) {
            why_ = "dbus-daemon did not start: " + bus_->err();
            return;
        }
        env_ = {{"XDG_CONFIG_HOME", config.string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_->out().substr(0, bus_->out().find('\n'))},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
        // Applied after the empty DISPLAY and WAYLAND_DISPLAY, so a given display replaces them
        // and otherwise the host sees none.
        for (const auto& [key, value] : options.display) {
            env_[key] = value;
        }
        if (player_ && !startPlayer()) {
            return;
        }
        std::string deskbar = (testkit::binDir() / "tezu-deskbar").string();
        std::vector<std::string> argv{deskbar};
        if (!desktop_) {
            argv.push_back("--headless");
        }
        host_.emplace(argv, env_);
        if (!testkit::waitFor(
                [&] {
                    return testkit::run({deskbar, "items"}, env_).code == 0;
                },
                15000ms)) {
            why_ = "the tray host did not come up: " + host_->err();
            return;
        }
        auto launched = testkit::run({(testkit::binDir() / "tezu").string()}, env_);
        if (launched.code != 0) {
            why_ = "tezu failed: " + launched.err;
            return;
        }
        // With a player the screen must show mpv's forced title, which proves the whole way from
        // mpv through the bridge and the host to the module. Without one any text will do.
        ok_ = testkit::waitFor(
            [&] {
                return player_ ? screen().find("Footprint") != std::string::npos
                               : !screen().empty();
            },
            15000ms);
        if (!ok_) {
            why_ = "nothing reached the module: " + host_->err();
        }
    }
    // A failed start leaves some of these empty, hence the test. The bus is not in the list: as a
    // member it is destroyed after this body, when its clients have already stopped.
    ~TezuRig() override {
        for (auto* p : {&host_, &mpv_, &bridge_}) {
            if (*p) {
                (*p)->terminate();
                (*p)->wait(10000ms);
            }
        }
    }
    std::string name() const override {
        return desktop_ ? "tezu-deskbar on Xvfb" : player_ ? "Tezu, player page" : "Tezu headless";
    }
    // Only Tezu's own processes are measured; mpv, the bus and the virtual module are left out.
    std::vector<pid_t> pids() override {
        if (player_) {
            return {host_->pid(), bridge_->pid()};
        }
        return {host_->pid()};
    }

private:
    // mpv playing ten seconds of silence to nowhere over and over, and the bridge.
    bool startPlayer() {
        if (!fs::exists("/usr/lib/mpv-mpris/mpris.so")) {
            why_ = "mpv-mpris is not installed";
            return false;
        }
        auto wav = dir_.path() / "silence.wav";
        // 8000 samples a second x 2 channels x 10 s = 160,000 zeros.
        testkit::writeFile(wav, wavbuilder::wav(2, 8000, std::vector<int16_t>(8000 * 2 * 10, 0)));
        bridge_.emplace(
            std::vector<std::string>{(testkit::binDir() / "tezu-mpris-bridge").string()}, env_);
        // The endless loop keeps the title playing for as long as the rig is measured, and the
        // null output needs no sound device.
        mpv_.emplace(
            std::vector<std::string>{"mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so",
                                     "--ao=null", "--no-video", "--loop-file=inf",
                                     "--force-media-title=Footprint", wav.string()},
            env_);
        return true;
    }

    bool desktop_;
    bool player_;
    std::optional<testkit::Process> bridge_;
    std::optional<testkit::Process> mpv_;
    std::optional<testkit::Process> bus_;
    std::map<std::string, std::string> env_;
    std::optional<testkit::Process> host_;
};

// lcdproc's screens closest to Tezu's pages: the system summary (uptime),
// memory, processor load as figures and as a graph, disks, and the clock
// standing in for the custom text.
constexpr const char* kLcdprocScreens =
    "[CPU]\nActive=true\n[Memory]\nActive=true\n[Load]\nActive=true\n[Uptime]\nActive=true\n"
    "[Disk]\nActive=true\n[TimeDate]\nActive=true\n[Iface]\nActive=false\n[MiniClock]\n"
    "Active=false\n[About]\nActive=false\n[SMP-CPU]\nActive=false\n[OldTime]\nActive=false\n"
    "[BigClock]\nActive=false\n[Battery]\nActive=false\n[CPUGraph]\nActive=false\n"
    "[ProcSize]\nActive=false\n";

class LcdprocRig : public Rig {
public:
    LcdprocRig() {
        auto drivers = lcdd::driverPath();
        if (!drivers || !fs::exists("/usr/bin/lcdproc")) {
            why_ = "lcdproc (LCDd, its CFontz driver and the lcdproc client) is not installed";
            return;
        }
        fs::path port = dir_.path() / "lcd";
        if (!startModule(port)) {
            return;
        }
        const int tcp = lcdd::freePort();
        // LCDd changes screens at the same pace as Tezu changes pages in the other rig, so the two
        // can be compared.
        testkit::writeFile(dir_.path() / "LCDd.conf",
                           lcdd::config(*drivers, port, tcp,
                                        "WaitTime=" + std::to_string(kPageSeconds) +
                                            "\nServerScreen=no\nReportLevel=1\n",
                                        false));
        testkit::writeFile(
            dir_.path() / "lcdproc.conf",
            std::string("[lcdproc]\nReportToSyslog=false\nReportLevel=1\n") + kLcdprocScreens);
        server_.emplace(std::vector<std::string>{lcdd::PROGRAM.string(), "-f", "-c",
                                                 (dir_.path() / "LCDd.conf").string()});
        // The client is started only when the server takes connections.
        if (!testkit::waitFor([&] { return lcdd::listening(tcp); }, 10000ms)) {
            why_ = "LCDd did not come up: " + server_->err();
            return;
        }
        // Both programs run in the foreground with -f, so the process started here is the one that
        // pids() reports and the destructor stops.
        client_.emplace(std::vector<std::string>{"lcdproc", "-f", "-c",
                                                 (dir_.path() / "lcdproc.conf").string(), "-s",
                                                 "127.0.0.1", "-p", std::to_string(tcp)});
        // The CPU screen comes first; its title says so.
        ok_ = testkit::waitFor([&] { return screen().find("CPU") != std::string::npos; }, 15000ms);
        if (!ok_) {
            why_ = "lcdproc's screens did not reach the module: " + client_->err() + server_->err();
        }
    }
    // The client stops before the server it is connected to.
    ~LcdprocRig() override {
        for (auto* p : {&client_, &server_}) {
            if (*p) {
                (*p)->terminate();
                (*p)->wait(5000ms);
            }
        }
    }
    std::string name() const override { return "LCDd + lcdproc"; }
    std::vector<pid_t> pids() override { return {server_->pid(), client_->pid()}; }

private:
    std::optional<testkit::Process> server_;
    std::optional<testkit::Process> client_;
};

}  // namespace

// Returns a rig even when the start failed, never null; the caller has to check its state before
// measuring.
std::unique_ptr<Rig> startTezu(const TezuOptions& options) {
    return std::make_unique<TezuRig>(options);
}

std::unique_ptr<Rig> startLcdproc() {
    return std::make_unique<LcdprocRig>();
}

}  // namespace bench
