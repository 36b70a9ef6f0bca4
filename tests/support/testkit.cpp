/*
 * Gives tests real processes, pseudo-terminals, a private D-Bus session and throwaway folders, and
 * cleans each up in a destructor. Process forks a program and gathers its output through
 * non-blocking pipes, which are emptied whenever a caller polls, waits or asks for the text; run()
 * wraps that for programs that end by themselves. Pty plays the device end of a serial line and
 * buffers what arrives until a read method takes it. SessionBus and ScopedEnv change this
 * process's environment, which later children inherit, so they must exist before the programs that
 * depend on them start.
 */
#include "tests/support/testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testkit {

namespace fs = std::filesystem;

// TEZU_BIN names the folder of programs itself, while the built-in path is the build folder and
// gets "bin" appended.
fs::path binDir() {
    if (const char* bin = std::getenv("TEZU_BIN")) {
        return bin;
    }
    return fs::path(TEZU_BINARY_DIR) / "bin";
}

fs::path sourceDir() {
    if (const char* src = std::getenv("TEZU_SOURCE")) {
        return src;
    }
    return TEZU_SOURCE_DIR;
}

fs::path fixture(const std::string& name) { return sourceDir() / "tests" / "fixtures" / name; }

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence itself.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes readBytes(const fs::path& path) {
    std::string s = readFile(path);
    return Bytes(s.begin(), s.end());
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout. The
// timeout does not interrupt a slow condition; it only stops further tries.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern needs its own writable
    // string, which afterwards holds the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "tezu-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Pty::Pty() {
    int follower = -1;
    if (openpty(&controller_, &follower, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    termios t{};
    tcgetattr(follower, &t);
    // Raw mode turns off echo, line buffering and newline translation, so tests see the exact
    // bytes a program wrote, including 0x0A and control codes.
    cfmakeraw(&t);
    tcsetattr(follower, TCSANOW, &t);
    follower_ = ttyname(follower);
    // Holding the follower end open keeps the line alive between programs; on Linux, reading the
    // controller fails with EIO once the last follower descriptor is closed.
    keepOpen_ = follower;
    // pump() reads until nothing is left, which would block for good on a blocking descriptor.
    fcntl(controller_, F_SETFL, fcntl(controller_, F_GETFL) | O_NONBLOCK);
    fcntl(controller_, F_SETFD, FD_CLOEXEC);
    fcntl(keepOpen_, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
    if (controller_ >= 0) {
        close(controller_);
    }
    if (keepOpen_ >= 0) {
        close(keepOpen_);
    }
}

// An existing link is replaced, so the same port name can be pointed at another Pty. A failed
// removal is ignored here, but create_symlink then throws because the name is taken.
void Pty::link(const fs::path& link) const {
    fs::create_directories(link.parent_path());
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_symlink(follower_, link);
}

// Waits only for the first bytes, up to the given time, then takes all that is ready without
// waiting again. Callers that need more must loop, as the read methods do.
void Pty::pump(std::chrono::milliseconds wait) {
    pollfd p{controller_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    uint8_t buffer[4096];
    while (true) {
        ssize_t n = read(controller_, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

// Also returns bytes left over by earlier reads, so it serves to clear the buffer before an action
// whose output is to be checked.
Bytes Pty::drain() {
    pump(0ms);
    Bytes out;
    out.swap(pending_);
    return out;
}

// On timeout the result is shorter than asked, so callers should compare its size. Surplus bytes
// stay for the next read: with 100 pending and 93 wanted, 7 remain.
Bytes Pty::readExactly(size_t count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.size() < count && std::chrono::steady_clock::now() < deadline) {
        pump(10ms);
    }
    size_t take = std::min(count, pending_.size());
    Bytes out(pending_.begin(), pending_.begin() + static_cast<long>(take));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
    return out;
}

// Uses the whole duration even when data comes early, which lets a test show that nothing more was
// sent.
Bytes Pty::readFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        pump(10ms);
    }
    Bytes out;
    out.swap(pending_);
    return out;
}

// Returns everything up to and including the pattern and leaves what follows it. The search starts
// over from the front of the buffer each time, so a pattern split across two reads is still found.
// On timeout the buffer is left untouched.
std::optional<Bytes> Pty::readUntil(const Bytes& pattern, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto it = std::search(pending_.begin(), pending_.end(), pattern.begin(), pattern.end());
        if (it != pending_.end()) {
            auto end = it + static_cast<long>(pattern.size());
            Bytes out(pending_.begin(), end);
            pending_.erase(pending_.begin(), end);
            return out;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        pump(10ms);
    }
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
                 bool captureOutput) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // An inherited variable that extraEnv also sets is left out, so the child never sees the
        // same key twice.
        if (!extraEnv.count(key)) {
            envStrings.push_back(entry);
        }
    }
    for (auto& [k, v] : extraEnv) {
        envStrings.push_back(k + "=" + v);
    }
    // These pointers refer into envStrings, so they are taken only once it is complete; a later
    // push_back could move the strings. All of this is built before the fork to keep allocation
    // out of the child.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (captureOutput && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    // This pipe reports whether exec worked. A successful exec closes the write end, so the parent
    // reads end of file; a failed one sends its errno as an int.
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Its own process group, so terminate() reaches helpers it starts
        // too; and it dies with the test, even when the test crashes.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come, so a
        // changed parent pid ends the child here.
        if (getppid() != parent) {
            _exit(127);
        }
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (captureOutput) {
            // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 survive the exec
            // while the original pipe ends close.
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
        }
        execvpe(args[0], args.data(), envp.data());
        int err = errno;
        [[maybe_unused]] ssize_t n = write(failed[1], &err, sizeof err);
        _exit(127);
    }
    // The parent must drop its own write end first, or the read below would never see end of file
    // after a successful exec.
    close(failed[1]);
    int rc = 0;
    if (pid_ < 0) {
        rc = errno;
    } else if (read(failed[0], &rc, sizeof rc) != sizeof rc) {
        rc = 0;  // the exec went through
    }
    close(failed[0]);
    if (captureOutput) {
        close(outPipe[1]);
        close(errPipe[1]);
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];
        fcntl(outFd_, F_SETFL, O_NONBLOCK);
        fcntl(errFd_, F_SETFL, O_NONBLOCK);
    }
    // A child whose exec failed has already exited or is about to, so it is reaped here; the
    // destructor does not run for a constructor that throws.
    if (rc != 0 && pid_ > 0) {
        waitpid(pid_, nullptr, 0);
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      outFd_(other.outFd_),
      errFd_(other.errFd_),
      status_(other.status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
    // Clearing the source keeps its destructor from signalling the process or closing descriptors
    // that now belong to this object.
    other.pid_ = -1;
    other.outFd_ = -1;
    other.errFd_ = -1;
}

// Asks with SIGTERM first, and after three seconds without an end uses SIGKILL. The second wait
// reaps the child so that no zombie stays.
Process::~Process() {
    if (pid_ > 0 && !status_) {
        terminate(SIGTERM);
        if (!wait(3000ms)) {
            terminate(SIGKILL);
            wait(3000ms);
        }
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

// Takes what is in both pipes now and returns without waiting. It has to be called while the child
// runs, since a child that fills a pipe blocks in write until someone reads.
void Process::collect() {
    char buffer[4096];
    for (auto [fd, text] : {std::pair{outFd_, &out_}, std::pair{errFd_, &err_}}) {
        if (fd < 0) {
            continue;
        }
        while (true) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text->append(buffer, static_cast<size_t>(n));
        }
    }
}

// More than a query: it reaps an ended child and stores the result, because waitpid reports an
// exit only once. An exit code is kept as it is and a signal as a negative number, so SIGKILL
// gives -9.
bool Process::running() {
    if (status_ || pid_ <= 0) {
        return false;
    }
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        collect();
        return false;
    }
    return true;
}

// A nullopt on timeout leaves the process running; the caller decides whether to end it.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        collect();
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    collect();
    return status_;
}

void Process::terminate(int signal) {
    if (pid_ > 0 && !status_) {
        // The negative pid addresses the whole process group; the second call reaches the process
        // itself even if it has moved to another group. The status check above matters because a
        // reaped pid may be reused by the system.
        kill(-pid_, signal);
        kill(pid_, signal);
    }
}

// The text is everything since the start, not only what is new, and the reference sees later
// output as it is collected.
const std::string& Process::out() {
    collect();
    return out_;
}

const std::string& Process::err() {
    collect();
    return err_;
}

RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
              std::chrono::milliseconds timeout) {
    Process p(std::move(argv), std::move(extraEnv));
    RunResult r;
    auto code = p.wait(timeout);
    if (!code) {
        p.terminate(SIGKILL);
        p.wait(2000ms);
        // -999 cannot be mistaken for an exit code (0 to 255) or a negated signal number. Output
        // written before the timeout is still returned.
        r.code = -999;
    } else {
        r.code = *code;
    }
    r.out = p.out();
    r.err = p.err();
    return r;
}

