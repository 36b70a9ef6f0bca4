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
    BMessage m('pref');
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
    BMessage m('CLAm');
    m.AddMessenger("Msgr", BMessenger::fromAddress("", 99));  // local to the sender
    BMessage inner('in');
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
    BMessage m('SHad');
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
    BMessage one('abcd');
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

    BMessage bad('x');
    const uint8 notAMessenger[3] = {9, 0, 'a'};
    bad.AddData("m", B_MESSENGER_TYPE, notAMessenger, 3);
    auto b = flat(bad);
    EXPECT_EQ(back.Unflatten(b.data(), b.size()), B_BAD_DATA);

    BMessage nested('x');
    const uint8 junk[4] = {'T', 'Z', 'M', '1'};
    nested.AddData("inner", B_MESSAGE_TYPE, junk, 4);
    auto n = flat(nested);
    EXPECT_EQ(back.Unflatten(n.data(), n.size()), B_BAD_DATA);
}

TEST(Message, OversizedInputIsRefusedWithoutReading) {
    std::vector<uint8> big(BMessage::kMaxFlattenedSize + 1, 0);
    BMessage m;
    EXPECT_EQ(m.Unflatten(big.data(), big.size()), B_BAD_VALUE);
}

}  // namespace
