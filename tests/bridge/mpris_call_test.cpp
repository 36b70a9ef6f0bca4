// The calls the bridge sends a player for each command, as a player on a
// private session bus receives them: object, interface, method, arguments,
// and that no answer is asked for.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>

#include "bridge/MprisCall.h"
#include "tests/support/testkit.h"

using namespace tezu::bridge;
using namespace std::chrono_literals;

namespace {

// The probe claims this name and the test sends to it. Both sides must use the same one, or the
// calls never reach the probe and next() runs into its deadline.
constexpr const char* kPlayerName = "org.mpris.MediaPlayer2.probe";

// One method call, copied into plain strings. sd-bus lends the message only for the length of the
// callback, and the checks come after it has returned.
struct Received {
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;
    std::string arguments;  // strings as they are, the variant as "d:VALUE"
    // Starts as true, the value the test rejects, so a record in which it was never filled in
    // cannot pass.
    bool expectsReply = true;
};

// Walks the body's signature one character at a time and reads one argument for each, so it suits
// bodies of plain strings and variants. A "ssv" body with the interface, "Volume" and 0.4 becomes
// "org.mpris.MediaPlayer2.Player Volume d:0.400000". Reading moves the message's own position, so
// a second call on the same message would not start at the first argument.
std::string argumentsOf(sd_bus_message* m) {
    std::string out;
    const char* signature = sd_bus_message_get_signature(m, 1);
    for (const char* type = signature; type && *type; ++type) {
        if (!out.empty()) {
            out += " ";
        }
        if (*type == 's') {
            const char* s = nullptr;
            sd_bus_message_read_basic(m, 's', &s);
            out += s ? s : "(null)";
        } else if (*type == 'v') {
            const char* contents = nullptr;
            char kind = 0;
            double d = 0;
            // Peeking learns what the variant holds without moving on, and the read as a double is
            // tried only once that is known to be "d". std::to_string writes six decimals, which
            // is why the table expects 0.400000.
            if (sd_bus_message_peek_type(m, &kind, &contents) > 0 && contents &&
                std::string(contents) == "d" && sd_bus_message_read(m, "v", "d", &d) >= 0) {
                out += "d:" + std::to_string(d);
            } else {
                // Another content is noted by its type alone, such as "v:s", and skipped whole, so
                // that the argument after it is read from the right place.
                out += std::string("v:") + (contents ? contents : "?");
                sd_bus_message_skip(m, "v");
            }
        }
    }
    return out;
}

// A player's connection that records the first method call it receives.
class ProbePlayer {
public:
    // The filter gets this object's address and, with no slot asked for, stays until the
    // connection goes. The probe must therefore stay where it was built.
    ProbePlayer() {
        EXPECT_GE(sd_bus_open_user(&bus_), 0);
        EXPECT_GE(sd_bus_request_name(bus_, kPlayerName, 0), 0);
        sd_bus_add_filter(bus_, nullptr, &ProbePlayer::onMessage, this);
    }
    ~ProbePlayer() { sd_bus_flush_close_unref(bus_); }

    // The next call that arrives within the deadline, or nothing.
    std::optional<Received> next(std::chrono::milliseconds deadline = 5000ms) {
        // onMessage records only while this is empty. sd_bus_process handles one message at a
        // time, so a further call stays queued for the next next().
        received_.reset();
        auto until = std::chrono::steady_clock::now() + deadline;
        while (!received_ && std::chrono::steady_clock::now() < until) {
            if (sd_bus_process(bus_, nullptr) == 0) {
                // Waits only when there was nothing to process, and for 0.1 s at most, so the
                // deadline is looked at again in time.
                sd_bus_wait(bus_, 100000);
            }
        }
        return received_;
    }

private:
    static int onMessage(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* probe = static_cast<ProbePlayer*>(self);
        // Returning 0 leaves signals and other messages to sd-bus's normal handling.
        if (probe->received_ || !sd_bus_message_is_method_call(m, nullptr, nullptr)) {
            return 0;
        }
        Received r;
        // A D-Bus call may come without an interface, and a std::string must not be built from a
        // null pointer. The getters' results are therefore tested first.
        r.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
        r.interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
        r.member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        r.signature = sd_bus_message_get_signature(m, 1);
        r.arguments = argumentsOf(m);
        r.expectsReply = sd_bus_message_get_expect_reply(m) > 0;
        probe->received_ = r;
        // A positive result claims the call, so sd-bus does not go on to look for an object at
        // that path.
        return 1;
    }

    sd_bus* bus_ = nullptr;
    std::optional<Received> received_;
};

}  // namespace

TEST(MprisCall, EachCommandAsThePlayerReceivesIt) {
    // Declared first, so the private bus is up before either side connects and is taken down after
    // both.
    testkit::SessionBus session;
    ProbePlayer player;
    std::string why;
    auto bridge = tezu::dbus::Connection::openSession(&why);
    ASSERT_TRUE(bridge) << why;

    auto command = [](CommandKind kind, std::string uri = "", double value = 0) {
        BridgeCommand c;
        c.kind = kind;
        c.uri = std::move(uri);
        c.value = value;
        return c;
    };
    const std::string playerInterface = "org.mpris.MediaPlayer2.Player";
    struct Row {
        const char* name;
        BridgeCommand command;
        std::string interface;
        std::string member;
        std::string signature;
        std::string arguments;
    } rows[] = {
        {"open", command(CommandKind::OpenUri, "file:///music/a%20b.wav"), playerInterface,
         "OpenUri", "s", "file:///music/a%20b.wav"},
        {"previous", command(CommandKind::Previous), playerInterface, "Previous", "", ""},
        {"play", command(CommandKind::Play), playerInterface, "Play", "", ""},
        {"pause", command(CommandKind::Pause), playerInterface, "Pause", "", ""},
        {"stop", command(CommandKind::Stop), playerInterface, "Stop", "", ""},
        {"next", command(CommandKind::Next), playerInterface, "Next", "", ""},
        {"quit", command(CommandKind::Quit), "org.mpris.MediaPlayer2", "Quit", "", ""},
        {"volume", command(CommandKind::SetVolume, "", 0.4), "org.freedesktop.DBus.Properties",
         "Set", "ssv", playerInterface + " Volume d:0.400000"},
        {"speed", command(CommandKind::SetRate, "", 1.5), "org.freedesktop.DBus.Properties", "Set",
         "ssv", playerInterface + " Rate d:1.500000"},
    };
    // Each call is taken in before the next is sent, so what arrives belongs to the row being
    // checked.
    for (const Row& row : rows) {
        sendCommand(*bridge, kPlayerName, row.command);
        bridge->flush();
        std::optional<Received> got = player.next();
        ASSERT_TRUE(got) << row.name << ": nothing arrived";
        EXPECT_EQ(got->path, "/org/mpris/MediaPlayer2") << row.name;
        EXPECT_EQ(got->interface, row.interface) << row.name;
        EXPECT_EQ(got->member, row.member) << row.name;
        EXPECT_EQ(got->signature, row.signature) << row.name;
        EXPECT_EQ(got->arguments, row.arguments) << row.name;
        EXPECT_FALSE(got->expectsReply) << row.name << ": the bridge waits for no answer";
    }

    // No command sends nothing: the next call the player sees is the Play after it.
    sendCommand(*bridge, kPlayerName, command(CommandKind::None));
    sendCommand(*bridge, kPlayerName, command(CommandKind::Play));
    bridge->flush();
    std::optional<Received> got = player.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->member, "Play");
    EXPECT_EQ(mprisCallFor(CommandKind::None), nullptr);
}
