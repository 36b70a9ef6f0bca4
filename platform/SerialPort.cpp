// BSerialPort on Linux: a termios line in raw mode, opened without making
// it the controlling terminal and never blocking the caller for long.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/File.h"
#include "platform/SerialPortWatch.h"

namespace {

// The slack a write gets on top of the line's own time for its bytes: enough
// for a scheduler hiccup, short enough that an unread line never freezes
// the looper that writes to it.
constexpr std::chrono::microseconds kWriteMargin{50'000};
// Start bit, eight data bits and a stop bit: what one byte costs on the line.
constexpr int64 kBitsPerByte = 10;
// The longest command the module takes (20 marquee characters and their
// switch): the most of a cut write that is kept to finish it.
constexpr size_t kMaxCutTail = 64;

using Clock = std::chrono::steady_clock;

struct RateEntry {
    data_rate rate;
    int32 bitsPerSecond;
    speed_t speed;
};

// Every rate termios can set directly. 31250 (MIDI) has no termios constant
// and is refused by SetDataRate.
constexpr RateEntry kRates[] = {
    {B_0_BPS, 0, B0},
    {B_50_BPS, 50, B50},
    {B_75_BPS, 75, B75},
    {B_110_BPS, 110, B110},
    {B_134_BPS, 134, B134},
    {B_150_BPS, 150, B150},
    {B_200_BPS, 200, B200},
    {B_300_BPS, 300, B300},
    {B_600_BPS, 600, B600},
    {B_1200_BPS, 1200, B1200},
    {B_1800_BPS, 1800, B1800},
    {B_2400_BPS, 2400, B2400},
    {B_4800_BPS, 4800, B4800},
    {B_9600_BPS, 9600, B9600},
    {B_19200_BPS, 19200, B19200},
    {B_38400_BPS, 38400, B38400},
    {B_57600_BPS, 57600, B57600},
    {B_115200_BPS, 115200, B115200},
    {B_230400_BPS, 230400, B230400},
};

const RateEntry* findRate(data_rate rate) {
    for (const RateEntry& entry : kRates) {
        if (entry.rate == rate) {
            return &entry;
        }
    }
    return nullptr;
}

// 1 to 4 for "serial1" to "serial4", else 0.
int portNumber(const std::string& portName) {
    if (portName.size() != 7 || portName.compare(0, 6, "serial") != 0) {
        return 0;
    }
    char digit = portName[6];
    return digit >= '1' && digit <= '4' ? digit - '0' : 0;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A hint for the user after the system's reason, so the message says what
// to do about it and not only what went wrong.
std::string openFailureHint(const std::string& device, int err) {
    if (err == EACCES || err == EPERM) {
        // Serial devices belong to a group whose members may use them; name
        // the device's own group where it can be found.
        std::string groupName = "dialout";
        struct stat st {};
        if (::stat(device.c_str(), &st) == 0) {
            if (const struct group* g = ::getgrgid(st.st_gid)) {
                groupName = g->gr_name;
            }
        }
        return " (is the user in group " + groupName + "?)";
    }
    if (err == ENOENT) {
        struct stat st {};
        if (::lstat(device.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink(device.c_str(), target, sizeof target - 1);
            if (n > 0) {
                return " (it links to " + std::string(target, static_cast<size_t>(n)) +
                       ", which does not exist)";
            }
        }
        // No entry at all in the ports folder: while the folder exists it
        // is the only place looked in, which a leftover folder makes easy
        // to miss when a real module is plugged in.
        std::string ports = tezu::kit::settingsDirectory() + "/Tezu/ports/";
        if (device.compare(0, ports.size(), ports) == 0) {
            std::string entry = device.substr(ports.size());
            return " (the ports folder " + tezu::kit::homeRelative(ports) + " has no entry " + entry +
                   ", and while the folder exists the /dev defaults are not used: make " + entry +
                   " there a link to the module's device, or remove the folder)";
        }
    }
    return {};
}

}  // namespace

BSerialPort::BSerialPort() = default;

BSerialPort::~BSerialPort() {
    StopWatchingDevice();
    Close();
}

status_t BSerialPort::Open(const char* portName) {
    Close();
    lost_ = false;
    cutTail_.clear();
    stuckRule_.reset();
    lastError_.clear();
    std::string name = portName ? portName : "";
    device_ = tezu::kit::serialDevicePath(name);
    if (device_.empty()) {
        lastError_ = "cannot open \"" + name + "\": there is no serial port of that name";
        return B_BAD_VALUE;
    }
    int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        lastError_ =
            "cannot open " + device_ + ": " + std::strerror(err) + openFailureHint(device_, err);
        if (watch_) {
            watch_->watch(device_, -1);
        }
        return B_FROM_ERRNO(err);
    }
    fd_ = fd;
    status_t status = applySettings();
    if (status != B_OK) {
        lastError_ = "cannot use " + device_ + " as a serial line: " + std::strerror(-status);
        Close();
        return status;
    }
    // What was told about the device before this open is old news.
    events_ = 0;
    if (watch_) {
        watch_->watch(device_, fd_);
    }
    return 1;
}

void BSerialPort::Close() {
    if (fd_ >= 0) {
        // The watch lets go of the descriptor before it is closed, so it
        // never polls a number that the process hands out anew.
        if (watch_) {
            watch_->watch(device_, -1);
        }
        ::close(fd_);
        fd_ = -1;
    }
}

ssize_t BSerialPort::Write(const void* data, size_t size) {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    if (stuckRule_.stuck() && !stuckRule_.mayWrite(lineHasRoom())) {
        return 0;  // dropped at once: the line has not drained yet
    }
    int64 bps = tezu::kit::bitsPerSecond(rate_);
    int64 bytesDue = static_cast<int64>(size + cutTail_.size());
    int64 lineMicros = bps > 0 ? bytesDue * kBitsPerByte * 1'000'000 / bps : 0;
    int64 deadline =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count() +
        lineMicros + kWriteMargin.count();

    bool timedOut = false;
    int error = 0;
    if (!cutTail_.empty()) {
        size_t n = writeUntil(cutTail_.data(), cutTail_.size(), deadline, &timedOut, &error);
        cutTail_.erase(cutTail_.begin(), cutTail_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    auto* bytes = static_cast<const uint8*>(data);
    size_t done = 0;
    if (cutTail_.empty() && !timedOut && error == 0) {
        done = writeUntil(bytes, size, deadline, &timedOut, &error);
    }
    if (error != 0) {
        if (tezu::kit::classifyWriteError(error) == tezu::kit::WriteFault::lost) {
            deviceFailed();
        }
        return done > 0 ? static_cast<ssize_t>(done) : B_FROM_ERRNO(error);
    }
    if (timedOut) {
        stuckRule_.timedOut();
        // A command cut in two would make the module read the next bytes
        // as its parameters; its end goes first once the line has room.
        if (done > 0 && done < size && cutTail_.empty() && size - done <= kMaxCutTail) {
            cutTail_.assign(bytes + done, bytes + size);
        }
    }
    return static_cast<ssize_t>(done);
}

size_t BSerialPort::writeUntil(const uint8* bytes, size_t size, int64 deadlineMicros,
                               bool* timedOut, int* error) {
    auto deadline = Clock::time_point(std::chrono::microseconds(deadlineMicros));
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0) {
            int err = errno;
            tezu::kit::WriteFault fault = tezu::kit::classifyWriteError(err);
            if (fault == tezu::kit::WriteFault::retry) {
                continue;
            }
            if (fault != tezu::kit::WriteFault::full) {
                *error = err;
                break;
            }
        }
        // The line's buffer is full: wait for room, but only until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            *timedOut = true;
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && !(p.revents & POLLOUT) && tezu::kit::lineHungUp(p.revents)) {
            *error = EIO;  // the device went away while we waited for it
            break;
        }
        if (ready <= 0 || !(p.revents & POLLOUT)) {
            *timedOut = true;
            break;
        }
    }
    return done;
}

bool BSerialPort::lineHasRoom() const {
    pollfd p{fd_, POLLOUT, 0};
    // A hang-up counts as room: the write that follows finds out the rest.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR));
}

bool BSerialPort::LineDrained() {
    if (fd_ >= 0 && stuckRule_.stuck()) {
        stuckRule_.mayWrite(lineHasRoom());
    }
    return stuckRule_.takeDrained();
}

bool BSerialPort::LineStuck() const {
    return stuckRule_.stuck();
}

bool BSerialPort::LineAwaitsRedraw() const {
    return stuckRule_.stuck() || stuckRule_.drainPending();
}

void BSerialPort::deviceFailed() {
    lost_ = true;
    Close();
    report(kDeviceGone);
}

void BSerialPort::report(uint32 events) {
    events_ |= events;
    if (notify_) {
        notify_();
    }
}

status_t BSerialPort::WatchDevice(std::function<void()> notify) {
    StopWatchingDevice();
    notify_ = std::move(notify);
    std::string error;
    watch_ = tezu::kit::SerialPortWatch::start([this](uint32 events) { report(events); }, &error);
    if (!watch_) {
        lastError_ = error;
        notify_ = nullptr;
        return B_ERROR;
    }
    watch_->watch(device_, fd_);
    return B_OK;
}

void BSerialPort::StopWatchingDevice() {
    watch_.reset();
    notify_ = nullptr;
    events_ = 0;
}

uint32 BSerialPort::TakeDeviceEvents() {
    uint32 events = events_.exchange(0);
    if ((events & kDeviceGone) && fd_ >= 0) {
        lost_ = true;
        Close();
    }
    return events;
}

void BSerialPort::SetFlowControl(uint32 method) {
    flow_ = method;
    if (IsOpen()) {
        applySettings();
    }
}

status_t BSerialPort::SetDataBits(data_bits bits) {
    if (bits != B_DATA_BITS_7 && bits != B_DATA_BITS_8) {
        return B_BAD_VALUE;
    }
    dataBits_ = bits;
    return IsOpen() ? applySettings() : B_OK;
}

status_t BSerialPort::SetStopBits(stop_bits bits) {
    if (bits != B_STOP_BITS_1 && bits != B_STOP_BITS_2) {
        return B_BAD_VALUE;
    }
    stopBits_ = bits;
    return IsOpen() ? applySettings() : B_OK;
}

status_t BSerialPort::SetParityMode(parity_mode mode) {
    if (mode != B_NO_PARITY && mode != B_ODD_PARITY && mode != B_EVEN_PARITY) {
        return B_BAD_VALUE;
    }
    parity_ = mode;
    return IsOpen() ? applySettings() : B_OK;
}

status_t BSerialPort::SetDataRate(data_rate rate) {
    if (!findRate(rate)) {
        return B_BAD_VALUE;
    }
    rate_ = rate;
    return IsOpen() ? applySettings() : B_OK;
}

status_t BSerialPort::applySettings() {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        return B_FROM_ERRNO(errno);
    }
    // Raw: no echo, no line editing, no translation of any byte, since the
    // module's commands use the whole byte range.
    ::cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag |= dataBits_ == B_DATA_BITS_7 ? CS7 : CS8;
    if (parity_ != B_NO_PARITY) {
        t.c_cflag |= PARENB;
        if (parity_ == B_ODD_PARITY) {
            t.c_cflag |= PARODD;
        }
    }
    if (stopBits_ == B_STOP_BITS_2) {
        t.c_cflag |= CSTOPB;
    }
    if (flow_ & B_HARDWARE_CONTROL) {
        t.c_cflag |= CRTSCTS;
    }
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (flow_ & B_SOFTWARE_CONTROL) {
        t.c_iflag |= IXON | IXOFF;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const RateEntry* entry = findRate(rate_);
    speed_t speed = entry ? entry->speed : B19200;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        return B_FROM_ERRNO(errno);
    }
    return B_OK;
}

