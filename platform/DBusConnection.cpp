/*
 * Carries D-Bus messages over a non-blocking unix socket, from connecting and authenticating to
 * handing each message to its handler. Outgoing messages are serialized into out_ by queue() and
 * written as far as the socket takes them; incoming bytes gather in in_, are parsed into
 * received_, and leave it either through dispatch() or through a waiting callAndWait(). The
 * offsets outDone_ and inDone_ mark how much of each buffer is used up. A failure on the socket or
 * in the stream goes through lose(), which closes the socket and queues an error for each pending
 * call. Authentication has to come first, then Hello, before other calls.
 */
#include "platform/DBusConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/OS.h"

namespace tezu::dbus {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";
constexpr const char* kDisconnected = "org.freedesktop.DBus.Error.Disconnected";

// Gives -1 for a character that is no hex digit, which the caller takes as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// An answer made here, for a call that got none from the bus.
Message localError(uint32 serial, const char* name, const std::string& text) {
    // A blank call with just the serial is enough: the error built from it has to carry that
    // serial as its replySerial, because dispatch() finds the pending call by it.
    Message call;
    call.serial = serial;
    Message error = Message::errorReply(call, name, text);
    return error;
}

}  // namespace

std::vector<Address> parseAddresses(const std::string& text) {
    std::vector<Address> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        std::string one = text.substr(start, end == std::string::npos ? end : end - start);
        // After the last piece start goes to size() + 1, past the loop's bound. A plain size()
        // would still pass the <= test and look at one more, empty piece.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        // Empty pieces are skipped, so a trailing ';' does no harm and an empty text gives an
        // empty list.
        if (one.empty()) {
            continue;
        }
        size_t colon = one.find(':');
        if (colon == std::string::npos || colon == 0) {
            return {};
        }
        Address a;
        a.transport = one.substr(0, colon);
        size_t at = colon + 1;
        while (at < one.size()) {
            size_t comma = one.find(',', at);
            std::string pair = one.substr(at, comma == std::string::npos ? comma : comma - at);
            // A comma at the very end leaves nothing to read and is accepted, but two commas in a
            // row give an empty pair without '=', which rejects the whole text.
            at = comma == std::string::npos ? one.size() : comma + 1;
            // Only the first '=' divides key from value, so a value may hold more of them.
            size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0) {
                return {};
            }
            std::string value;
            for (size_t i = eq + 1; i < pair.size(); ++i) {
                if (pair[i] != '%') {
                    value += pair[i];
                    continue;
                }
                // Both digits have to lie inside this pair, or the escape is malformed. For "%2f"
                // hi is 2 and lo is 15, so the value gets 2 * 16 + 15 = 47, a '/'.
                int hi = i + 2 < pair.size() ? hexValue(pair[i + 1]) : -1;
                int lo = i + 2 < pair.size() ? hexValue(pair[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    return {};
                }
                value += char(hi * 16 + lo);
                // Steps over the two digits; the loop's own ++i steps over the '%'.
                i += 2;
            }
            a.values[pair.substr(0, eq)] = value;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::string sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as unset, here and for the runtime directory below.
    if (address && *address) {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string path = std::string(runtime) + "/bus";
        // The path is offered only if something exists there, so without a bus the caller gets "no
        // session bus address" and not a failed connect.
        if (::access(path.c_str(), F_OK) == 0) {
            return "unix:path=" + path;
        }
    }
    return {};
}

// --- Match rules ------------------------------------------------------------

std::optional<MatchRule> parseMatchRule(const std::string& text) {
    MatchRule rule;
    size_t at = 0;
    while (at < text.size()) {
        size_t eq = text.find('=', at);
        if (eq == std::string::npos || eq + 1 >= text.size() || text[eq + 1] != '\'') {
            return std::nullopt;
        }
        size_t close = text.find('\'', eq + 2);
        if (close == std::string::npos) {
            return std::nullopt;
        }
        std::string key = text.substr(at, eq - at);
        // The size test limits argN to one digit: "arg3" is known, "arg12" is not. A key accepted
        // here needs its branch in matches(), where whatever is not named falls into the argN
        // case.
        bool known =
            key == "type" || key == "sender" || key == "path" || key == "path_namespace" ||
            key == "interface" || key == "member" || key == "destination" ||
            key == "arg0namespace" ||
            (key.size() == 4 && key.rfind("arg", 0) == 0 && key[3] >= '0' && key[3] <= '9');
        if (!known) {
            return std::nullopt;
        }
        // The value starts two past the '=', after the opening quote. In "type='signal'" eq is 4
        // and close is 12, so 12 - 4 - 2 = 6 characters are taken from position 6.
        rule.keys[key] = text.substr(eq + 2, close - eq - 2);
        at = close + 1;
        if (at < text.size()) {
            if (text[at] != ',') {
                return std::nullopt;
            }
            ++at;
        }
    }
    return rule;
}

// All keys have to agree, so the first that fails ends the check. The bus does not say which rule
// a signal was sent for, so dispatch() tries each stored rule with this.
bool MatchRule::matches(const Message& m) const {
    // Indexed by the numeric value of the message type, so the order has to follow the enum. A
    // value outside the table uses the empty word in slot 0.
    static const char* const kTypes[] = {"", "method_call", "method_return", "error", "signal"};
    std::vector<std::string> args;
    bool argsRead = false;
    // Reads the body on first use and just once, so rules without arg keys never parse it. The
    // list is complete before a pointer into it is returned, so the pointers stay valid for the
    // rest of the check.
    auto arg = [&](size_t n) -> const std::string* {
        if (!argsRead) {
            argsRead = true;
            Reader r = m.reader();
            while (r.ok() && !r.atEnd() && args.size() < 10) {
                std::string s;
                if (r.peek() == 's' && r.string(s)) {
                    args.push_back(s);
                } else {
                    // The placeholder keeps later arguments at their own index: with a body of an
                    // integer and a string, the string is still arg1. A D-Bus string cannot
                    // contain NUL, so the mark cannot be mistaken for a real argument.
                    args.push_back({});  // not a string: matches no argN
                    args.back().push_back('\0');
                    r.skip();
                }
            }
        }
        return n < args.size() && args[n].find('\0') == std::string::npos ? &args[n] : nullptr;
    };
    for (const auto& [key, value] : keys) {
        if (key == "type") {
            if (value != kTypes[size_t(m.type) < 5 ? size_t(m.type) : 0]) {
                return false;
            }
        } else if (key == "sender") {
            // The sender of a delivered message is a unique name or the bus's own, so comparing it
            // with another well-known name would fail for every message. Such a value therefore
            // passes.
            if ((value[0] == ':' || value == kBusName) && m.sender != value) {
                return false;
            }
        } else if (key == "path") {
            if (m.path != value) {
                return false;
            }
        } else if (key == "path_namespace") {
            // The character after the prefix has to be a '/', so "/org/a" takes "/org/a/b" but not
            // "/org/ab". The root is a case of its own because its '/' is already part of the
            // prefix.
            if (m.path != value &&
                !(m.path.rfind(value, 0) == 0 && (value == "/" || m.path[value.size()] == '/'))) {
                return false;
            }
        } else if (key == "interface") {
            if (m.interface != value) {
                return false;
            }
        } else if (key == "member") {
            if (m.member != value) {
                return false;
            }
        } else if (key == "destination") {
            if (m.destination != value) {
                return false;
            }
        } else if (key == "arg0namespace") {
            const std::string* a = arg(0);
            // The same prefix test with a dot: "org.a" takes "org.a" and "org.a.b", but not
            // "org.ab".
            if (!a || !(*a == value || (a->rfind(value, 0) == 0 && (*a)[value.size()] == '.'))) {
                return false;
            }
        } else {
            const std::string* a = arg(size_t(key[3] - '0'));
            if (!a || *a != value) {
                return false;
            }
        }
    }
    return true;
}

// --- The connection -----------------------------------------------------------

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
    if (fd_ >= 0) {
        // Gives queued messages up to 100 ms to leave, so that something sent just before
        // destruction is not simply dropped. Handlers of calls still pending are not run.
        flush(100000);
        ::close(fd_);
    }
}

