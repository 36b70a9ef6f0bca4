// The pure parts of the bus connection: the bus's address and the match
// rules that signals are handed on by.
#include <gtest/gtest.h>

#include "platform/DBusConnection.h"
#include "tests/support/testkit.h"

using namespace tezu::dbus;

namespace {

// An address string is split at ';' into single addresses, each a transport, a ':' and
// comma-separated key=value pairs; "%XX" in a value stands for the byte with that hex code.
TEST(DBusAddress, UnixPathsAbstractNamesAndEscapes) {
    auto a = parseAddresses("unix:path=/run/user/1000/bus");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].transport, "unix");
    EXPECT_EQ(a[0].values.at("path"), "/run/user/1000/bus");

    // The three entries keep their order, so index 1 is the tcp one. In the last, "%20" decodes to
    // a space and "/a%20b" comes out as "/a b".
    a = parseAddresses(
        "unix:abstract=/tmp/dbus-X1,guid=0123;tcp:host=localhost,port=1;unix:path=/a%20b");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].values.at("abstract"), "/tmp/dbus-X1");
    EXPECT_EQ(a[0].values.at("guid"), "0123");
    EXPECT_EQ(a[1].transport, "tcp");
    EXPECT_EQ(a[2].values.at("path"), "/a b");

    // In turn: no colon, an empty transport, a key without '=', an escape cut short and an escape
    // that is not hex. The parser tells of failure by an empty list.
    for (const char* bad :
         {"nothing", ":path=/x", "unix:path", "unix:path=/x%2", "unix:path=/x%zz"}) {
        EXPECT_TRUE(parseAddresses(bad).empty()) << bad;
    }
}

// The address variable wins over the runtime folder. An empty one counts as unset, and then the
// folder is used only if it holds an entry named "bus".
TEST(DBusAddress, TheSessionBusFromTheEnvironment) {
    testkit::TempDir runtime;
    {
        testkit::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
        testkit::ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().string());
        EXPECT_EQ(sessionBusAddress(), "unix:path=/elsewhere");
    }
    testkit::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "");
    testkit::ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(sessionBusAddress(), "") << "no socket in the runtime folder";
    // A plain empty file is enough here, so the lookup tests for the name and not for a listening
    // socket.
    testkit::writeFile(runtime.path() / "bus", "");
    EXPECT_EQ(sessionBusAddress(), "unix:path=" + (runtime.path() / "bus").string());
}

// The body is the name, its old owner and its new owner. The old owner is empty, as when a name
// has just been taken. The sender is set by hand because no bus stamps it here.
Message nameOwnerChanged(const std::string& name, const std::string& owner) {
    Message m =
        Message::signal("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
    m.sender = "org.freedesktop.DBus";
    Writer w;
    w.string(name);
    w.string("");
    w.string(owner);
    m.setBody(w);
    return m;
}

TEST(DBusMatchRule, KeysAsTheBusMatchesThem) {
    Message players = nameOwnerChanged("org.mpris.MediaPlayer2.mpv", ":1.7");
    // This name shares the text "org.mpris.MediaPlayer2" but goes on without a dot, so
    // arg0namespace must not take it for a child of that namespace.
    Message other = nameOwnerChanged("org.mpris.MediaPlayer2x", ":1.8");
    Message props = Message::signal("/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged");
    props.sender = ":1.7";
    Writer w;
    w.string("org.mpris.MediaPlayer2.Player");
    // The array makes argument 1 a non-string, which the "arg1" row below needs.
    w.beginArray("{sv}");
    w.endArray();
    props.setBody(w);

    // A rule matches when all its keys do. A sender given as a well-known name cannot be compared
    // with the unique name in the message, so that key passes. path_namespace ends at a '/':
    // "/org/mpris" covers the player's path, "/org/mp" does not.
    struct Row {
        const char* rule;
        const Message* message;
        bool matches;
    } rows[] = {
        {"type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
         "arg0namespace='org.mpris.MediaPlayer2'",
         &players, true},
        {"type='signal',arg0namespace='org.mpris.MediaPlayer2'", &other, false},
        {"type='method_call'", &players, false},
        {"sender=':1.7',path='/org/mpris/MediaPlayer2'", &props, true},
        {"sender=':1.8'", &props, false},
        {"sender='org.mpris.MediaPlayer2.mpv'", &props, true},  // the bus knows its owner
        {"path_namespace='/org/mpris'", &props, true},
        {"path_namespace='/org/mp'", &props, false},
        {"interface='org.freedesktop.DBus.Properties',arg0='org.mpris.MediaPlayer2.Player'", &props,
         true},
        {"arg0='org.mpris.MediaPlayer2.TrackList'", &props, false},
        {"arg1='x'", &props, false},  // arg 1 is no string
        {"arg2=':1.7'", &players, true},
    };
    for (const Row& row : rows) {
        auto rule = parseMatchRule(row.rule);
        // The rule is dereferenced next, so a failed parse has to end the test here.
        ASSERT_TRUE(rule) << row.rule;
        EXPECT_EQ(rule->matches(*row.message), row.matches) << row.rule;
    }
    // These are a value without quotes, a quote left open, a key the parser does not take and a
    // ';' where a comma belongs.
    for (const char* bad :
         {"type=signal", "type='signal", "eavesdrop='true'", "type='signal';member='X'"}) {
        EXPECT_FALSE(parseMatchRule(bad)) << bad;
    }
}

}  // namespace
