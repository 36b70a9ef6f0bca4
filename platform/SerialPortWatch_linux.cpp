// The serial port's watch on Linux: inotify on the directories of the
// entry's chain (the ports folder, /dev/serial/by-id, /dev, /dev/pts ...)
// and poll on the open line, which reports POLLHUP or POLLERR when the
// device is gone from under it.
#include "platform/SerialPortWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <system_error>

#include "platform/SerialPort.h"
#include "platform/StartThread.h"

namespace tezu::kit {

namespace {

bool isPtyFolder(const std::string& dir) {
    struct statfs fs {};
    return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
}

bool sameSteps(const DeviceChain& a, const DeviceChain& b) {
    if (a.complete != b.complete || a.target != b.target || a.steps.size() != b.steps.size()) {
        return false;
    }
    for (size_t i = 0; i < a.steps.size(); ++i) {
        if (a.steps[i].dir != b.steps[i].dir || a.steps[i].name != b.steps[i].name ||
            a.steps[i].kind != b.steps[i].kind) {
            return false;
        }
    }
    return true;
}

constexpr uint32 kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The directories being watched, each with the entries in it that matter.
class DirWatches {
public:
    explicit DirWatches(int inotify) : inotify_(inotify) {}

    // Watches exactly the directories of `chain` that are worth it.
    void follow(const DeviceChain& chain) {
        std::map<std::string, std::set<std::string>> wanted;
        for (const ChainStep& step : stepsToWatch(chain, isPtyFolder)) {
            wanted[step.dir].insert(step.name);
        }
        for (auto it = byWd_.begin(); it != byWd_.end();) {
            if (!wanted.count(it->second.dir)) {
                ::inotify_rm_watch(inotify_, it->first);
                it = byWd_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [dir, names] : wanted) {
            int wd = ::inotify_add_watch(inotify_, dir.c_str(), kDirMask);
            if (wd < 0) {
                continue;  // gone meanwhile: the event that removed it brings a new chain
            }
            byWd_[wd] = {dir, names};
        }
    }

    // Follows the chain from `entry` and watches it. What changed between
    // the look and the watch would go unseen, so it looks again until the
    // chain it watches is the one there is.
    DeviceChain settle(const std::string& entry) {
        DeviceChain chain = followDeviceChain(entry);
        for (int round = 0; round < 8; ++round) {
            follow(chain);
            DeviceChain again = followDeviceChain(entry);
            if (sameSteps(again, chain)) {
                break;
            }
            chain = std::move(again);
        }
        return chain;
    }

    // The step of the chain one event touches, if any. A change that is not
    // about one entry (lost events, a watched folder itself gone) is given
    // as a step with no name.
    std::optional<ChainStep> touched(const inotify_event& event) const {
        if (event.mask & IN_Q_OVERFLOW) {
            return ChainStep{};  // events were lost: look again
        }
        auto it = byWd_.find(event.wd);
        if (it == byWd_.end()) {
            return std::nullopt;  // a watch we removed ourselves
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            return ChainStep{it->second.dir, {}};
        }
        if (event.len > 0 && it->second.names.count(event.name)) {
            return ChainStep{it->second.dir, event.name};
        }
        return std::nullopt;
    }

private:
    struct Dir {
        std::string dir;
        std::set<std::string> names;
    };
    int inotify_;
    std::map<int, Dir> byWd_;
};

// The node a descriptor or a path stands for.
struct NodeId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NodeId&) const = default;
};

bool nodeOf(int fd, NodeId* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    *out = {st.st_dev, st.st_ino};
    return true;
}

bool nodeOf(const std::string& path, NodeId* out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    *out = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

std::unique_ptr<SerialPortWatch> SerialPortWatch::start(Report report, std::string* error) {
    std::unique_ptr<SerialPortWatch> watch(new SerialPortWatch);
    watch->report_ = std::move(report);
    watch->inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch->inotify_ < 0 || watch->wake_ < 0) {
        *error = std::string("cannot watch the serial device: ") + std::strerror(errno);
        return nullptr;
    }
    if (auto failed = startThread(watch->thread_, [w = watch.get()] { w->loop(); })) {
        *error = "cannot start the serial device's watch: " + failed.message();
        return nullptr;
    }
    return watch;
}

SerialPortWatch::~SerialPortWatch() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void SerialPortWatch::watch(const std::string& entry, int lineFd) {
    std::unique_lock lock(mutex_);
    askedEntry_ = entry;
    askedFd_ = lineFd;
    uint64 request = ++asked_;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    taken_.wait(lock, [&] { return took_ >= request || stop_; });
}

void SerialPortWatch::loop() {
    DirWatches dirs(inotify_);
    std::string entry;
    DeviceChain chain;
    int lineFd = -1;
    NodeId lineNode;
    bool lineReported = false;  // its loss is told; it is not polled again
    bool chainTouched = false;  // the chain changed since the line was opened
    uint64 applied = 0;

    // The open line's node must still be where the chain leads.
    auto checkLine = [&] {
        NodeId now;
        if (!chain.complete || !nodeOf(chain.target, &now) || !(now == lineNode)) {
            lineReported = true;
            report_(BSerialPort::kDeviceGone);
        }
    };

    while (true) {
        bool newRequest = false;
        int askedFd = -1;
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                break;
            }
            if (asked_ != applied) {
                entry = askedEntry_;
                askedFd = askedFd_;
                applied = asked_;
                newRequest = true;
            }
        }
        if (newRequest) {
            bool hadLine = lineFd >= 0;
            chain = dirs.settle(entry);
            lineFd = askedFd;
            if (lineFd >= 0) {
                lineReported = false;
                chainTouched = false;
                if (nodeOf(lineFd, &lineNode)) {
                    checkLine();
                }
            } else if (hadLine && chainTouched && chain.complete) {
                // What the line was lost to may already have brought the
                // device back (a quick replug): worth an open at once.
                report_(BSerialPort::kDeviceChanged);
            }
            {
                std::lock_guard lock(mutex_);
                took_ = applied;
            }
            taken_.notify_all();
        }

        pollfd fds[3] = {
            {wake_, POLLIN, 0},
            {inotify_, POLLIN, 0},
            // Hang-ups need no event bits: poll always reports them.
            {lineFd >= 0 && !lineReported ? lineFd : -1, 0, 0},
        };
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // nothing sane left to wait on
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
        }
        if (fds[2].revents && lineHungUp(fds[2].revents)) {
            lineReported = true;
            report_(BSerialPort::kDeviceGone);
        }
        if (fds[1].revents & POLLIN) {
            std::vector<ChainStep> touched;
            alignas(inotify_event) char buffer[4096];
            ssize_t n;
            while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
                for (char* p = buffer; p < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    if (auto step = dirs.touched(*event)) {
                        touched.push_back(std::move(*step));
                    }
                    p += sizeof(inotify_event) + event->len;
                }
            }
            if (!touched.empty()) {
                chain = dirs.settle(entry);
                bool mayBeBack =
                    mayBringDeviceBack(chain, touched, chain.complete && isPtyFollower(chain.target));
                chainTouched = chainTouched || mayBeBack;
                if (lineFd >= 0) {
                    if (!lineReported) {
                        checkLine();
                    }
                } else if (chain.complete && mayBeBack) {
                    report_(BSerialPort::kDeviceChanged);
                }
            }
        }
    }
    std::lock_guard lock(mutex_);
    stop_ = true;
    taken_.notify_all();
}

}  // namespace tezu::kit
