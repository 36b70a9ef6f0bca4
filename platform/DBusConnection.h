// A connection to the session bus of our own: the socket named by
// DBUS_SESSION_BUS_ADDRESS (or $XDG_RUNTIME_DIR/bus), the EXTERNAL
// authentication, Hello, and then messages both ways: method calls with
// their replies and errors, objects that answer calls, signals by match
// rule, and the bus's own calls for names.
//
// A connection belongs to one thread, which drives it: it polls fd() for
// events(), at most timeoutMs() long, and calls process(), which reads,
// hands what came to the handlers and writes what waits. Handlers run
// inside process() and may send and call. The blocking calls (callAndWait
// and the name calls) keep what else arrives meanwhile for the next
// process(), so no handler ever runs inside them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DBusMessage.h"

namespace tezu::dbus {

// One address of the bus: a transport and its key=value pairs, values
// already unescaped ("unix:path=/run/user/1000/bus" gives "unix", path).
struct Address {
    std::string transport;
    std::map<std::string, std::string> values;
};
// The addresses of a server address string (';'-separated), in order;
// empty when one of them is malformed.
TEZU_EXPORT std::vector<Address> parseAddresses(const std::string& text);
// The session bus's address from DBUS_SESSION_BUS_ADDRESS, else
// "unix:path=$XDG_RUNTIME_DIR/bus"; empty when there is neither.
TEZU_EXPORT std::string sessionBusAddress();

// A match rule's keys that a signal is checked against here: type,
// sender (a unique name, or the bus itself; a well-known sender is left
// to the bus, which knows its owner), path, path_namespace, interface,
// member, destination, arg0 to arg9 and arg0namespace.
struct TEZU_EXPORT MatchRule {
    std::map<std::string, std::string> keys;
    bool matches(const Message& m) const;
};
// Nothing when the rule has a key this side does not check, or is not
// key='value' pairs.
TEZU_EXPORT std::optional<MatchRule> parseMatchRule(const std::string& text);

class TEZU_EXPORT Connection {
public:
    // Connects, authenticates and says Hello within `timeout`; null with
    // the reason in *why when that fails.
    static std::unique_ptr<Connection> open(const std::string& address, std::string* why,
                                            bigtime_t timeout = 10000000);
    static std::unique_ptr<Connection> openSession(std::string* why);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& uniqueName() const { return uniqueName_; }
    bool connected() const { return fd_ >= 0; }
    // Why the connection ended, once it has.
    const std::string& why() const { return why_; }

    // Sends `m` (a reply, a signal, a call whose answer is not wanted)
    // under a new serial; 0 when it cannot go (an invalid message, a lost
    // connection).
    uint32 send(Message m);
    // A call whose answer, a return or an error, goes to `onReply` from
    // process(); a time-out and the loss of the connection come as errors
    // too (org.freedesktop.DBus.Error.NoReply, .Disconnected). 0 (and no
    // answer) when it cannot go.
    using ReplyHandler = std::function<void(const Message& reply)>;
    uint32 call(Message m, ReplyHandler onReply, bigtime_t timeout = kDefaultCallTimeout);
    // Sends a call and waits for its answer; an error comes as a message
    // of type error. Nothing, with the reason in *why, when no answer came.
    std::optional<Message> callAndWait(Message m, bigtime_t timeout = kDefaultCallTimeout,
                                       std::string* why = nullptr);

    // Method calls to `path` go to `handler`, which answers them (reply,
    // replyError) and returns true, or returns false for a method it does
    // not have. A call to a path nobody handles gets UnknownObject.
    using MethodHandler = std::function<bool(const Message& call)>;
    void addObject(const std::string& path, MethodHandler handler);
    void removeObject(const std::string& path);
    void reply(const Message& call, Writer* body = nullptr);
    void replyError(const Message& call, const std::string& name, const std::string& text);

    // Asks the bus for the signals of `rule` and hands each that arrives
    // and matches it to `handler`. 0 when the rule cannot be read or the
    // bus refuses it.
    using SignalHandler = std::function<void(const Message& signal)>;
    uint64 addMatch(const std::string& rule, SignalHandler handler);
    void removeMatch(uint64 id);

    // The bus's calls for names. requestName gives the bus's answer: 1 the
    // name is ours now, 3 another owns it, 4 it was ours already; nothing
    // when the call failed.
    std::optional<uint32> requestName(const std::string& name, uint32 flags);
    void releaseName(const std::string& name);
    bool nameHasOwner(const std::string& name);
    // The unique name of the name's owner, empty when it has none.
    std::string nameOwner(const std::string& name);
    std::vector<std::string> listNames();

    int fd() const { return fd_; }
    // POLLIN, and POLLOUT while bytes wait to be written.
    short events() const;
    // Milliseconds until the next call times out, -1 when none waits.
    int timeoutMs() const;
    // Reads what the socket has, hands on what came, times out calls and
    // writes what waits; false once the connection is lost.
    bool process();
    // Writes what waits, waiting for the socket as long as `timeout`.
    bool flush(bigtime_t timeout = 1000000);

    static constexpr bigtime_t kDefaultCallTimeout = 25000000;

private:
    explicit Connection(int fd);
    bool authenticate(bigtime_t deadline);
    uint32 queue(Message& m);
    bool writeSome();
    bool readSome();
    void dispatch(const Message& m);
    void expireCalls();
    void lose(const std::string& why);
    bool waitFor(short events, bigtime_t deadline);

    struct PendingCall {
        ReplyHandler onReply;
        bigtime_t deadline;
    };
    struct Match {
        MatchRule rule;
        std::string text;
        SignalHandler handler;
    };

    int fd_ = -1;
    std::string uniqueName_;
    std::string why_;
    uint32 nextSerial_ = 1;
    std::vector<uint8> out_;
    size_t outDone_ = 0;
    std::vector<uint8> in_;
    size_t inDone_ = 0;
    std::deque<Message> received_;  // parsed, not yet handed on
    std::map<uint32, PendingCall> calls_;
    std::map<std::string, MethodHandler> objects_;
    std::map<uint64, Match> matches_;
    uint64 nextMatch_ = 1;
};

}  // namespace tezu::dbus
