// The bus connection against a real dbus-daemon, with busctl (systemd's own
// D-Bus client) as the peer that calls our objects and emits signals:
// authentication and Hello on both kinds of unix address, names, calls both
// ways with their errors and time-outs, signals by rule, and the loss of
// the bus.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/DBusConnection.h"
#include "platform/DBusObject.h"
#include "platform/OS.h"
#include "tests/support/testkit.h"

using namespace tezu::dbus;
using namespace std::chrono_literals;

namespace {

// Runs the connection's loop until `done` holds or the deadline passes.
bool pumpUntil(Connection& c, const std::function<bool()>& done,
               std::chrono::milliseconds deadline = 5000ms) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        pollfd p{c.fd(), c.events(), 0};
        // A negative timeout means no timer is due. The wait is capped at 20 ms because `done` may
        // depend on things this descriptor does not signal, such as a child process ending or a
        // second connection: -1 and 500 both become 20, while 5 stays 5.
        int wait = c.timeoutMs();
        ::poll(&p, 1, wait < 0 || wait > 20 ? 20 : wait);
        // Runs even when poll() found nothing, since calls that have waited too long are given up
        // in here.
        c.process();
    }
    return true;
}

// EXPECT inside a helper does not stop the test that called it, so on failure the caller gets null
// and has to check with ASSERT_TRUE before using the connection.
std::unique_ptr<Connection> connect() {
    std::string why;
    auto c = Connection::openSession(&why);
    EXPECT_TRUE(c) << why;
    return c;
}

// Blocks this thread until busctl has ended, so it suits only commands that need no answer from
// our own connections, such as listing names or emitting a signal. For a call to one of our
// objects use busctlServed, or both sides wait for each other.
testkit::RunResult busctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"busctl", "--user"});
    return testkit::run(args);
}

// busctl waits for our answer while this side runs its loop.
testkit::RunResult busctlServed(Connection& c, std::vector<std::string> args) {
    args.insert(args.begin(), {"busctl", "--user"});
    testkit::Process p(args);
    // The result is ignored on purpose of the code below: a busctl still running after 10 s gets
    // one more second in wait(), and then -1 stands in as its exit code, which the callers' checks
    // report.
    pumpUntil(
        c, [&] { return !p.running(); }, 10000ms);
    testkit::RunResult r;
    r.code = p.wait(1000ms).value_or(-1);
    r.out = p.out();
    r.err = p.err();
    return r;
}

TEST(DBusConnection, HelloGivesAUniqueNameThatTheBusLists) {
    testkit::SessionBus bus;
    auto c = connect();
    ASSERT_TRUE(c);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(c->uniqueName().rfind(":1.", 0), 0u) << c->uniqueName();
    auto names = c->listNames();
    EXPECT_NE(std::find(names.begin(), names.end(), c->uniqueName()), names.end());
    auto listed = busctl({"list", "--no-legend", "--unique"});
    EXPECT_NE(listed.out.find(c->uniqueName()), std::string::npos) << listed.out << listed.err;
}

TEST(DBusConnection, BothKindsOfUnixAddress) {
    testkit::TempDir dir;
    // An abstract address has no file, so the scratch directory cannot keep it apart from that of
    // another test run; the random number does.
    std::string suffix = std::to_string(std::random_device{}());
    for (std::string address :
         {"unix:path=" + (dir.path() / "bus").string(), "unix:abstract=tezu-test-" + suffix}) {
        testkit::Process daemon({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                 "--nopidfile", "--address=" + address});
        // The output arrives in pieces, so the address is complete only once its line break is
        // there.
        ASSERT_TRUE(testkit::waitFor([&] { return daemon.out().find('\n') != std::string::npos; }))
            << daemon.err();
        // The connection is opened with the address as the daemon prints it, not with the one
        // passed in, so open() has to cope with whatever the daemon adds.
        std::string printed = daemon.out().substr(0, daemon.out().find('\n'));
        std::string why;
        auto c = Connection::open(printed, &why);
        ASSERT_TRUE(c) << printed << ": " << why;
        EXPECT_FALSE(c->uniqueName().empty()) << printed;
    }
}

TEST(DBusConnection, NoBusSaysWhy) {
    testkit::TempDir dir;
    std::string why;
    // Three different failures, each told apart by its own words in `why`: a well-formed address
    // with no socket behind it, a transport other than unix sockets, and text that is no address.
    // The same string is reused, so each call has to replace it.
    EXPECT_FALSE(Connection::open("unix:path=" + (dir.path() / "none").string(), &why));
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_FALSE(Connection::open("tcp:host=localhost,port=1", &why));
    EXPECT_NE(why.find("unix socket"), std::string::npos) << why;
    EXPECT_FALSE(Connection::open("garbage", &why));
    EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
}

