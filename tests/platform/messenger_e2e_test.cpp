// Messages between processes over a private session bus: by signature, to
// a handler named by a messenger that came from another process, replies
// back across the border, and what happens when the peer goes away.
#include <gtest/gtest.h>
#include <signal.h>

#include <systemd/sd-bus.h>

#include "platform/Application.h"
#include "platform/Bus.h"
#include "platform/Message.h"
#include "platform/Roster.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kPeer = "application/x-vnd.Tezu-TestPeer";

// The peer program is looked up in the "tests" directory beside the directory of the built
// binaries.
std::string peerPath() { return (testkit::binDir().parent_path() / "tests" / "tezu-kit-peer").string(); }

class MessengerAcrossProcesses : public ::testing::Test {
protected:
    // One bus serves every test of the fixture, while each test starts its own peer. A peer left
    // running would still own its name in the next test, and BySignatureWithReply begins by
    // expecting nobody there.
    static void SetUpTestSuite() { bus_ = new testkit::SessionBus(); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    // Returns once the peer has printed "ready", so callers can address it by signature straight
    // away. A time-out records a failure but still returns the process, as an ASSERT cannot be
    // used in a function that returns a value.
    testkit::Process startPeer() {
        testkit::Process p({peerPath(), kPeer});
        EXPECT_TRUE(testkit::waitFor([&] { return p.out().find("ready") != std::string::npos; }, 10000ms))
            << p.err();
        return p;
    }
    static testkit::SessionBus* bus_;
};
testkit::SessionBus* MessengerAcrossProcesses::bus_ = nullptr;

TEST(BusName, SignaturesMapToValidBusNames) {
    // Letters become lower case and other characters become "_" and two hex digits: "/" is _2F,
    // "-" is _2D, "." is _2E. A leading digit is escaped too ("9" is _39), since a part of a
    // well-known bus name may not begin with one.
    struct Row {
        const char* signature;
        const char* name;
    } rows[] = {
        {"application/x-vnd.Tezu", "org.tezu.app.application_2Fx_2Dvnd_2Etezu"},
        {"application/x-vnd.Be-TSKB", "org.tezu.app.application_2Fx_2Dvnd_2Ebe_2Dtskb"},
        {"application/x-vnd.Dunmir-CLAmp", "org.tezu.app.application_2Fx_2Dvnd_2Edunmir_2Dclamp"},
        {"9lives", "org.tezu.app._39lives"},
        {"", ""},
    };
    for (auto& r : rows) {
        std::string got = tezu::kit::busNameForSignature(r.signature);
        EXPECT_EQ(got, r.name) << r.signature;
        // An empty result means that there is no usable name, so it is not put to the validity
        // check.
        if (!got.empty()) {
            EXPECT_TRUE(sd_bus_service_name_is_valid(got.c_str())) << got;
        }
    }
    EXPECT_EQ(tezu::kit::busNameForSignature("application/X-VND.TEZU"),
              tezu::kit::busNameForSignature("application/x-vnd.Tezu"))
        << "signatures compare without case";
    // Each "-" turns into three characters, so 100 of them make 300, over the 255 that D-Bus
    // allows for a name.
    EXPECT_EQ(tezu::kit::busNameForSignature(std::string(100, '-')), "") << "too long for a bus name";
}

TEST_F(MessengerAcrossProcesses, BySignatureWithReply) {
    BRoster roster;
    EXPECT_FALSE(roster.IsRunning(kPeer));
    EXPECT_FALSE(BMessenger(kPeer).IsValid());
    auto peer = startPeer();
    EXPECT_TRUE(roster.IsRunning(kPeer));
    BMessenger to(kPeer);
    ASSERT_TRUE(to.IsValid());
    BMessage ping(fourcc("ping")), reply;
    ping.AddInt32("n", 1);
    ASSERT_EQ(to.SendMessage(&ping, &reply, 2000000, 2000000), B_OK);
    EXPECT_EQ(reply.what, fourcc("pong"));
    EXPECT_EQ(reply.GetInt32("n"), 2);
    // "who" tells which of the peer's receivers answered: "app" when addressed by signature,
    // "handler" when addressed through the messenger of the next test.
    EXPECT_STREQ(reply.GetString("who"), "app");
    to.SendMessage(fourcc("quit"));
    // The process must have ended before the checks below, or its name could still be on the bus
    // and the messenger still valid.
    ASSERT_TRUE(peer.wait(5000ms).has_value());
    EXPECT_FALSE(to.IsValid()) << "a messenger to a program that ended is stale";
    EXPECT_EQ(to.SendMessage(&ping, &reply, 500000, 500000), B_BAD_PORT_ID);
}

TEST_F(MessengerAcrossProcesses, AMessengerFromThePeerReachesItsHandler) {
    auto peer = startPeer();
    BMessage ask(fourcc("msgr")), reply;
    ASSERT_EQ(BMessenger(kPeer).SendMessage(&ask, &reply, 2000000, 2000000), B_OK);
    BMessenger handler;
    ASSERT_EQ(reply.FindMessenger("Msgr", &handler), B_OK);
    EXPECT_FALSE(handler.IsTargetLocal());
    ASSERT_TRUE(handler.IsValid());
    BMessage ping(fourcc("ping")), answer;
    ping.AddInt32("n", 10);
    ASSERT_EQ(handler.SendMessage(&ping, &answer, 2000000, 2000000), B_OK);
    EXPECT_EQ(answer.GetInt32("n"), 11);
    EXPECT_STREQ(answer.GetString("who"), "handler");
}

TEST_F(MessengerAcrossProcesses, RepliesFindTheirWayBackToALocalHandler) {
    // Our own application and a handler the peer is told about: the peer
    // sends to it with its own handler as the reply target.
    BApplication app("application/x-vnd.Tezu-TestSelf");
    ASSERT_EQ(app.InitCheck(), B_OK);
    class Catcher : public BLooper {
    public:
        void MessageReceived(BMessage* m) override {
            if (m->what == fourcc("ping")) {
                n = m->GetInt32("n");
                BMessage pong(fourcc("pong"));
                pong.AddInt32("n", n * 2);
                m->SendReply(&pong);  // goes back to the peer's handler
            }
        }
        std::atomic<int32> n{0};
    };
    auto* catcher = new Catcher();
    catcher->Run();
    auto peer = startPeer();
    BMessage forward(fourcc("fwrd")), reply;
    // A local messenger carries no bus name; flattening for the trip fills in this process's own,
    // which lets the peer send to catcher.
    forward.AddMessenger("to", BMessenger(catcher));
    forward.AddInt32("n", 21);
    ASSERT_EQ(BMessenger(kPeer).SendMessage(&forward, &reply, 2000000, 2000000), B_OK);
    // The default of -1 keeps a missing "status" field from passing as B_OK.
    EXPECT_EQ(reply.GetInt32("status", -1), B_OK);
    // The peer sends "ping" with 21 to catcher, catcher replies with 42, and the peer's handler
    // prints it. None of this is tied to the reply to "fwrd", so both ends are polled.
    EXPECT_TRUE(testkit::waitFor([&] { return catcher->n == 21; }));
    EXPECT_TRUE(testkit::waitFor([&] { return peer.out().find("handler got pong 42") != std::string::npos; }))
        << peer.out();
    catcher->Lock();
    catcher->Quit();
}

// A peer that stops answering (a hung player) holds a sender no longer
// than the sender's time-out, not the bus's own five seconds.
TEST_F(MessengerAcrossProcesses, AStoppedPeerHoldsASenderNoLongerThanItsTimeout) {
    auto peer = startPeer();
    // The messenger is made while the peer still runs, so only the send itself meets a stopped
    // process.
    BMessenger to(kPeer);
    ASSERT_TRUE(to.IsValid());
    ::kill(peer.pid(), SIGSTOP);
    BMessage ping(fourcc("ping"));
    auto start = std::chrono::steady_clock::now();
    // The cast picks the overload with a reply handler over the one with a reply message. The last
    // argument is the delivery time-out, 100 ms.
    status_t s = to.SendMessage(&ping, static_cast<BHandler*>(nullptr), 100000);
    auto took = std::chrono::steady_clock::now() - start;
    ::kill(peer.pid(), SIGCONT);
    EXPECT_EQ(s, B_TIMED_OUT);
    // 2 s lies well above the 100 ms asked for and well below the bus's 5 s, so a slow machine
    // passes but falling back to the bus's limit does not.
    EXPECT_LT(took, 2000ms) << "the bus's own limit is 5 s";
    BMessage reply;
    EXPECT_EQ(to.SendMessage(&ping, &reply, 2000000, 2000000), B_OK) << "it answers again";
    to.SendMessage(fourcc("quit"));
    EXPECT_TRUE(peer.wait(5000ms).has_value());
}

TEST_F(MessengerAcrossProcesses, MalformedBusCallsAreRefusedAndThePeerLivesOn) {
    auto peer = startPeer();
    std::string name = tezu::kit::busNameForSignature(kPeer);
    // Calls the peer through busctl instead of BMessenger, so that bytes which Flatten would never
    // produce can reach it. The environment points --user at the private bus.
    auto call = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"busctl", "--user", "call", name, tezu::kit::kKitObjectPath,
                                         tezu::kit::kKitInterface};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}});
    };
    // In "tay" the first argument is the handler's token and the second the byte array, given as
    // its length and then each byte in decimal. The truncated case starts with the right magic, 84
    // 90 77 49 ("TZM1"), and stops two bytes into the message code.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"garbage bytes", {"Deliver", "tay", "0", "3", "1", "2", "3"}, "malformed message"},
        {"no bytes", {"Deliver", "tay", "0", "0"}, "malformed message"},
        {"truncated message", {"Deliver", "tay", "0", "6", "84", "90", "77", "49", "1", "0"}, "malformed message"},
        {"wrong signature", {"Deliver", "s", "hello"}, "Invalid arguments"},
        {"unknown method", {"Explode", ""}, "Unknown method"},
    };
    for (auto& c : cases) {
        auto r = call(c.args);
        EXPECT_NE(r.code, 0) << c.name;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    }
    // A well-formed message to a handler that does not exist.
    BMessage m(fourcc("ping"));
    // The bytes are valid this time, so the token 999999 is the only thing left to refuse.
    std::vector<uint8> flat;
    m.Flatten(&flat);
    std::vector<std::string> args = {"Deliver", "tay", "999999", std::to_string(flat.size())};
    for (uint8 b : flat) {
        args.push_back(std::to_string(b));
    }
    auto r = call(args);
    EXPECT_NE(r.err.find("no such handler"), std::string::npos) << r.err;
    BMessage ping(fourcc("ping")), reply;
    EXPECT_EQ(BMessenger(kPeer).SendMessage(&ping, &reply, 2000000, 2000000), B_OK) << "the peer still answers";
    EXPECT_TRUE(peer.running());
}

}  // namespace
