// What the memory and CPU benchmarks compare, each on a virtual 20 x 4
// module of its own (tezu-lcd on a pty), all running at the same time:
//   - Tezu: the headless tray host with Tezu attached, every page but the
//     player's in the cycle, on a private session bus;
//   - LCDproc: LCDd with its CFontz driver and the lcdproc client, its
//     CPU, memory, load, uptime, disk and clock screens in the rotation;
//   - the desktop host: tezu-deskbar with Qt on Xvfb with an XEmbed tray;
//   - the player's page: the headless host showing what mpv plays, through
//     tezu-mpris-bridge.
// Both rotations change screens every kPageSeconds.
//
// Figures come from /proc: smaps_rollup for memory, each thread's status
// for its voluntary context switches (each is a sleep that ended, so a
// wake-up), and the process's CPU clock, which the kernel keeps in
// nanoseconds whatever the machine's load.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace bench {

constexpr int kPageSeconds = 5;

struct Memory {
    long rssKiB = 0;
    long pssKiB = 0;
    long ussKiB = 0;  // private clean + private dirty
    Memory& operator+=(const Memory& other);
};

// The process's figures from /proc/PID/smaps_rollup; nullopt when it is gone.
std::optional<Memory> memoryOf(pid_t pid);

// Memory per mapped file (anonymous mappings under "[anon]", the heap as
// "[heap]", thread stacks are anonymous too), largest RSS first.
std::vector<std::pair<std::string, Memory>> mappingsOf(pid_t pid);

struct Threads {
    std::vector<std::string> names;
    long long wakeups = 0;  // voluntary context switches of the live threads
};
Threads threadsOf(pid_t pid);

// One thing under measurement: one or more processes whose figures are summed.
class Rig {
public:
    virtual ~Rig() = default;
    virtual std::string name() const = 0;
    virtual std::vector<pid_t> pids() = 0;
    // Whatever the module shows now, to tell that the rig is really drawing.
    std::string screen() const { return testkit::readFile(screenFile_); }
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

protected:
    testkit::TempDir dir_;
    std::filesystem::path screenFile_ = dir_.path() / "screen.txt";
    std::optional<testkit::Process> module_;
    bool ok_ = false;
    std::string why_;
    // Starts tezu-lcd with its pty linked at `link`.
    bool startModule(const std::filesystem::path& link);
};

struct TezuOptions {
    // An X display's environment for the desktop host; empty: headless.
    std::map<std::string, std::string> display;
    // Only the player's page, with mpv (and mpv-mpris) playing a silent
    // file and tezu-mpris-bridge answering for it; the bridge is measured too.
    bool player = false;
};
std::unique_ptr<Rig> startTezu(const TezuOptions& options = {});
std::unique_ptr<Rig> startLcdproc();

}  // namespace bench
