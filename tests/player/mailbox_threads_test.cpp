// The mailbox: its lock and flags, the records it takes in and refuses,
// and what it sends before and after the player's messenger arrives. All
// in one process, with a player peer of the test's own and no bus.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "player/CLAFE_Receiver.h"
#include "tests/player/player_peer.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

// Nothing here may reach a session bus of the machine.
class NoBus : public ::testing::Environment {
public:
    void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); }
};
const auto* noBus = ::testing::AddGlobalTestEnvironment(new NoBus);

// Gives each test a fresh mailbox whose looper thread is already running. Tests post messages to
// it and then drain it, because posting returns before the handler has run.
class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        // Allocated with new because a looper is deleted by its own Quit, so nothing here deletes
        // it.
        mailbox = new CLAFE_Receiver;
        ASSERT_TRUE(mailbox->InitCheck());
        ASSERT_GT(mailbox->Run(), 0);
    }
    void TearDown() override {
        // Quit must be called with the looper locked, and the pointer is dead afterwards.
        ASSERT_TRUE(mailbox->LockLooper());
        mailbox->Quit();
    }
    // Taking the message by value lets callers pass a temporary, while PostMessage gets the
    // address of a named object.
    void post(BMessage m) { ASSERT_EQ(mailbox->PostMessage(&m), B_OK); }
    void connect(const BMessenger& to) {
        BMessage hello(kCLAmpHello);
        hello.AddMessenger("Msgr", to);
        post(hello);
        // Messages are handled in order, so the answer to the drain proves that the hello was
        // processed and a SendMsg that follows finds the link open.
        ASSERT_TRUE(drained(mailbox));
    }
    CLAFE_Receiver* mailbox = nullptr;
};

TEST_F(Mailbox, NameAndQueue) {
    EXPECT_STREQ(mailbox->Name(), "CL-Amp FrontEnd Mailbox");
    EXPECT_EQ(find_thread("CL-Amp FrontEnd Mailbox"), mailbox->Thread());
}

TEST_F(Mailbox, IsNotLockedTellsWhetherTheLockIsHeld) {
    EXPECT_FALSE(mailbox->IsNotLocked()) << "free";
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        ASSERT_TRUE(mailbox->Lock());
        held = true;
        while (!release) {
            snooze(1000);
        }
        mailbox->Unlock();
    });
    ASSERT_TRUE(testkit::waitFor([&] { return held.load(); }));
    EXPECT_TRUE(mailbox->IsNotLocked()) << "held by another thread";
    bigtime_t start = system_time();
    EXPECT_FALSE(mailbox->LockTimed(20000));
    // The lower limit leaves 5 ms for timer slack. Taken as an absolute time, 20000 would normally
    // lie in the past and the call would return at once.
    EXPECT_GE(system_time() - start, 15000) << "a relative time-out";

    // A record that arrives now waits for the lock, and the lock still shows held.
    post(infoMessage(recordBytes("waits", 1000)));
    // Draining is no use here: its message would queue behind the record whose handler is blocked
    // on the lock. A fixed wait has to do.
    snooze(50000);
    EXPECT_FALSE(mailbox->NewInfoAvailable());
    EXPECT_TRUE(mailbox->IsNotLocked());
    release = true;
    holder.join();
    ASSERT_TRUE(drained(mailbox));
    EXPECT_TRUE(mailbox->NewInfoAvailable());
    EXPECT_FALSE(mailbox->IsNotLocked()) << "free again";
}

TEST_F(Mailbox, TheLaterOfTwoRecordsWinsAndGetInfoClearsTheFlagOnce) {
    EXPECT_FALSE(mailbox->NewInfoAvailable());
    post(infoMessage(recordBytes("first", 1000)));
    post(infoMessage(recordBytes("second", 2000)));
    // Both records are handled before the flag is read. They share one slot rather than a queue,
    // so "first" is overwritten unseen.
    ASSERT_TRUE(drained(mailbox));
    ASSERT_TRUE(mailbox->NewInfoAvailable());
    FrontEndInfo info;
    mailbox->GetInfo(&info);
    EXPECT_STREQ(info.title, "second");
    EXPECT_EQ(info.totTime, 2000);
    EXPECT_FALSE(mailbox->NewInfoAvailable());
    FrontEndInfo again;
    mailbox->GetInfo(&again);
    EXPECT_STREQ(again.title, "second") << "the snapshot stays";
    EXPECT_FALSE(mailbox->NewInfoAvailable());
}

TEST_F(Mailbox, RecordsThatAreShortOrOfAnotherTypeAreIgnored) {
    // An accepted record goes in first, and GetInfo clears its flag, so that a refused one can be
    // told by a flag that stays down and a title that stays "kept".
    post(infoMessage(recordBytes("kept", 1000)));
    ASSERT_TRUE(drained(mailbox));
    FrontEndInfo info;
    mailbox->GetInfo(&info);
    struct Row {
        const char* name;
        BMessage message;
    } rows[] = {
        {"115 bytes", infoMessage(recordBytes("short", 5, 115))},
        {"raw data", infoMessage(recordBytes("raw", 5), B_RAW_TYPE)},
        {"no Info", BMessage(kCLAmpInfo)},
        {"empty", infoMessage({})},
    };
    for (Row& r : rows) {
        post(r.message);
        ASSERT_TRUE(drained(mailbox));
        EXPECT_FALSE(mailbox->NewInfoAvailable()) << r.name;
        mailbox->GetInfo(&info);
        EXPECT_STREQ(info.title, "kept") << r.name;
    }
}