SessionBus::SessionBus() {
    if (const char* prev = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                             "--nopidfile"});
    // The daemon prints its address as one line, and waiting for the line feed avoids taking half
    // of it.
    bool ok = waitFor([&] { return daemon_->out().find('\n') != std::string::npos; }, 10000ms);
    if (!ok) {
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->err());
    }
    address_ = daemon_->out().substr(0, daemon_->out().find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
    // The daemon is ended first, then the old address is put back; an address that was unset
    // before is unset again rather than left empty.
    daemon_.reset();
    if (hadPrevious_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// An empty value removes the variable instead of setting it to nothing. The earlier value is kept
// as an optional, so the destructor can tell unset from empty.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* prev = std::getenv(name_.c_str())) {
        previous_ = prev;
    }
    if (value.empty()) {
        unsetenv(name_.c_str());
    } else {
        setenv(name_.c_str(), value.c_str(), 1);
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// configHome takes its value from home's path, so home must be constructed before it.
Desk::Desk()
    : configHome("XDG_CONFIG_HOME", home.path().string()),
      noDisplay("DISPLAY", ""),
      noWayland("WAYLAND_DISPLAY", "") {
    fs::create_directories(portsDir());
}

fs::path Desk::settingsFile() const { return home.path() / "Tezu_settings"; }
fs::path Desk::portsDir() const { return home.path() / "Tezu" / "ports"; }

// Counts processor time used by all threads of the process, not elapsed time, so an idle program
// barely advances it. Returns -1 when the pid has no readable clock.
long long cpuNanoseconds(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return -1;
    }
    return (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the blanks after the six-character label and stops at the unit, so
            // "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The bytes 0E, 00 and 02 give "0E 00 02", with no space at either end, which makes mismatches in
// test output easy to compare.
std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) {
            out += ' ';
        }
        out += buf;
    }
    return out;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace testkit