namespace tezu::kit {

std::string serialDevicePath(const std::string& portName) {
    return serialDevicePath(portName, settingsDirectory(), pathExists);
}

std::string serialDevicePath(const std::string& portName, const std::string& settingsDir,
                             const std::function<bool(const std::string&)>& exists) {
    int number = portNumber(portName);
    if (number == 0) {
        return {};
    }
    // A ports folder decides alone: its entry may be missing or dangling,
    // and then the open fails instead of falling through to a real device.
    // The trailing slash makes the question "is it a folder".
    std::string ports = settingsDir + "/Tezu/ports";
    if (exists(ports + "/")) {
        return ports + "/" + portName;
    }
    std::string usb = "/dev/ttyUSB" + std::to_string(number - 1);
    if (exists(usb)) {
        return usb;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::string deviceBehind(const std::string& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) {
        return path;
    }
    if (target.is_relative()) {
        target = std::filesystem::path(path).parent_path() / target;
    }
    return target.lexically_normal().string();
}

int32 bitsPerSecond(data_rate rate) {
    if (rate == B_31250_BPS) {
        return 31250;
    }
    const RateEntry* entry = findRate(rate);
    return entry ? entry->bitsPerSecond : 0;
}

WriteFault classifyWriteError(int err) {
    switch (err) {
        case EINTR:
            return WriteFault::retry;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return WriteFault::full;
        // A tty whose device is gone (a pulled USB adapter, a pty whose
        // other side closed) answers EIO; a node without its driver ENXIO
        // or ENODEV.
        case EIO:
        case ENXIO:
        case ENODEV:
            return WriteFault::lost;
        default:
            return WriteFault::failed;
    }
}

bool lineHungUp(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

namespace {

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > pos) {
            parts.push_back(path.substr(pos, slash - pos));
        }
        pos = slash + 1;
    }
    return parts;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parentOf(const std::string& dir) {
    size_t slash = dir.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

EntryLook lookLive(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {EntryKind::missing, {}};
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target) {
            return {EntryKind::missing, {}};
        }
        return {EntryKind::link, std::string(target, size_t(n))};
    }
    return {S_ISDIR(st.st_mode) ? EntryKind::directory : EntryKind::other, {}};
}

}  // namespace