std::unique_ptr<Connection> Connection::openSession(std::string* why) {
    std::string address = sessionBusAddress();
    if (address.empty()) {
        *why = "no session bus address";
        return nullptr;
    }
    return open(address, why);
}

std::unique_ptr<Connection> Connection::open(const std::string& address, std::string* why,
                                             bigtime_t timeout) {
    // One deadline covers the authentication and Hello for all addresses together; it does not
    // start again for the next one.
    bigtime_t deadline = system_time() + timeout;
    std::vector<Address> addresses = parseAddresses(address);
    if (addresses.empty()) {
        *why = "the bus address \"" + address + "\" cannot be read";
        return nullptr;
    }
    *why = "no address of the bus is a unix socket";
    // Addresses are tried in order until one connects. After that a failed authentication or Hello
    // ends the attempt, and the remaining addresses are not tried.
    for (const Address& a : addresses) {
        auto path = a.values.find("path");
        auto abstract = a.values.find("abstract");
        if (a.transport != "unix" || (path == a.values.end() && abstract == a.values.end())) {
            continue;
        }
        const std::string& name = path != a.values.end() ? path->second : abstract->second;
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        size_t offset = path != a.values.end() ? 0 : 1;  // an abstract name starts with NUL
        // Using >= keeps one byte free for the NUL that ends a path; sa was zeroed, so that byte
        // is already there.
        if (name.size() + offset >= sizeof sa.sun_path) {
            *why = "the bus's socket name is too long";
            continue;
        }
        std::memcpy(sa.sun_path + offset, name.data(), name.size());
        // The length counts the ending NUL of a path but only the leading one of an abstract name,
        // where each counted byte is part of the name. "/run/user/1000/bus" has 18 characters and
        // adds 19; an abstract name of 18 adds 19 as well.
        socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (offset ? 0 : 1));
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *why = std::string("socket: ") + std::strerror(errno);
            return nullptr;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
            *why = std::strerror(errno);  // the caller names the address
            ::close(fd);
            continue;
        }
        // From here on reads and writes must not block: readSome() reads until EAGAIN, and on a
        // blocking socket it would hang once the data ran out.
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        std::unique_ptr<Connection> c(new Connection(fd));
        if (!c->authenticate(deadline)) {
            *why = c->why_;
            return nullptr;
        }
        bigtime_t left = deadline - system_time();
        std::string helloWhy;
        // Hello has to be the first message on a new connection. It is queued behind the BEGIN
        // line that authenticate() left in out_, so both go out in that order.
        auto hello = c->callAndWait(Message::methodCall(kBusName, kBusPath, kBusInterface, "Hello"),
                                    left > 0 ? left : 0, &helloWhy);
        std::string unique;
        if (!hello || hello->type != MessageType::methodReturn || !hello->reader().string(unique)) {
            *why = "the bus did not answer Hello" + (helloWhy.empty() ? "" : ": " + helloWhy);
            return nullptr;
        }
        c->uniqueName_ = unique;
        return c;
    }
    return nullptr;
}