TEST(DBusConnection, NamesAreOwnedOnceAndReleased) {
    testkit::SessionBus bus;
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    const std::string name = "org.tezu.test.Owner";
    EXPECT_EQ(first->requestName(name, 4), 1u) << "ours now";
    EXPECT_EQ(first->requestName(name, 4), 4u) << "ours already";
    // With 4 as the flags the second connection is turned down, not put in a queue. That matters
    // after releaseName below: a queued connection would inherit the name, and nameHasOwner would
    // still be true.
    EXPECT_EQ(second->requestName(name, 4), 3u) << "another's";
    EXPECT_TRUE(second->nameHasOwner(name));
    EXPECT_EQ(second->nameOwner(name), first->uniqueName());
    first->releaseName(name);
    EXPECT_FALSE(second->nameHasOwner(name));
    EXPECT_EQ(second->nameOwner(name), "");
    EXPECT_FALSE(second->requestName("not a name", 4)) << "an invalid name does not go out";
}

TEST(DBusConnection, AnObjectAnswersBusctlsCalls) {
    testkit::SessionBus bus;
    auto c = connect();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->requestName("org.tezu.test.Served", 4), 1u);
    // The handler's result says whether the call has been answered. On false the connection itself
    // sends the "Unknown method" error that the Nope row expects.
    c->addObject("/org/tezu/Test", [&](const Message& call) {
        if (call.member == "Echo") {
            std::string text;
            Reader r = call.reader();
            if (!r.string(text)) {
                c->replyError(call, "org.freedesktop.DBus.Error.InvalidArgs", "expected a string");
                // Still true, because an error is an answer too; false would ask the connection to
                // reply a second time.
                return true;
            }
            Writer w;
            w.string(text);
            c->reply(call, &w);
            return true;
        }
        if (call.member == "Map") {
            Writer w;
            // The array is opened with the signature of one element, and each variant names its
            // own type, so the two entries can hold a string and a number. busctl prints the
            // result as a{sv} followed by the count, 2.
            w.beginArray("{sv}");
            w.beginDictEntry();
            w.string("a");
            w.beginVariant("s");
            w.string("x");
            w.endVariant();
            w.endDictEntry();
            w.beginDictEntry();
            w.string("b");
            w.beginVariant("u");
            w.uint32(7);
            w.endVariant();
            w.endDictEntry();
            w.endArray();
            c->reply(call, &w);
            return true;
        }
        return false;
    });
    // `out` is compared whole, while `err` is only searched for, so an empty `err` accepts
    // whatever busctl writes there. In the echo row, ä is the bytes C3 A4, which is 303 244 in
    // octal.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* out;
        const char* err;
    } rows[] = {
        // busctl writes bytes beyond ASCII in octal.
        {"echo", {"Echo", "s", "hällo wörld"}, 0, "s \"h\\303\\244llo w\\303\\266rld\"\n", ""},
        {"a property map", {"Map"}, 0, "a{sv} 2 \"a\" s \"x\" \"b\" u 7\n", ""},
        {"wrong arguments", {"Echo", "u", "5"}, 1, "", "expected a string"},
        {"no such method", {"Nope"}, 1, "", "Unknown method Nope"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"call", "org.tezu.test.Served", "/org/tezu/Test",
                                         "org.tezu.Test"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto r = busctlServed(*c, args);
        EXPECT_EQ(r.code, row.code) << row.name << ": " << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << row.name << ": " << r.err;
    }
    // No object is registered at this path, so the handler above is not asked and the error comes
    // from the connection.
    auto r = busctlServed(
        *c, {"call", "org.tezu.test.Served", "/elsewhere", "org.tezu.Test", "Echo", "s", "x"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("Unknown object '/elsewhere'"), std::string::npos) << r.err;
    // Ping succeeds on "/" although nothing was added there: the connection answers the Peer
    // interface without an object.
    r = busctlServed(*c,
                     {"call", "org.tezu.test.Served", "/", "org.freedesktop.DBus.Peer", "Ping"});
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(DBusObject, PropertiesAndIntrospectionAsBusctlSeesThem) {
    testkit::SessionBus bus;
    auto c = connect();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->requestName("org.tezu.test.Object", 4), 1u);
    std::string title = "first";
    Object o;
    // The handler need not check its argument: Object compares the call's signature with the
    // declared "s" first and refuses others, as the Rename call with 'u' below shows.
    o.method("org.tezu.Test", "Rename", "s", "", [&](const Message& call) {
        call.reader().string(title);
        c->reply(call);
    });
    // The getter runs when the property is read, so a Rename shows in the next get-property
    // without the title being registered again.
    o.property("org.tezu.Test", "Title", "s", [&](Writer& w) { w.string(title); });
    o.property("org.tezu.Test", "Size", "(ii)", [](Writer& w) {
        w.beginStruct();
        w.int32(16);
        w.int32(24);
        w.endStruct();
    });
    o.signal("org.tezu.Test", "Changed", "su");
    // Passes on handle()'s result, so the connection learns from the Object whether the call was
    // answered.
    c->addObject("/o", [&](const Message& call) { return o.handle(*c, call); });
    const std::string name = "org.tezu.test.Object";

    auto r = busctlServed(*c, {"get-property", name, "/o", "org.tezu.Test", "Title"});
    EXPECT_EQ(r.out, "s \"first\"\n") << r.err;
    r = busctlServed(*c, {"call", name, "/o", "org.tezu.Test", "Rename", "s", "second"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = busctlServed(*c, {"get-property", name, "/o", "org.tezu.Test", "Title", "Size"});
    EXPECT_EQ(r.out, "s \"second\"\n(ii) 16 24\n") << r.err;
    r = busctlServed(*c, {"call", name, "/o", "org.freedesktop.DBus.Properties", "GetAll", "s",
                          "org.tezu.Test"});
    // The expected text also fixes the order of the properties: Title before Size, as they were
    // registered.
    EXPECT_EQ(r.out, "a{sv} 2 \"Title\" s \"second\" \"Size\" (ii) 16 24\n") << r.err;
    r = busctlServed(*c, {"get-property", name, "/o", "org.tezu.Test", "Nope"});
    EXPECT_NE(r.err.find("Unknown property"), std::string::npos) << r.err;
    // A property is registered with a getter and nothing to set it, so a Set is refused by the
    // Object.
    r = busctlServed(*c, {"set-property", name, "/o", "org.tezu.Test", "Title", "s", "x"});
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    r = busctlServed(*c, {"call", name, "/o", "org.tezu.Test", "Rename", "u", "1"});
    EXPECT_NE(r.err.find("Invalid arguments 'u' to call org.tezu.Test.Rename(), expecting 's'"),
              std::string::npos)
        << r.err;
    // busctl reads the description as any peer does, and lists it.
    r = busctlServed(*c, {"introspect", "--no-legend", name, "/o"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Name and signature are looked for separately, so the width of busctl's name column does not
    // matter. The last two interfaces are not declared by this test; the Object adds them to its
    // description.
    for (const char* line :
         {".Rename", "method    s", ".Title", "property  s", ".Size", "property  (ii)", ".Changed",
          "signal    su", "org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Peer"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    }
}

TEST(DBusConnection, CallsGetTheirAnswerOrAnErrorInTime) {
    testkit::SessionBus bus;
    auto caller = connect();
    auto callee = connect();
    ASSERT_TRUE(caller && callee);
    callee->addObject("/t", [&](const Message& call) {
        if (call.member != "Double") {
            return false;
        }
        int32_t v = 0;
        call.reader().int32(v);
        Writer w;
        w.int32(2 * v);
        callee->reply(call, &w);
        return true;
    });

    std::vector<std::string> answers;
    // Shared by all calls below. An error is recorded by its name and a result as decimal text, so
    // one list can hold both.
    auto record = [&](const Message& reply) {
        int32_t v = 0;
        if (reply.type == MessageType::error) {
            answers.push_back(reply.errorName);
        } else if (reply.reader().int32(v)) {
            answers.push_back(std::to_string(v));
        }
    };
    Message m = Message::methodCall(callee->uniqueName(), "/t", "org.tezu.Test", "Double");
    Writer w;
    w.int32(21);
    m.setBody(w);
    ASSERT_NE(caller->call(m, record), 0u);
    // The callee's handler returns false for Triple, which turns into the UnknownMethod error.
    Message unknown = Message::methodCall(callee->uniqueName(), "/t", "org.tezu.Test", "Triple");
    ASSERT_NE(caller->call(unknown, record), 0u);
    Message nobody = Message::methodCall("org.tezu.test.Nobody", "/t", "org.tezu.Test", "Double");
    ASSERT_NE(caller->call(nobody, record), 0u);
    // Both connections live in this thread and pumpUntil serves only the caller, so the callee has
    // its turn inside the condition. Without that, Double and Triple would get no answer.
    ASSERT_TRUE(pumpUntil(*caller, [&] {
        callee->process();
        return answers.size() == 3;
    })) << answers.size();
    // The bus answers for the name nobody has at once, the peer later.
    std::sort(answers.begin(), answers.end());
    // After sorting, digits come before letters and ServiceUnknown before UnknownMethod, whatever
    // order the answers came in.
    EXPECT_EQ(answers, (std::vector<std::string>{"42", "org.freedesktop.DBus.Error.ServiceUnknown",
                                                 "org.freedesktop.DBus.Error.UnknownMethod"}));

    // A peer that never answers: the call times out here, on its own clock.
    answers.clear();
    bigtime_t start = system_time();
    // The callee is a live peer but nobody runs its process() in this wait, so it stays silent.
    // The limit is in microseconds: 300000 is 0.3 s, well inside pumpUntil's 5 s.
    ASSERT_NE(caller->call(m, record, 300000), 0u);
    ASSERT_TRUE(pumpUntil(*caller, [&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<std::string>{"org.freedesktop.DBus.Error.NoReply"});
    // The clock was read before the call went out, so a time-out that fires early fails here.
    EXPECT_GE(system_time() - start, 300000);

    // callAndWait keeps what else arrives for the next process().
    std::string why;
    // Needs no pumpUntil: it does its own waiting, here for up to 5 s, and returns the reply or
    // leaves the reason in `why`.
    auto answer =
        caller->callAndWait(Message::methodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId"),
                            5000000, &why);
    ASSERT_TRUE(answer) << why;
    std::string id;
    EXPECT_TRUE(answer->reader().string(id));
    // A bus ID is 128 bits written as hex digits, four bits each, hence 32.
    EXPECT_EQ(id.size(), 32u);
}

TEST(DBusConnection, SignalsByRuleFromBusctlAndTheBus) {
    testkit::SessionBus bus;
    auto c = connect();
    ASSERT_TRUE(c);
    std::vector<std::string> pings, owners;
    ASSERT_NE(c->addMatch("type='signal',interface='org.tezu.Test',member='Ping',arg0='hi'",
                          [&](const Message& m) {
                              std::string s;
                              m.reader().string(s);
                              pings.push_back(m.path + " " + s);
                          }),
              0u);
    // arg0namespace matches the name itself and names below it after a dot. So org.tezu.test.Comes
    // passes and org.tezuother.Not does not, nor does the unique name the bus announces when
    // `other` connects.
    ASSERT_NE(c->addMatch("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                          "arg0namespace='org.tezu.test'",
                          [&](const Message& m) {
                              std::string name;
                              m.reader().string(name);
                              owners.push_back(name);
                          }),
              0u);
    // A refused rule gives 0, which is why the two registrations above are checked against 0.
    EXPECT_EQ(c->addMatch("type=signal", [](const Message&) {}), 0u) << "not a rule";

    // The signal that must not match goes out first, so that if it were let through it would show
    // up in `pings` beside the wanted one.
    EXPECT_EQ(busctl({"emit", "/a", "org.tezu.Test", "Ping", "s", "ho"}).code, 0);
    EXPECT_EQ(busctl({"emit", "/b", "org.tezu.Test", "Ping", "s", "hi"}).code, 0);
    auto other = connect();
    other->requestName("org.tezu.test.Comes", 4);
    other->requestName("org.tezuother.Not", 4);
    ASSERT_TRUE(pumpUntil(*c, [&] { return !pings.empty() && !owners.empty(); }));
    // One more round after the condition holds, to pick up a signal that should not have come and
    // would spoil the exact lists below.
    c->process();
    EXPECT_EQ(pings, std::vector<std::string>{"/b hi"}) << "arg0 'ho' does not match";
    EXPECT_EQ(owners, std::vector<std::string>{"org.tezu.test.Comes"});
}

TEST(DBusConnection, TheBusGoingAwayEndsItAndAnswersWaitingCalls) {
    // Held in an optional so that the bus can be ended in the middle of the test while both
    // connections still exist.
    std::optional<testkit::SessionBus> bus;
    bus.emplace();
    auto c = connect();
    auto silent = connect();
    ASSERT_TRUE(c && silent);
    std::vector<std::string> answers;
    // `silent` never runs its loop, so the call is still waiting for its answer when the bus goes.
    ASSERT_NE(c->call(Message::methodCall(silent->uniqueName(), "/t", "org.tezu.Test", "Wait"),
                      [&](const Message& reply) { answers.push_back(reply.errorName); }),
              0u);
    c->process();
    bus.reset();  // the daemon is killed
    // Two things have to happen: the connection notices the loss, and it calls the waiting
    // callback with an error it makes itself, as no bus is left to send one.
    ASSERT_TRUE(pumpUntil(*c, [&] { return !c->connected() && !answers.empty(); }));
    // Disconnected, not the NoReply of a time-out, so a caller can tell a lost bus from a slow
    // peer.
    EXPECT_EQ(answers, std::vector<std::string>{"org.freedesktop.DBus.Error.Disconnected"});
    EXPECT_FALSE(c->why().empty());
    // With the connection gone, send() returns 0 in place of a serial number, so a late signal is
    // reported as not sent.
    EXPECT_EQ(c->send(Message::signal("/a", "org.tezu.Test", "Late")), 0u);
}

}  // namespace