DeviceChain followDeviceChain(const std::string& path,
                              const std::function<EntryLook(const std::string&)>& look) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    DeviceChain chain;
    if (path.empty() || path[0] != '/') {
        return chain;
    }
    std::vector<std::string> pending = splitPath(path);
    std::reverse(pending.begin(), pending.end());  // the next component at the back
    std::string current = "/";
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            current = parentOf(current);
            continue;
        }
        std::string candidate = joinPath(current, name);
        EntryLook entry = look(candidate);
        chain.steps.push_back({current, name, entry.kind});
        if (entry.kind == EntryKind::missing) {
            return chain;
        }
        if (entry.kind == EntryKind::link) {
            if (++links > kMaxLinks || entry.linkTarget.empty()) {
                return chain;
            }
            if (entry.linkTarget[0] == '/') {
                current = "/";
            }
            std::vector<std::string> parts = splitPath(entry.linkTarget);
            pending.insert(pending.end(), parts.rbegin(), parts.rend());
            continue;
        }
        if (entry.kind != EntryKind::directory && !pending.empty()) {
            return chain;  // a file where a folder is needed
        }
        current = candidate;
    }
    chain.target = current;
    chain.complete = current != "/";
    return chain;
}

bool mayBringDeviceBack(const DeviceChain& chain, const std::vector<ChainStep>& touched,
                        bool targetIsPty) {
    for (const ChainStep& step : touched) {
        bool atTheNode = chain.complete && !chain.steps.empty() &&
                         step.dir == chain.steps.back().dir && step.name == chain.steps.back().name;
        if (!(atTheNode && targetIsPty)) {
            return true;
        }
    }
    return false;
}

std::vector<ChainStep> stepsToWatch(const DeviceChain& chain,
                                    const std::function<bool(const std::string& dir)>& isPtyFolder) {
    std::vector<ChainStep> out;
    for (size_t i = 0; i < chain.steps.size(); ++i) {
        const ChainStep& step = chain.steps[i];
        bool last = i + 1 == chain.steps.size();
        if (step.kind == EntryKind::directory && !last) {
            continue;
        }
        if (isPtyFolder && isPtyFolder(step.dir)) {
            continue;
        }
        out.push_back(step);
    }
    return out;
}

bool isPtyFollower(const std::string& path) {
    // Unix98 pty followers have the majors 136 to 143.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

DeviceChain followDeviceChain(const std::string& path) {
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return {};
        }
        return followDeviceChain(std::string(cwd) + "/" + path, lookLive);
    }
    return followDeviceChain(path, lookLive);
}

}  // namespace tezu::kit