// True means the socket has something to report, which may be an error or a hang-up; the next read
// or write finds out which.
bool Connection::waitFor(short events, bigtime_t deadline) {
    bigtime_t left = deadline - system_time();
    if (left <= 0) {
        return false;
    }
    pollfd p{fd_, events, 0};
    // Rounds up to whole milliseconds: 1 microsecond left becomes 1 ms. Rounding down would give
    // poll() a 0 and make the callers spin until the deadline.
    int ready = ::poll(&p, 1, int((left + 999) / 1000));
    return ready > 0;
}

// The EXTERNAL mechanism: the bus knows our user from the socket; we say
// which one we claim to be, as the decimal uid in hex.
bool Connection::authenticate(bigtime_t deadline) {
    std::string uid = std::to_string(geteuid());
    std::string hex;
    for (char c : uid) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    // The protocol wants a single NUL byte before the first command. For uid 1000 the line after
    // it is "AUTH EXTERNAL 31303030".
    std::string request = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
    out_.assign(request.begin(), request.end());
    outDone_ = 0;
    std::string line;
    while (true) {
        if (!writeSome()) {
            return false;
        }
        if (outDone_ < out_.size()) {
            if (!waitFor(POLLOUT, deadline)) {
                lose("the bus did not take the authentication");
                return false;
            }
            continue;
        }
        // Reads single bytes so that nothing beyond the end of the line is taken from the socket;
        // what follows belongs to readSome().
        char c;
        ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) {
            line += c;
            if (line.size() > 512) {
                lose("the bus's answer to the authentication is too long");
                return false;
            }
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                break;
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            lose("the bus closed the connection during the authentication");
            return false;
        }
        if (!waitFor(POLLIN, deadline)) {
            lose("the bus did not answer the authentication");
            return false;
        }
    }
    if (line.rfind("OK ", 0) != 0) {
        lose("the bus refused the authentication: " + line.substr(0, line.size() - 2));
        return false;
    }
    static const char kBegin[] = "BEGIN\r\n";
    // BEGIN is only queued here and goes out with the next write. The - 1 leaves out the literal's
    // ending NUL, which would otherwise be taken as the start of the message stream.
    out_.assign(kBegin, kBegin + sizeof kBegin - 1);
    outDone_ = 0;
    return true;
}

