#include "emulator/LcdprocMirror.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/Printable.h"

namespace emulator {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A server line longer than this is not LCDproc's; it is dropped.
constexpr size_t MAX_LINE = 4096;
// Commands whose answers have not come yet; past this the oldest are
// forgotten, so a server that reads but never answers costs no more memory.
constexpr size_t MAX_WAITING = 1024;
// How much of a server's own words a message quotes.
constexpr size_t MAX_QUOTED = 100;

// A server's words for a line on standard error, in quotes: cut after
// MAX_QUOTED bytes and with their control bytes escaped, as the server is
// a peer on the network and the line goes to the user's terminal.
std::string quoted(const std::string& line) {
    return "\"" + tezu::kit::withControlBytesEscaped(line.substr(0, MAX_QUOTED)) +
           (line.size() > MAX_QUOTED ? "...\"" : "\"");
}

// Milliseconds until `until` for poll(), -1 for no limit.
int pollTimeout(std::optional<Clock::time_point> until) {
    if (!until) {
        return -1;
    }
    const auto left = std::chrono::ceil<milliseconds>(*until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

milliseconds retryDelay(int attempt, const MirrorTiming& timing) {
    milliseconds delay = timing.firstRetry;
    for (int i = 0; i < attempt && delay < timing.longestRetry; ++i) {
        delay *= 2;
    }
    return std::min(delay, timing.longestRetry);
}

// One TCP connection to the server and the lines that came on it.
class LcdprocMirror::Connection {
public:
    UniqueFd socket;
    ServerDisplay display;
    std::string input;         // bytes after the last complete line
    bool droppingLine = false; // inside an overlong line
    std::string output;        // bytes not yet written
    std::deque<std::string> waiting;

    // Reads what has come; false with `why` set when the connection is gone.
    bool receive(std::vector<std::string>& lines, std::string& why) {
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(socket.get(), buf, sizeof buf, 0);
            if (n > 0) {
                split(std::string_view(buf, static_cast<size_t>(n)), lines);
                continue;
            }
            if (n == 0) {
                why = "the server closed the connection";
                return false;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            why = std::strerror(errno);
            return false;
        }
    }

    // Writes what the socket takes now; false with `why` set on an error.
    bool send(std::string& why) {
        while (!output.empty()) {
            const ssize_t n =
                ::send(socket.get(), output.data(), output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                output.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            why = n < 0 ? std::strerror(errno) : "the connection is closed";
            return false;
        }
        return true;
    }

    void queue(const std::string& command) {
        output += command;
        output += '\n';
        waiting.push_back(command);
        if (waiting.size() > MAX_WAITING) {
            waiting.pop_front();
        }
    }

private:
    void split(std::string_view bytes, std::vector<std::string>& lines) {
        for (char c : bytes) {
            if (c == '\n') {
                if (!droppingLine) {
                    if (!input.empty() && input.back() == '\r') {
                        input.pop_back();
                    }
                    lines.push_back(std::move(input));
                }
                input.clear();
                droppingLine = false;
            } else if (!droppingLine) {
                input += c;
                if (input.size() > MAX_LINE) {
                    input.clear();
                    droppingLine = true;
                }
            }
        }
    }
};

LcdprocMirror::LcdprocMirror(ServerAddress address, Log log, MirrorTiming timing)
    : address_(std::move(address)),
      log_(std::move(log)),
      timing_(timing),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_.get() < 0) {
        log_("cannot mirror to LCDd: no eventfd (" + std::string(std::strerror(errno)) + ")");
        return;
    }
    thread_ = std::thread([this] { run(); });
}

LcdprocMirror::~LcdprocMirror() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    wakeUp();
    thread_.join();
}

void LcdprocMirror::wakeUp() {
    const uint64_t one = 1;
    if (write(wake_.get(), &one, sizeof one) < 0) {
        // Only fails when the counter would overflow: the thread is awake anyway.
    }
}

void LcdprocMirror::post(const ScreenState& state) {
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = !posted_;
        posted_ = state;
    }
    // One wake-up for any number of posts before the thread looks.
    if (wasEmpty) {
        wakeUp();
    }
}

std::optional<ScreenState> LcdprocMirror::takePosted() {
    uint64_t count;
    if (read(wake_.get(), &count, sizeof count) < 0) {
        // Nothing was signalled; the slot says what there is.
    }
    std::lock_guard lock(mutex_);
    return std::exchange(posted_, std::nullopt);
}

bool LcdprocMirror::pause(milliseconds duration) {
    waitOn(-1, 0, Clock::now() + duration, false);
    return !stopping_;
}