TEST_F(Mailbox, ALongRecordIsCutToItsFirst116Bytes) {
    // The 200 bytes are a full record and 84 filler bytes of 0x5A. Reading the last flag one byte
    // too far would give a nonzero value and turn fading on.
    post(infoMessage(recordBytes("long", 4321, 200)));
    ASSERT_TRUE(drained(mailbox));
    ASSERT_TRUE(mailbox->NewInfoAvailable());
    FrontEndInfo info;
    mailbox->GetInfo(&info);
    EXPECT_STREQ(info.title, "long");
    EXPECT_EQ(info.totTime, 4321);
    EXPECT_FALSE(info.fading) << "byte 115 is the record's; the 0x5A after it are not";
}

TEST_F(Mailbox, NothingIsSentBeforeThePlayerHasAnswered) {
    PlayerPeer peer;
    mailbox->SetAutoStart(true);
    // The cast picks the overload that takes a bare code; the other takes a message pointer.
    mailbox->SendMsg(long(kCLAmpPlay));
    BMessage play(kCLAmpPlay);
    mailbox->SendMsg(&play);
    // A hello without "Msgr", or with a "Msgr" that is no messenger, changes nothing.
    post(BMessage(kCLAmpHello));
    BMessage wrong(kCLAmpHello);
    wrong.AddString("Msgr", "not a messenger");
    post(wrong);
    ASSERT_TRUE(drained(mailbox));
    // Neither malformed hello opened the link, so this stop is dropped like the two plays before
    // it.
    mailbox->SendMsg(long(kCLAmpStop));

    connect(peer.messenger());
    BMessage pause(kCLAmpPause);
    pause.AddBool("Fade", true);
    mailbox->SendMsg(&pause);
    ASSERT_TRUE(peer.handler.waitFor(1));
    // The wait above ends at the first arrival. The extra 50 ms lets any of the three earlier
    // commands turn up, had they been kept for later.
    snooze(50000);
    ASSERT_EQ(peer.handler.count(), 1u) << "only what was sent after the answer";
    BMessage got = peer.handler.at(0);
    EXPECT_EQ(got.what, uint32(kCLAmpPause));
    EXPECT_TRUE(got.GetBool("Fade"));
    EXPECT_EQ(got.ReturnAddress(), BMessenger(mailbox)) << "the mailbox is the reply target";
    EXPECT_EQ(pause.what, uint32(kCLAmpPause)) << "the caller keeps its message";
}

TEST_F(Mailbox, AHelloWithoutMsgrLeavesTheLinkAsItWas) {
    PlayerPeer peer;
    connect(peer.messenger());
    post(BMessage(kCLAmpHello));
    // The empty hello has to be handled before the send, or the test would not show that the link
    // outlives it.
    ASSERT_TRUE(drained(mailbox));
    mailbox->SendMsg(long(kCLAmpNext));
    ASSERT_TRUE(peer.handler.waitFor(1));
    EXPECT_EQ(peer.handler.at(0).what, uint32(kCLAmpNext));
}

TEST_F(Mailbox, AnswersComeBackToTheMailbox) {
    PlayerPeer peer;
    FrontEndInfo answer;
    std::strcpy(answer.title, "From the peer");
    answer.bitRate = 192;
    // Set before connecting, since the peer answers on its own thread as soon as a request
    // arrives.
    peer.handler.setAnswer(answer);
    connect(peer.messenger());
    mailbox->SendMsg(long(kCLAmpInfo));
    // Draining would cover just what is already queued, and the reply may not have been sent yet.
    // Polling the flag covers the whole trip to the peer and back.
    ASSERT_TRUE(testkit::waitFor([&] { return mailbox->NewInfoAvailable(); }));
    FrontEndInfo info;
    mailbox->GetInfo(&info);
    EXPECT_STREQ(info.title, "From the peer");
    EXPECT_EQ(info.bitRate, 192);
}

TEST_F(Mailbox, AfterThePlayerQuitsAMessageIsLostUntilANewMessengerArrives) {
    auto first = std::make_unique<PlayerPeer>();
    connect(first->messenger());
    // This ends the peer's looper but keeps the object, so its handler can still be counted at the
    // end.
    first->quit();
    mailbox->SendMsg(
        long(kCLAmpPlay));  // stale: a hello by the signature (no player here), then lost
    PlayerPeer second;
    snooze(50000);
    // Checked before connecting, because the lost command and the next one have the same code and
    // could not be told apart later.
    EXPECT_EQ(second.handler.count(), 0u);
    connect(second.messenger());
    mailbox->SendMsg(long(kCLAmpPlay));
    ASSERT_TRUE(second.handler.waitFor(1));
    EXPECT_EQ(second.handler.at(0).what, uint32(kCLAmpPlay));
    EXPECT_EQ(first->handler.count(), 0u);
}

}  // namespace