void Connection::lose(const std::string& why) {
    // The first reason is kept, since later failures merely follow from it.
    if (why_.empty()) {
        why_ = why;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    out_.clear();
    outDone_ = 0;
    // Every call still waiting gets its answer, handed on by process().
    for (const auto& [serial, call] : calls_) {
        // The entries stay in calls_ until dispatch() takes them out. If a real answer is already
        // in received_, it comes first and removes the entry, and this error then finds no call
        // and is dropped.
        received_.push_back(localError(serial, kDisconnected, why_));
    }
}

uint32 Connection::queue(Message& m) {
    if (fd_ < 0) {
        return 0;
    }
    uint32 serial = nextSerial_;
    std::vector<uint8> wire = serialize(m, serial);
    // A message that cannot be serialized uses up no serial and leaves out_ as it was.
    if (wire.empty()) {
        return 0;
    }
    // Wraps from UINT32_MAX to 1 because 0 is no valid serial and stands for failure in send() and
    // call().
    nextSerial_ = nextSerial_ == UINT32_MAX ? 1 : nextSerial_ + 1;
    m.serial = serial;
    if (outDone_ == out_.size()) {
        out_.clear();
        outDone_ = 0;
    }
    out_.insert(out_.end(), wire.begin(), wire.end());
    return serial;
}

uint32 Connection::send(Message m) {
    if (m.type == MessageType::methodCall) {
        // No entry is made in calls_ for it, so the other side is told not to answer.
        m.flags |= kNoReplyExpected;
    }
    uint32 serial = queue(m);
    if (serial) {
        writeSome();
    }
    return serial;
}

uint32 Connection::call(Message m, ReplyHandler onReply, bigtime_t timeout) {
    m.flags &= uint8(~kNoReplyExpected);
    uint32 serial = queue(m);
    if (serial == 0) {
        return 0;
    }
    // The entry has to exist before the write: if writing loses the connection, lose() goes
    // through calls_, and a call missing there would never get its answer.
    calls_[serial] = PendingCall{std::move(onReply), system_time() + timeout};
    writeSome();
    return serial;
}

std::optional<Message> Connection::callAndWait(Message m, bigtime_t timeout, std::string* why) {
    // The serial is not put into calls_; the answer is picked out of received_ directly. An answer
    // that comes after the time-out finds no entry in dispatch() and is dropped.
    bigtime_t deadline = system_time() + timeout;
    m.flags &= uint8(~kNoReplyExpected);
    uint32 serial = queue(m);
    auto fail = [&](const std::string& reason) -> std::optional<Message> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    if (serial == 0) {
        return fail(fd_ < 0 ? why_ : "the call is not a valid message");
    }
    size_t scanned = 0;
    while (true) {
        for (auto it = received_.begin() + long(scanned); it != received_.end(); ++it) {
            if ((it->type == MessageType::methodReturn || it->type == MessageType::error) &&
                it->replySerial == serial) {
                Message answer = std::move(*it);
                received_.erase(it);
                return answer;
            }
        }
        // Messages up to here have been looked at, so the next pass begins with the new ones. With
        // 3 kept and 2 arriving, it starts at index 3.
        scanned = received_.size();
        // Writing and reading come before the deadline is checked, so even a timeout of 0 gets one
        // try.
        if (!writeSome() || !readSome()) {
            return fail(why_);
        }
        if (received_.size() > scanned) {
            continue;
        }
        if (!waitFor(events(), deadline)) {
            return fail("no answer in time");
        }
    }
}

// True means the connection still stands, not that all is written; what the socket did not take
// stays in out_ from outDone_ on.
bool Connection::writeSome() {
    while (fd_ >= 0 && outDone_ < out_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by
        // default end the process.
        ssize_t n = ::send(fd_, out_.data() + outDone_, out_.size() - outDone_, MSG_NOSIGNAL);
        if (n > 0) {
            outDone_ += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        lose(std::string("writing to the bus: ") + std::strerror(n < 0 ? errno : EPIPE));
        return false;
    }
    if (outDone_ == out_.size()) {
        out_.clear();
        outDone_ = 0;
    }
    return fd_ >= 0;
}

// Empties the socket first, then parses as many whole messages as in_ holds. The start of an
// unfinished message stays there for the next read.
bool Connection::readSome() {
    while (fd_ >= 0) {
        uint8 buffer[16384];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            in_.insert(in_.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        lose(n == 0 ? "the bus closed the connection"
                    : std::string("reading from the bus: ") + std::strerror(errno));
        return false;
    }
    while (fd_ >= 0) {
        Message m;
        ParseResult r = parseMessage(in_.data() + inDone_, in_.size() - inDone_, &m);
        if (r.status == ParseStatus::needMore) {
            break;
        }
        // Once a message cannot be parsed, there is no telling where the next one begins, so the
        // connection is given up.
        if (r.status == ParseStatus::malformed) {
            lose("the bus sent a malformed message: " + r.why);
            return false;
        }
        inDone_ += r.used;
        // A message of invalid type is used up like the others but not passed on.
        if (m.type != MessageType::invalid) {
            received_.push_back(std::move(m));
        }
    }
    if (inDone_ == in_.size()) {
        in_.clear();
        inDone_ = 0;
    } else if (inDone_ > 65536) {
        in_.erase(in_.begin(), in_.begin() + long(inDone_));
        inDone_ = 0;
    }
    return fd_ >= 0;
}

void Connection::dispatch(const Message& m) {
    switch (m.type) {
        case MessageType::methodReturn:
        case MessageType::error: {
            auto it = calls_.find(m.replySerial);
            if (it == calls_.end()) {
                return;
            }
            // The handler is moved out and its entry erased before it runs, since it may make
            // calls of its own that change calls_.
            ReplyHandler handler = std::move(it->second.onReply);
            calls_.erase(it);
            if (handler) {
                handler(m);
            }
            return;
        }
        case MessageType::signal: {
            // Handlers are copied before the first one runs, because any of them may add or remove
            // matches and so change the map being walked. One that is removed by an earlier
            // handler still gets this signal.
            std::vector<SignalHandler> handlers;
            for (const auto& [id, match] : matches_) {
                if (match.rule.matches(m)) {
                    handlers.push_back(match.handler);
                }
            }
            for (auto& handler : handlers) {
                handler(m);
            }
            return;
        }
        case MessageType::methodCall: {
            // Ping is answered before the path is looked up, so it works on paths without an
            // object too.
            if (m.interface == "org.freedesktop.DBus.Peer" && m.member == "Ping") {
                reply(m);
                return;
            }
            auto it = objects_.find(m.path);
            if (it == objects_.end()) {
                if (m.expectsReply()) {
                    replyError(m, "org.freedesktop.DBus.Error.UnknownObject",
                               "Unknown object '" + m.path + "'.");
                }
                return;
            }
            // A copy, so that the handler may remove its own object while it runs.
            MethodHandler handler = it->second;
            // The handler stands first in the condition because it has to run even if the caller
            // wants no reply.
            if (!handler(m) && m.expectsReply()) {
                replyError(m, "org.freedesktop.DBus.Error.UnknownMethod",
                           "Unknown method " + m.member + " or interface " + m.interface + ".");
            }
            return;
        }
        default:
            return;
    }
}

void Connection::expireCalls() {
    // The time is taken once, so a call with a positive timeout made by one of these handlers is
    // not expired in the same pass.
    bigtime_t now = system_time();
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        uint32 serial = it->first;
        ReplyHandler handler = std::move(it->second.onReply);
        // The next entry is fetched before the handler runs. A call() made in the handler only
        // inserts into the map, which leaves that iterator valid.
        it = calls_.erase(it);
        if (handler) {
            handler(localError(serial, kNoReply, "no answer in time"));
        }
    }
}

bool Connection::process() {
    // The results are ignored here: after a loss, received_ holds the errors for the pending
    // calls, and those still have to be handed on below.
    writeSome();
    readSome();
    // Handlers may send, call and wait; what they take from the queue is
    // theirs, the rest is handed on here.
    while (!received_.empty()) {
        // Taken off the queue before it is dispatched, since a handler that uses callAndWait()
        // changes received_ itself.
        Message m = std::move(received_.front());
        received_.pop_front();
        dispatch(m);
    }
    // Runs after the queue is empty, so an answer that has already arrived wins over a deadline
    // that has passed.
    expireCalls();
    writeSome();
    return fd_ >= 0;
}

// Only writes; nothing is read or dispatched while it waits. False means that the time ran out or
// the connection was lost.
bool Connection::flush(bigtime_t timeout) {
    bigtime_t deadline = system_time() + timeout;
    while (fd_ >= 0 && outDone_ < out_.size()) {
        if (!writeSome()) {
            return false;
        }
        if (outDone_ < out_.size() && !waitFor(POLLOUT, deadline)) {
            return false;
        }
    }
    return fd_ >= 0;
}

short Connection::events() const {
    return short(POLLIN | (outDone_ < out_.size() ? POLLOUT : 0));
}

int Connection::timeoutMs() const {
    if (calls_.empty()) {
        // Messages kept by a blocking call are no longer in the socket, so poll() would not wake
        // for them; 0 makes the caller go straight to process().
        return received_.empty() ? -1 : 0;
    }
    bigtime_t first = INT64_MAX;
    for (const auto& [serial, call] : calls_) {
        first = std::min(first, call.deadline);
    }
    bigtime_t left = first - system_time();
    if (!received_.empty() || left <= 0) {
        return 0;
    }
    // Rounded up so that poll() does not return just before the deadline: 1500 microseconds become
    // 2 ms.
    return int(std::min<bigtime_t>((left + 999) / 1000, INT32_MAX));
}

void Connection::addObject(const std::string& path, MethodHandler handler) {
    // Paths are matched exactly, without their children, and a second handler for the same path
    // replaces the first.
    objects_[path] = std::move(handler);
}

void Connection::removeObject(const std::string& path) {
    objects_.erase(path);
}

void Connection::reply(const Message& call, Writer* body) {
    if (!call.expectsReply()) {
        return;
    }
    Message r = Message::methodReturn(call);
    // A body that cannot be set is answered with an error, so the caller is not left waiting for
    // its time-out.
    if (body && !r.setBody(*body)) {
        replyError(call, "org.freedesktop.DBus.Error.Failed", "the answer is not a valid message");
        return;
    }
    send(std::move(r));
}

void Connection::replyError(const Message& call, const std::string& name, const std::string& text) {
    if (call.expectsReply()) {
        send(Message::errorReply(call, name, text));
    }
}

uint64 Connection::addMatch(const std::string& text, SignalHandler handler) {
    // Checked here before the bus is asked: a rule that matches() could not test is refused
    // without sending anything.
    std::optional<MatchRule> rule = parseMatchRule(text);
    if (!rule) {
        return 0;
    }
    Message m = Message::methodCall(kBusName, kBusPath, kBusInterface, "AddMatch");
    Writer w;
    w.string(text);
    m.setBody(w);
    auto answer = callAndWait(std::move(m));
    if (!answer || answer->type != MessageType::methodReturn) {
        return 0;
    }
    uint64 id = nextMatch_++;
    // Stored only after the bus has agreed. Signals that arrive during the wait stay in received_
    // and are dispatched later, when this entry exists, so they are not missed.
    matches_[id] = Match{std::move(*rule), text, std::move(handler)};
    return id;
}

void Connection::removeMatch(uint64 id) {
    auto it = matches_.find(id);
    if (it == matches_.end()) {
        return;
    }
    Message m = Message::methodCall(kBusName, kBusPath, kBusInterface, "RemoveMatch");
    Writer w;
    w.string(it->second.text);
    m.setBody(w);
    // The bus finds the rule by its text, so the text is sent as it was given to addMatch(). The
    // entry is erased last because the text is read from it, and the answer is not waited for.
    send(std::move(m));
    matches_.erase(it);
}

namespace {

Message busCall(const char* member, const std::string& name) {
    Message m = Message::methodCall(kBusName, kBusPath, kBusInterface, member);
    Writer w;
    w.string(name);
    m.setBody(w);
    return m;
}

}  // namespace

std::optional<uint32> Connection::requestName(const std::string& name, uint32 flags) {
    Message m = Message::methodCall(kBusName, kBusPath, kBusInterface, "RequestName");
    Writer w;
    // The order of the writes is the order of the arguments: first the name, then the flags.
    w.string(name);
    w.uint32(flags);
    if (!m.setBody(w)) {
        return std::nullopt;
    }
    auto answer = callAndWait(std::move(m));
    uint32_t code = 0;
    if (!answer || answer->type != MessageType::methodReturn || !answer->reader().uint32(code)) {
        return std::nullopt;
    }
    return code;
}

void Connection::releaseName(const std::string& name) {
    // Waits for the answer but drops it, so a failed release is not reported.
    callAndWait(busCall("ReleaseName", name));
}

// False also covers a call that failed or timed out, so it does not prove that the name is free.
bool Connection::nameHasOwner(const std::string& name) {
    auto answer = callAndWait(busCall("NameHasOwner", name));
    bool has = false;
    return answer && answer->type == MessageType::methodReturn && answer->reader().boolean(has) &&
           has;
}

std::string Connection::nameOwner(const std::string& name) {
    auto answer = callAndWait(busCall("GetNameOwner", name));
    std::string owner;
    // For a name without an owner the bus answers with an error, which leaves owner empty, just as
    // a time-out does.
    if (answer && answer->type == MessageType::methodReturn) {
        answer->reader().string(owner);
    }
    return owner;
}

// The bus lists unique names such as ":1.5" along with the well-known ones. An empty list means
// that the call failed, since the bus's own name is otherwise in it.
std::vector<std::string> Connection::listNames() {
    auto answer = callAndWait(Message::methodCall(kBusName, kBusPath, kBusInterface, "ListNames"));
    std::vector<std::string> names;
    if (answer && answer->type == MessageType::methodReturn) {
        answer->reader().strings(names);
    }
    return names;
}

}  // namespace tezu::dbus
