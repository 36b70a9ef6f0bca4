// Helpers for tests that use real parts: a pty standing in for the module's
// serial line, a scratch settings folder, a private session bus and child
// processes that are always ended when the test ends. Every wait has a
// deadline so a broken test fails instead of hanging.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Folder of the built programs (TEZU_BIN from CTest, else ./bin beside the tests).
std::filesystem::path binDir();
// Root of the source tree (TEZU_SOURCE).
std::filesystem::path sourceDir();
std::filesystem::path fixture(const std::string& name);

std::string readFile(const std::filesystem::path& path);
Bytes readBytes(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms);

// Runs `work` on a thread of its own and returns its result. A call that
// does not return in time (an open waiting for a pipe's writer, a read that
// never ends) cannot be cancelled, so the test program ends with a clear
// failure instead of hanging.
template <typename Work>
auto withinDeadline(const std::string& what, Work work,
                    std::chrono::milliseconds timeout = 10000ms) {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(timeout) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld ms\n", what.c_str(),
                     static_cast<long long>(timeout.count()));
        std::_Exit(1);
    }
    return result.get();
}

// A scratch folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The controller side of a pseudo terminal in raw mode. The follower's path
// is what the program under test opens; link() makes a name point at it.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& followerPath() const { return follower_; }
    // Makes `link` (creating its folders) a symbolic link to the follower.
    void link(const std::filesystem::path& link) const;
    // Everything that arrived so far, without waiting.
    Bytes drain();
    // Reads until `count` bytes in all have arrived since the last take, or the timeout.
    Bytes readExactly(size_t count, std::chrono::milliseconds timeout = 5000ms);
    // Reads whatever arrives during `quiet` (returns early only at the timeout).
    Bytes readFor(std::chrono::milliseconds duration);
    // Reads until `pattern` occurs in the bytes collected since the last take.
    std::optional<Bytes> readUntil(const Bytes& pattern, std::chrono::milliseconds timeout = 5000ms);
    int fd() const { return controller_; }

private:
    void pump(std::chrono::milliseconds wait);
    int controller_ = -1;
    int keepOpen_ = -1;  // holds the follower open so the line never hangs up
    std::string follower_;
    Bytes pending_;
};

// A child process, killed (SIGTERM, then SIGKILL) and reaped at the end of
// the scope unless it has been waited for.
class Process {
public:
    Process(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
            bool captureOutput = true);
    ~Process();
    Process(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; returns the exit code, or -signal, or nullopt at the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = 10000ms);
    void terminate(int signal = 15);
    // Output collected so far (reads what is pending without blocking).
    const std::string& out();
    const std::string& err();

private:
    void collect();
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};
// Runs a command to its end (killing it after `timeout`).
RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
              std::chrono::milliseconds timeout = 20000ms);

// A private session bus (dbus-daemon) for the duration of the scope; its
// address goes into DBUS_SESSION_BUS_ADDRESS of this process.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    const std::string& address() const { return address_; }

private:
    std::optional<Process> daemon_;
    std::string address_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Everything an end-to-end test of the tray host needs: a scratch
// XDG_CONFIG_HOME with Tezu/ports/, a private bus and a pty on serial1.
struct Desk {
    Desk();
    std::filesystem::path settingsFile() const;
    std::filesystem::path portsDir() const;
    TempDir home;
    ScopedEnv configHome;
    ScopedEnv noDisplay;
    ScopedEnv noWayland;
    SessionBus bus;
};

// Nanoseconds a process has run on a processor so far (its CPU clock), or -1.
long long cpuNanoseconds(pid_t pid);
// Its resident memory (VmRSS) in KiB, or -1.
long residentKiB(pid_t pid);

std::string hex(const Bytes& bytes);
Bytes bytes(const std::string& text);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace testkit