short LcdprocMirror::waitOn(int fd, short events, std::optional<Clock::time_point> until,
                            bool untilPosted) {
    while (!stopping_) {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd, events, 0}};
        const int n = poll(fds, fd < 0 ? 1 : 2, pollTimeout(until));
        if (n < 0 && errno != EINTR) {
            return POLLERR;
        }
        if (fds[1].revents) {
            return fds[1].revents;
        }
        if (until && Clock::now() >= *until) {
            return 0;
        }
        if (fds[0].revents) {
            if (untilPosted) {
                return 0;
            }
            // A posted state stays in the slot for serve(), and no post wakes
            // us again while it is there, so reading the wake-up cannot spin.
            uint64_t count;
            if (read(wake_.get(), &count, sizeof count) < 0) {
                // Nothing left to read; poll tells the rest.
            }
        }
    }
    return 0;
}

std::string LcdprocMirror::connect(Connection& c) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address_.port);
    const int rc = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        return gai_strerror(rc);
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    std::string why = "no address";
    for (addrinfo* a = found; a && !stopping_; a = a->ai_next) {
        UniqueFd s(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          a->ai_protocol));
        if (s.get() < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
            continue;
        }
        if (waitOn(s.get(), POLLOUT, Clock::now() + timing_.handshake, false) == 0) {
            why = "no answer";
            continue;
        }
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            why = std::strerror(error);
            continue;
        }
        // Command lines are short and each should go out as it is made.
        const int on = 1;
        setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        c.socket = std::move(s);
        return handshake(c);
    }
    return why;
}

std::string LcdprocMirror::handshake(Connection& c) {
    c.output = "hello\n";
    const auto until = Clock::now() + timing_.handshake;
    std::string why;
    while (!stopping_) {
        if (!c.send(why)) {
            return why;
        }
        const short events = POLLIN | (c.output.empty() ? 0 : POLLOUT);
        if (waitOn(c.socket.get(), events, until, false) == 0) {
            return stopping_ ? std::string() : "no answer to hello";
        }
        std::vector<std::string> lines;
        const bool open = c.receive(lines, why);
        if (!lines.empty()) {
            if (auto display = parseConnect(lines.front())) {
                c.display = *display;
                return {};
            }
            return "it does not answer as LCDproc does: " + quoted(lines.front());
        }
        if (!open) {
            return why;
        }
    }
    return {};
}

void LcdprocMirror::run() {
    const std::string where = "LCDd at " + toString(address_);
    bool reportedDown = false;
    int attempt = 0;
    while (!stopping_) {
        Connection connection;
        std::string why = connect(connection);
        if (stopping_) {
            break;
        }
        if (why.empty()) {
            attempt = 0;
            reportedDown = false;
            const ServerDisplay& d = connection.display;
            log_("mirroring the screen to " + where + " (" + std::to_string(d.width) + " x " +
                 std::to_string(d.height) + ")");
            why = serve(connection);
            if (stopping_) {
                break;
            }
            log_("lost " + where + " (" + why + "); trying again");
            reportedDown = true;
        } else if (!reportedDown) {
            log_("no " + where + " (" + why + "); trying again in the background");
            reportedDown = true;
        }
        if (!pause(retryDelay(attempt++, timing_))) {
            break;
        }
    }
}

std::string LcdprocMirror::serve(Connection& c) {
    for (const std::string& command : setupCommands(c.display)) {
        c.queue(command);
    }
    // A new connection is a fresh screen: the whole module goes out again.
    ServerScreen shown;
    bool dirty = latest_.has_value();
    std::optional<Clock::time_point> nextBatch;
    std::string why;
    while (!stopping_) {
        if (auto posted = takePosted()) {
            latest_ = std::move(posted);
            dirty = true;
        }
        const bool due = !nextBatch || Clock::now() >= *nextBatch;
        if (dirty && due && c.output.empty()) {
            for (const std::string& command : mirrorCommands(*latest_, c.display, shown)) {
                c.queue(command);
            }
            dirty = false;
            if (!c.output.empty()) {
                nextBatch = Clock::now() + timing_.frame;
            }
        }
        if (!c.send(why)) {
            return why;
        }
        // Wake for the server, for a new state, and for the next batch when
        // a change waits for it.
        std::optional<Clock::time_point> until;
        if (dirty && c.output.empty()) {
            until = nextBatch;
        }
        const short events = POLLIN | (c.output.empty() ? 0 : POLLOUT);
        const short revents = waitOn(c.socket.get(), events, until, true);
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            std::vector<std::string> lines;
            const bool open = c.receive(lines, why);
            for (const std::string& line : lines) {
                const Reply reply = classifyReply(line);
                if (reply == Reply::Unsolicited) {
                    continue;  // listen, ignore, key ...: nothing the mirror acts on
                }
                const std::string command = c.waiting.empty() ? "?" : c.waiting.front();
                if (!c.waiting.empty()) {
                    c.waiting.pop_front();
                }
                if (reply == Reply::Error) {
                    log_("LCDd answered " + quoted(line) + " to: " + command);
                }
            }
            if (!open) {
                return why;
            }
        }
    }
    return {};
}

}  // namespace emulator
