// BMessage fields and the flattened form: a round trip keeps everything,
// and truncated, oversized or inconsistent input is refused cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Entry.h"
#include "platform/Message.h"
#include "platform/View.h"

namespace {

std::vector<uint8> flat(const BMessage& m, const std::string& local = {}) {
    std::vector<uint8> out;
    EXPECT_EQ(m.Flatten(&out, local), B_OK);
    return out;
}

BMessage sample() {
    BMessage m(fourcc("pref"));
    m.AddString("line1", "hello");
    m.AddString("line1", "again");
    m.AddBool("Fade", true);
    m.AddInt16("Slider", -7);
    m.AddInt32("count", 123456);
    m.AddInt64("big", int64(1) << 40);
    const char info[116] = "a record";
    m.AddData("Info", B_STRING_TYPE, info, sizeof info);
    m.AddPoint("where", BPoint(3, 4));
    m.AddRect("frame", BRect(1, 2, 3, 4));
    entry_ref ref("/tmp/x.so");
    m.AddRef("ref", &ref);
    return m;
}

TEST(Message, FieldsKeepTypesOrderAndItems) {
    BMessage m = sample();
    EXPECT_EQ(m.CountNames(), 9);
    EXPECT_STREQ(m.FieldName(0), "line1");
    std::string s;
    ASSERT_EQ(m.FindString("line1", 1, &s), B_OK);
    EXPECT_EQ(s, "again");
    int16 v;
    ASSERT_EQ(m.FindInt16("Slider", &v), B_OK);
    EXPECT_EQ(v, -7);
    int32 wrong;
    EXPECT_EQ(m.FindInt32("Slider", &wrong), B_BAD_TYPE);
    EXPECT_EQ(m.FindInt32("missing", &wrong), B_NAME_NOT_FOUND);
    EXPECT_EQ(m.AddInt32("line1", 1), B_BAD_TYPE) << "one type per name";
    const char* str;
    EXPECT_EQ(m.FindString("Info", &str), B_OK) << "data with a NUL inside reads as a string";
    BMessage raw;
    const char noNul[3] = {'a', 'b', 'c'};
    raw.AddData("t", B_STRING_TYPE, noNul, 3);
    EXPECT_EQ(raw.FindString("t", &str), B_BAD_DATA) << "a string without its NUL is refused";
}

TEST(Message, RoundTripKeepsEverything) {
    BMessage m = sample();
    m.setReturnAddress(BMessenger::fromAddress(":1.7", 42), true);
    auto bytes = flat(m);
    BMessage back;
    ASSERT_EQ(back.Unflatten(bytes.data(), bytes.size()), B_OK);
    EXPECT_EQ(back.what, m.what);
    EXPECT_EQ(flat(back), bytes);
    EXPECT_TRUE(back.IsSourceWaiting());
    EXPECT_EQ(back.ReturnAddress().busName(), ":1.7");
    EXPECT_EQ(back.ReturnAddress().token(), 42u);
    entry_ref ref;
    ASSERT_EQ(back.FindRef("ref", &ref), B_OK);
    EXPECT_EQ(ref.path, "/tmp/x.so");
}

TEST(Message, MessengersNameTheSameHandlerInAnotherProcess) {
    BMessage m(fourcc("CLAm"));
    m.AddMessenger("Msgr", BMessenger::fromAddress("", 99));  // local to the sender
    BMessage inner(fourcc("innr"));
    inner.AddMessenger("m", BMessenger::fromAddress("", 5));
    m.AddMessage("inner", inner);
    auto bytes = flat(m, ":1.20");

    BMessage there;  // in another process
    ASSERT_EQ(there.Unflatten(bytes.data(), bytes.size(), ":1.33"), B_OK);
    BMessenger msgr;
    ASSERT_EQ(there.FindMessenger("Msgr", &msgr), B_OK);
    EXPECT_EQ(msgr.busName(), ":1.20");
    EXPECT_EQ(msgr.token(), 99u);
    BMessage innerThere;
    ASSERT_EQ(there.FindMessage("inner", &innerThere), B_OK);
    ASSERT_EQ(innerThere.FindMessenger("m", &msgr), B_OK);
    EXPECT_EQ(msgr.busName(), ":1.20");

    // Back home, the messenger is local again.
    auto again = flat(there, ":1.33");
    BMessage home;
    ASSERT_EQ(home.Unflatten(again.data(), again.size(), ":1.20"), B_OK);
    ASSERT_EQ(home.FindMessenger("Msgr", &msgr), B_OK);
    EXPECT_TRUE(msgr.busName().empty());
    EXPECT_EQ(msgr.token(), 99u);
}

TEST(Message, PointersStayInTheProcess) {
    BMessage m(fourcc("SHad"));
    int x = 0;
    m.AddPointer("view", &x);
    m.AddInt32("id", 1);
    auto bytes = flat(m);
    BMessage back;
    ASSERT_EQ(back.Unflatten(bytes.data(), bytes.size()), B_OK);
    EXPECT_FALSE(back.HasField("view"));
    EXPECT_TRUE(back.HasField("id"));
}

// Patches bytes of a valid flattened message.
std::vector<uint8> patched(std::vector<uint8> bytes, size_t at, std::vector<uint8> with) {
    std::memcpy(bytes.data() + at, with.data(), with.size());
    return bytes;
}

TEST(Message, MalformedInputIsRefused) {
    BMessage one(fourcc("abcd"));
    one.AddInt32("n", 5);
    const auto good = flat(one);
    // Layout: magic(4) what(4) flags(1) count(4) | namelen(1) "n" type(4) items(4) len(4) value(4)
    ASSERT_EQ(good.size(), 31u);

    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        status_t expected;
    };
    std::vector<Case> cases = {
        {"empty", {}, B_NOT_A_MESSAGE},
        {"bad magic", patched(good, 0, {'X'}), B_NOT_A_MESSAGE},
        {"cut in the header", std::vector<uint8>(good.begin(), good.begin() + 7), B_BAD_DATA},
        {"cut in a field", std::vector<uint8>(good.begin(), good.end() - 1), B_BAD_DATA},
        {"trailing bytes", [&] { auto b = good; b.push_back(0); return b; }(), B_BAD_DATA},
        {"unknown flags", patched(good, 8, {0x80}), B_BAD_DATA},
        {"waiting without return address", patched(good, 8, {2}), B_BAD_DATA},
        {"field count too large", patched(good, 9, {0xFF, 0xFF, 0xFF, 0x7F}), B_BAD_DATA},
        {"empty name", patched(good, 13, {0}), B_BAD_DATA},
        {"zero items", patched(good, 19, {0, 0, 0, 0}), B_BAD_DATA},
        {"item count past the end", patched(good, 19, {0xFF, 0xFF, 0xFF, 0xFF}), B_BAD_DATA},
        {"item length past the end", patched(good, 23, {0xFF, 0xFF, 0xFF, 0xFF}), B_BAD_DATA},
        {"int32 of 3 bytes", patched(good, 23, {3, 0, 0, 0}), B_BAD_DATA},
        {"pointer type from outside", patched(good, 15, {'R', 'T', 'N', 'P'}), B_BAD_DATA},
    };
    for (auto& c : cases) {
        BMessage m(7);
        m.AddInt32("keep", 1);
        EXPECT_EQ(m.Unflatten(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
        EXPECT_EQ(m.what, 7u) << c.name << ": a refused input leaves the message as it was";
        EXPECT_TRUE(m.HasField("keep")) << c.name;
    }
}

TEST(Message, DuplicateNamesAndBadMessengersAreRefused) {
    BMessage a('x');
    a.AddInt32("n", 1);
    a.AddInt32("m", 2);
    auto bytes = flat(a);
    // Rename the second field to the first one's name.
    auto second = std::find(bytes.begin() + 14, bytes.end(), uint8('m'));
    ASSERT_NE(second, bytes.end());
    *second = 'n';
    BMessage back;
    EXPECT_EQ(back.Unflatten(bytes.data(), bytes.size()), B_BAD_DATA);

    // A messenger item whose name length points past its end, and a
    // message item cut after its magic: same-sized patches of good items.
    BMessage bad('x');
    bad.AddMessenger("m", BMessenger::fromAddress("a", 1));
    auto b = flat(bad);
    auto item = b.end() - 11;  // u16 length, "a", u64 token
    ASSERT_EQ(*item, 1);
    *item = 9;
    EXPECT_EQ(back.Unflatten(b.data(), b.size()), B_BAD_DATA);

    BMessage nested('x');
    nested.AddMessage("inner", BMessage(fourcc("innr")));
    auto n = flat(nested);
    n[n.size() - 13] = 'X';  // the inner message's magic
    EXPECT_EQ(back.Unflatten(n.data(), n.size()), B_BAD_DATA);
}

// What Unflatten would refuse never leaves Flatten: raw bytes given as a
// messenger or a message, and messages nested deeper than the reader takes.
TEST(Message, FlattenRefusesWhatCouldNotComeBack) {
    std::vector<uint8> out;
    BMessage bad('x');
    const uint8 notAMessenger[3] = {9, 0, 'a'};
    bad.AddData("m", B_MESSENGER_TYPE, notAMessenger, 3);
    EXPECT_EQ(bad.Flatten(&out), B_BAD_DATA);

    BMessage junk('x');
    const uint8 magicOnly[4] = {'T', 'Z', 'M', '1'};
    junk.AddData("inner", B_MESSAGE_TYPE, magicOnly, 4);
    EXPECT_EQ(junk.Flatten(&out), B_BAD_DATA);

    BMessage longName('x');
    longName.AddMessenger("m", BMessenger::fromAddress(std::string(256, 'n'), 1));
    EXPECT_EQ(longName.Flatten(&out), B_BAD_DATA);

    // Nine levels flatten and come back; ten do not flatten, so AddMessage
    // cannot make eleven.
    std::vector<BMessage> nests = {BMessage('d')};
    while (nests.size() < 20) {
        BMessage outer('d');
        if (outer.AddMessage("in", nests.back()) != B_OK) {
            break;
        }
        nests.push_back(outer);
    }
    ASSERT_EQ(nests.size(), 10u);
    EXPECT_EQ(nests[9].Flatten(&out), B_BAD_DATA);
    auto bytes = flat(nests[8]);
    BMessage back;
    EXPECT_EQ(back.Unflatten(bytes.data(), bytes.size()), B_OK);
}

// Every message that flattens comes back equal: same what, same fields,
// same return address and waiting flag. The fuzz target's crash input is
// the first row: an address whose token is the "no token" value.
TEST(Message, EveryMessageThatFlattensComesBackEqual) {
    struct Case {
        const char* name;
        BMessenger returnAddress;
        bool waiting;
        bool expectReturn;
    };
    const Case cases[] = {
        {"waiting on an address without a token", BMessenger::fromAddress(":0.03", BMessenger::kNoToken),
         true, false},
        {"waiting on no address at all", BMessenger(), true, false},
        {"an address that nobody waits on", BMessenger::fromAddress(":1.7", 3), false, true},
        {"a waiting sender", BMessenger::fromAddress(":1.7", 3), true, true},
        {"a local address", BMessenger::fromAddress("", 12), true, true},
    };
    for (const Case& c : cases) {
        BMessage m = sample();
        BMessage inner(fourcc("innr"));
        inner.setReturnAddress(c.returnAddress, c.waiting);
        m.AddMessage("inner", inner);
        m.setReturnAddress(c.returnAddress, c.waiting);
        EXPECT_EQ(m.ReturnAddress().token() != BMessenger::kNoToken, c.expectReturn) << c.name;
        std::vector<uint8> bytes;
        ASSERT_EQ(m.Flatten(&bytes, ":1.5"), B_OK) << c.name;
        BMessage back;
        ASSERT_EQ(back.Unflatten(bytes.data(), bytes.size(), ":1.5"), B_OK) << c.name;
        EXPECT_EQ(back.what, m.what) << c.name;
        EXPECT_EQ(back.ReturnAddress(), m.ReturnAddress()) << c.name;
        EXPECT_EQ(back.IsSourceWaiting(), m.IsSourceWaiting()) << c.name;
        EXPECT_EQ(flat(back), flat(m)) << c.name;
    }

    // The input that aborted the fuzz target: refused, as nothing writes it.
    const std::vector<uint8> crash = {
        0x54, 0x5a, 0x4d, 0x31, 0x6d, 0x41, 0x25, 0xff, 0x03, 0x16, 0x00, 0x00, 0x00, 0x3a, 0x30,
        0x2e, 0x30, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4e, 0x33, 0x33, 0x33, 0x01,
        0x33, 0xb3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};
    BMessage m;
    EXPECT_EQ(m.Unflatten(crash.data(), crash.size(), ":1.5"), B_BAD_DATA);
    // With a real token the same bytes are a good message that comes back equal.
    std::vector<uint8> withToken = patched(crash, 33, {7});
    ASSERT_EQ(m.Unflatten(withToken.data(), withToken.size(), ":1.5"), B_OK);
    EXPECT_TRUE(m.IsSourceWaiting());
    std::vector<uint8> again;
    ASSERT_EQ(m.Flatten(&again, ":1.5"), B_OK);
    EXPECT_EQ(again, withToken);
}

TEST(Message, OversizedInputIsRefusedWithoutReading) {
    std::vector<uint8> big(BMessage::kMaxFlattenedSize + 1, 0);
    BMessage m;
    EXPECT_EQ(m.Unflatten(big.data(), big.size()), B_BAD_VALUE);
}

}  // namespace
