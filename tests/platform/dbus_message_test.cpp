// The D-Bus wire format: signatures and names as the protocol defines
// them, bodies byte for byte, and the parser of what comes off the socket,
// which takes every message apart and rejects the malformed ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DBusMessage.h"
#include "tests/support/testkit.h"

using namespace tezu::dbus;
using testkit::Bytes;

namespace {

// Takes ints so that numbers and character literals can share one list. The cast keeps the low 8
// bits, so a value outside 0 to 255 would be cut without notice.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(uint8_t(v));
    }
    return out;
}

// validSignature accepts a run of complete types, even an empty run, while validSingleType wants
// exactly one; "sv" passes the first and fails the second. The limits are tried on both sides. 33
// arrays and a "y" make only 34 bytes, far below the 255 allowed, so it is the nesting depth that
// refuses them.
TEST(DBusSignature, CompleteTypesAsTheProtocolHasThem) {
    struct Row {
        const char* name;
        std::string signature;
        bool valid;
        bool single;
    } rows[] = {
        {"nothing", "", true, false},
        {"one byte", "y", true, true},
        {"every basic type", "ybnqiuxtdsogh", true, false},
        {"array of strings", "as", true, true},
        {"property map", "a{sv}", true, true},
        {"icon pixmaps", "a(iiay)", true, true},
        {"menu layout", "(ia{sv}av)", true, true},
        {"two values", "sv", true, false},
        {"array without element", "a", false, false},
        {"open struct", "(ii", false, false},
        {"empty struct", "()", false, false},
        {"dict entry outside an array", "{sv}", false, false},
        {"container as a key", "a{vs}", false, false},
        {"dict entry with one type", "a{s}", false, false},
        {"dict entry with three types", "a{sss}", false, false},
        {"unknown code", "z", false, false},
        {"closing alone", ")", false, false},
        {"32 arrays", std::string(32, 'a') + "y", true, true},
        {"33 arrays", std::string(33, 'a') + "y", false, false},
        {"32 structs", std::string(32, '(') + "y" + std::string(32, ')'), true, true},
        {"33 structs", std::string(33, '(') + "y" + std::string(33, ')'), false, false},
        {"255 bytes", std::string(255, 'y'), true, false},
        {"256 bytes", std::string(256, 'y'), false, false},
    };
    // Both checks run on the same text, so a row also shows where the two differ. The name is
    // printed because a string of 256 letters would tell little.
    for (const Row& row : rows) {
        EXPECT_EQ(validSignature(row.signature), row.valid) << row.name;
        EXPECT_EQ(validSingleType(row.signature), row.single) << row.name;
    }
}

TEST(DBusSignature, SplitIntoItsCompleteTypes) {
    // A split may come only where no bracket is open and no array waits for its element: the "s"
    // and "v" inside a{sv} stay with it, and the last "a" takes the "s" after it.
    EXPECT_EQ(completeTypes("sa{sv}as"), (std::vector<std::string>{"s", "a{sv}", "as"}));
    EXPECT_EQ(completeTypes("u(ia{sv}av)"), (std::vector<std::string>{"u", "(ia{sv}av)"}));
    EXPECT_TRUE(completeTypes("").empty());
    // A broken signature gives the same empty list as an empty one, so a caller that must tell
    // them apart has to ask validSignature too.
    EXPECT_TRUE(completeTypes("a").empty());
}

// One text goes through four checks because the rules overlap without being equal. A hyphen passes
// only in a bus name, so "org.te-zu" is no interface. An interface needs a dot and a member may
// have none, so "org" is only a member. An element may start with a digit after a leading colon,
// as in ":1.42", but not in "org.1tezu".
TEST(DBusNames, PathsInterfacesMembersAndBusNames) {
    struct Row {
        const char* text;
        bool path, interface, member, bus;
    } rows[] = {
        {"/", true, false, false, false},
        {"/org/tezu/Kit", true, false, false, false},
        {"/org/", false, false, false, false},
        {"//org", false, false, false, false},
        {"/org/te-zu", false, false, false, false},
        {"org.tezu.Kit1", false, true, false, true},
        {"org.mpris.MediaPlayer2.mpv", false, true, false, true},
        {"org", false, false, true, false},
        {"Deliver", false, false, true, false},
        {"1Deliver", false, false, false, false},
        {"org.1tezu", false, false, false, false},
        {"org.te-zu", false, false, false, true},
        {":1.42", false, false, false, true},
        {":1", false, false, false, false},
        {"org..tezu", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(validObjectPath(row.text), row.path) << row.text;
        EXPECT_EQ(validInterfaceName(row.text), row.interface) << row.text;
        EXPECT_EQ(validMemberName(row.text), row.member) << row.text;
        EXPECT_EQ(validBusName(row.text), row.bus) << row.text;
    }
}

// The order of the calls sets the padding, so moving one shifts the offsets after it. The string
// at 40 takes 4 bytes of length, 2 of text and a NUL, ending at 47, and one zero brings the path
// to 48. The path ends at 55 and the signature follows at once, since its length is a single byte
// and needs no alignment.
TEST(DBusWriter, EachTypeByteForByteWithItsAlignment) {
    Writer w;
    w.byte(0xAB);
    w.boolean(true);   // pads to 4
    w.int16(-2);       // at 8
    w.uint16(0x1234);  // at 10
    w.int32(-1);       // at 12
    w.int64(1);        // pads to 16
    // Eight different bytes, so a swapped or misplaced one shows in the comparison.
    w.uint64(0x0102030405060708ull);
    w.dbl(1.0);
    w.string("ab");      // at 40
    w.objectPath("/a");  // at 48
    w.signature("as");   // at 55
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.signatureSoFar(), "ybnqixtdsog");
    Bytes expected = bytesOf({0xAB, 0,    0,    0,    1,    0,    0,    0,     // y, pad, b
                              0xFE, 0xFF, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF,  // n q i
                              1,    0,    0,    0,    0,    0,    0,    0,     // x
                              8,    7,    6,    5,    4,    3,    2,    1,     // t
                              0,    0,    0,    0,    0,    0,    0xF0, 0x3F,  // d
                              2,    0,    0,    0,    'a',  'b',  0,    0,     // s, pad
                              2,    0,    0,    0,    '/',  'a',  0,           // o
                              2,    'a',  's',  0});                           // g
    EXPECT_EQ(testkit::hex(w.data()), testkit::hex(expected));
}

TEST(DBusWriter, ContainersByteForByte) {
    // a{sv} with one entry "k" -> variant u 7, then an empty array of int64,
    // whose padding to its element's alignment comes even without elements.
    Writer w;
    // The array's length counts from its first element, not from the padding before it. The entry
    // starts at 8: the key fills 8 to 13, the variant's signature 14 to 16, padding 17 to 19 and
    // the number 20 to 23. That makes 24 - 8 = 16. The ends must come in the reverse order of the
    // begins.
    w.beginArray("{sv}");
    w.beginDictEntry();
    w.string("k");
    w.beginVariant("u");
    w.uint32(7);
    w.endVariant();
    w.endDictEntry();
    w.endArray();
    // The length sits at 24 to 27 and an int64 would have to start at 32, so four zero bytes
    // follow although the length is 0.
    w.beginArray("x");
    w.endArray();
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.signatureSoFar(), "a{sv}ax");
    Bytes expected = bytesOf({16, 0,   0, 0, 0,   0, 0, 0,    // length 16, pad to 8
                              1,  0,   0, 0, 'k', 0,          // "k"
                              1,  'u', 0, 0, 0,   0,          // variant "u", pad to 4
                              7,  0,   0, 0,                  // 7
                              0,  0,   0, 0, 0,   0, 0, 0});  // length 0, pad to 8
    EXPECT_EQ(testkit::hex(w.data()), testkit::hex(expected));
}

// A writer does not throw or stop at a bad call; it remembers the failure, and ok() and setBody
// report it at the end. In the UTF-8 rows, 0x28 is no continuation byte, C0 AF spells "/" in two
// bytes instead of one, and ED A0 80 would be U+D800. The string with NUL is built with its
// length, or it would end at the "a".
TEST(DBusWriter, RefusesWhatIsNoValidBody) {
    struct Row {
        const char* name;
        void (*write)(Writer&);
    } rows[] = {
        {"an element of another type",
         [](Writer& w) {
             w.beginArray("s");
             w.uint32(1);
             w.endArray();
         }},
        {"a string holding NUL", [](Writer& w) { w.string(std::string("a\0b", 3)); }},
        {"a string that is not UTF-8", [](Writer& w) { w.string("\xC3\x28"); }},
        {"an overlong UTF-8 form", [](Writer& w) { w.string("\xC0\xAF"); }},
        {"a surrogate", [](Writer& w) { w.string("\xED\xA0\x80"); }},
        {"an invalid path", [](Writer& w) { w.objectPath("org/tezu"); }},
        {"an invalid signature", [](Writer& w) { w.signature("a"); }},
        {"an array left open", [](Writer& w) { w.beginArray("y"); }},
        {"an end without a begin", [](Writer& w) { w.endStruct(); }},
        {"a variant with other contents",
         [](Writer& w) {
             w.beginVariant("s");
             w.uint32(1);
             w.endVariant();
         }},
        {"a dict entry outside an array",
         [](Writer& w) {
             // Key and value are fine in themselves; only the place is wrong, as a dict entry may
             // stand only as an array's element.
             w.beginDictEntry();
             w.string("k");
             w.uint32(1);
             w.endDictEntry();
         }},
        {"an empty struct",
         [](Writer& w) {
             w.beginStruct();
             w.endStruct();
         }},
    };
    for (const Row& row : rows) {
        // A fresh writer for each row, since a failure would carry over into the next.
        Writer w;
        row.write(w);
        // Asked after the last call on purpose: the array left open has had no bad call, and only
        // the missing end makes it fail.
        EXPECT_FALSE(w.ok()) << row.name;
        Message m;
        // The second barrier: a caller that forgets ok() still cannot put a broken body into a
        // message.
        EXPECT_FALSE(m.setBody(w)) << row.name;
    }
}

TEST(DBusReader, ReadsBackWhatWasWritten) {
    Writer w;
    w.string("title");
    w.beginArray("{sv}");
    // The middle entry holds a list and the outer two a number, so the reading side must go by
    // each variant's own type. The numbers are -5 * 0 = 0 and -5 * 2 = -10.
    for (int i = 0; i < 3; ++i) {
        w.beginDictEntry();
        w.string("key" + std::to_string(i));
        if (i == 1) {
            w.beginVariant("as");
            w.beginArray("s");
            w.string("a");
            w.string("b");
            w.endArray();
        } else {
            w.beginVariant("x");
            w.int64(-5 * i);
        }
        w.endVariant();
        w.endDictEntry();
    }
    w.endArray();
    const uint8 pixels[] = {1, 2, 3};
    w.bytes(pixels, sizeof pixels);
    w.boolean(false);
    Message m;
    ASSERT_TRUE(m.setBody(w));
    EXPECT_EQ(m.signature, "sa{sv}ayb");

    Reader r = m.reader();
    std::string title;
    ASSERT_TRUE(r.string(title));
    EXPECT_EQ(title, "title");
    // peekType gives the element type along with the "a" and moves nothing, so enterArray still
    // finds the array.
    ASSERT_EQ(r.peekType(), "a{sv}");
    ASSERT_TRUE(r.enterArray());
    std::vector<std::string> seen;
    // Inside a container atEnd means the end of that container: it turns true after the third
    // entry, though the bytes and the boolean still follow in the body.
    while (!r.atEnd()) {
        std::string_view key, type;
        ASSERT_TRUE(r.enterDictEntry());
        ASSERT_TRUE(r.string(key));
        ASSERT_TRUE(r.enterVariant(&type));
        if (type == "as") {
            std::vector<std::string> list;
            // Reads the whole array in one call, so it needs no enterArray and no exit of its own.
            ASSERT_TRUE(r.strings(list));
            seen.push_back(std::string(key) + "=" + list[0] + list[1]);
        } else {
            int64_t v = 0;
            ASSERT_TRUE(r.int64(v));
            seen.push_back(std::string(key) + "=" + std::to_string(v));
        }
        // Two exits, innermost first: the variant, then the dict entry. With one missing, the loop
        // would test atEnd on the entry instead of the array.
        ASSERT_TRUE(r.exit());
        ASSERT_TRUE(r.exit());
    }
    ASSERT_TRUE(r.exit());
    EXPECT_EQ(seen, (std::vector<std::string>{"key0=0", "key1=ab", "key2=-10"}));
    const uint8* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(r.bytes(data, size));
    EXPECT_EQ(Bytes(data, data + size), Bytes({1, 2, 3}));
    // Starts as true so that the false read from the body is seen to arrive.
    bool flag = true;
    ASSERT_TRUE(r.boolean(flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.ok());
}

TEST(DBusReader, AWrongReadFailsAndEveryReadAfterIt) {
    Writer w;
    w.string("s");
    w.uint32(1);
    Message m;
    ASSERT_TRUE(m.setBody(w));
    Reader r = m.reader();
    uint32_t u = 0;
    // The type is checked against the signature before a value is given out. The failure then
    // sticks: the string read below would have fitted here, yet it fails too. A receiver may
    // therefore make several reads and ask ok() once.
    EXPECT_FALSE(r.uint32(u)) << "a string comes first";
    std::string s;
    EXPECT_FALSE(r.string(s)) << "a failed reader stays failed";
    EXPECT_FALSE(r.ok());
}

TEST(DBusReader, SkipsAndLeavesContainersHalfRead) {
    Writer w;
    w.beginStruct();
    w.int32(1);
    w.beginArray("(iiay)");
    w.beginStruct();
    w.int32(2);
    w.int32(3);
    const uint8 b[] = {9, 9};
    w.bytes(b, 2);
    w.endStruct();
    w.endArray();
    w.endStruct();
    w.string("after");
    Message m;
    ASSERT_TRUE(m.setBody(w));
    Reader r = m.reader();
    ASSERT_TRUE(r.enterStruct());
    int32_t first = 0;
    ASSERT_TRUE(r.int32(first));
    // Only the first number was read, so exit has to pass over the array and the struct in it. The
    // inner struct starts at 8 and its two bytes end at 22; the next string aligns to 4 and is
    // found at 24.
    ASSERT_TRUE(r.exit()) << "the rest of the struct is passed over";
    std::string after;
    ASSERT_TRUE(r.string(after));
    EXPECT_EQ(after, "after");

    // A new reader starts at the beginning of the body, whatever the first one has read. Here one
    // skip passes the whole outer struct without entering it.
    Reader again = m.reader();
    ASSERT_TRUE(again.skip());
    ASSERT_TRUE(again.string(after));
    EXPECT_TRUE(again.atEnd());
}

// Shared by the tests below, some of which count on its layout. The body is 15 bytes: 8 for the
// number, 4 for the array's length and 3 for its elements.
Message sampleCall() {
    Message m = Message::methodCall("org.tezu.app.x", "/org/tezu/Kit", "org.tezu.Kit1", "Deliver");
    Writer w;
    w.uint64(42);
    const uint8 flat[] = {'M', 'S', 'G'};
    w.bytes(flat, sizeof flat);
    m.setBody(w);
    return m;
}

TEST(DBusMessage, RoundTripsThroughTheWire) {
    Message call = sampleCall();
    auto wire = serialize(call, 7);
    // Stops here on a refusal, as the subtraction below would wrap around on an empty result.
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ((wire.size() - call.body.size()) % 8, 0u) << "the body starts on 8 bytes";
    Message back;
    ParseResult r = parseMessage(wire.data(), wire.size(), &back);
    ASSERT_EQ(r.status, ParseStatus::complete) << r.why;
    EXPECT_EQ(r.used, wire.size());
    EXPECT_EQ(back.type, MessageType::methodCall);
    EXPECT_EQ(back.serial, 7u);
    EXPECT_EQ(back.destination, "org.tezu.app.x");
    EXPECT_EQ(back.path, "/org/tezu/Kit");
    EXPECT_EQ(back.interface, "org.tezu.Kit1");
    EXPECT_EQ(back.member, "Deliver");
    EXPECT_EQ(back.signature, "tay");
    EXPECT_EQ(back.body, call.body);
    EXPECT_TRUE(back.expectsReply());

    // Built from the parsed call, which carries the serial 7 from the wire; the reply must name
    // that serial for the caller to match it. The parse below then overwrites the call in the same
    // object.
    Message error = Message::errorReply(back, "org.tezu.Kit1.Error.NoHandler", "no such handler");
    wire = serialize(error, 8);
    ASSERT_EQ(parseMessage(wire.data(), wire.size(), &back).status, ParseStatus::complete);
    EXPECT_EQ(back.type, MessageType::error);
    EXPECT_EQ(back.replySerial, 7u);
    EXPECT_EQ(back.errorName, "org.tezu.Kit1.Error.NoHandler");
    EXPECT_EQ(back.errorText(), "no such handler");
    EXPECT_FALSE(back.expectsReply());
}

TEST(DBusMessage, ABigEndianMessageFromAnotherMachine) {
    // A signal as a big-endian sender writes it: path "/a", interface
    // "a.b", member "C", one uint32 0x01020304.
    Bytes wire =
        bytesOf({'B', 4, 0,   1,   0,   0,   0,   4, 0, 0,   0, 9, 0,   0, 0, 55,  1, 1, 'o',
                 0,   0, 0,   0,   2,   '/', 'a', 0, 0, 0,   0, 0, 0,   2, 1, 's', 0, 0, 0,
                 0,   3, 'a', '.', 'b', 0,   0,   0, 0, 0,   3, 1, 's', 0, 0, 0,   0, 1, 'C',
                 0,   0, 0,   0,   0,   0,   0,   8, 1, 'g', 0, 1, 'u', 0, 0, 1,   2, 3, 4});
    // The field array's length, 55, counts from offset 16 to the end of the last field at 71,
    // without the padding after it. One zero brings the header to 72, where the 4 bytes of the
    // body start.
    Message m;
    ParseResult r = parseMessage(wire.data(), wire.size(), &m);
    ASSERT_EQ(r.status, ParseStatus::complete) << r.why;
    EXPECT_EQ(m.type, MessageType::signal);
    EXPECT_EQ(m.serial, 9u);
    EXPECT_EQ(m.path, "/a");
    EXPECT_EQ(m.interface, "a.b");
    EXPECT_EQ(m.member, "C");
    uint32_t v = 0;
    // The reader has the byte order from the message, so the value comes out right on any host.
    // Read as little-endian, the same bytes would give 0x04030201.
    Reader body = m.reader();
    ASSERT_TRUE(body.uint32(v));
    EXPECT_EQ(v, 0x01020304u);
}

TEST(DBusMessage, EveryCutOfAMessageAsksForMore) {
    auto wire = serialize(sampleCall(), 3);
    // Starts at 0 bytes and stops one short of the whole. A cut must never count as malformed,
    // since a socket may deliver a message in pieces of any size.
    for (size_t n = 0; n < wire.size(); ++n) {
        Message m;
        EXPECT_EQ(parseMessage(wire.data(), n, &m).status, ParseStatus::needMore) << n << " bytes";
    }
    // Two messages back to back: the first is taken, its length told.
    auto two = wire;
    // Inserts from wire and not from two itself, whose iterators could become invalid as it grows.
    two.insert(two.end(), wire.begin(), wire.end());
    Message m;
    ParseResult r = parseMessage(two.data(), two.size(), &m);
    EXPECT_EQ(r.status, ParseStatus::complete);
    // The used length tells the caller where the next message begins; it must not count the bytes
    // that follow the first.
    EXPECT_EQ(r.used, wire.size());
}

TEST(DBusMessage, MalformedOnesAreRejectedWithTheReason) {
    const std::vector<uint8> good = serialize(sampleCall(), 5);
    ASSERT_FALSE(good.empty());
    // The offset where the body starts. The byte just before it is the end of the header's
    // padding, which one row below sets to 1.
    size_t headerEnd = good.size() - sampleCall().body.size();
    struct Row {
        const char* name;
        void (*spoil)(std::vector<uint8>&, size_t headerEnd);
        const char* why;
    } rows[] = {
        {"byte order", [](std::vector<uint8>& b, size_t) { b[0] = 'x'; }, "byte order"},
        {"version", [](std::vector<uint8>& b, size_t) { b[3] = 2; }, "version"},
        {"serial 0", [](std::vector<uint8>& b, size_t) { b[8] = b[9] = b[10] = b[11] = 0; },
         "serial 0"},
        {"header padding", [](std::vector<uint8>& b, size_t end) { b[end - 1] = 1; }, "padding"},
        {"a body longer than its values",
         [](std::vector<uint8>& b, size_t) {
             // The length's low byte goes from 15 to 23 and 8 bytes are added to match, so the
             // message is not merely cut short. Its signature "tay" still accounts for only 15 of
             // them.
             b[4] += 8;
             b.insert(b.end(), 8, 0);
         },
         "signature"},
        {"a field of the wrong type",
         [](std::vector<uint8>& b, size_t) {
             // The first field is the path: its variant says "o"; make it "s".
             b[17] = 's';
         },
         "header"},
        {"a huge message",
         [](std::vector<uint8>& b, size_t) {
             // Claims a body of 0x7FFFFFFF bytes. This has to be refused from the length alone;
             // asking for more would leave the caller collecting input up to 2 GiB.
             b[4] = b[5] = b[6] = 0xFF;
             b[7] = 0x7F;
         },
         "bytes"},
    };
    for (const Row& row : rows) {
        // Works on a copy, so the damage of one row does not reach the next.
        auto wire = good;
        row.spoil(wire, headerEnd);
        Message m;
        ParseResult r = parseMessage(wire.data(), wire.size(), &m);
        EXPECT_EQ(r.status, ParseStatus::malformed) << row.name;
        // The reason is compared as well, so a message refused by some other check than the one
        // meant fails the row.
        EXPECT_NE(r.why.find(row.why), std::string::npos) << row.name << ": " << r.why;
    }
}

// serialize reports a refusal by returning no bytes. Each refused message has a single thing
// wrong, so it is clear which rule stopped it. A signal needs an interface, which a method call
// can do without.
TEST(DBusMessage, WhatItsTypeNeedsBeforeItGoesOut) {
    Message noMember = Message::methodCall("a.b", "/", "", "");
    EXPECT_TRUE(serialize(noMember, 1).empty());
    Message badPath = Message::methodCall("a.b", "no/path", "", "M");
    EXPECT_TRUE(serialize(badPath, 1).empty());
    Message signalWithoutInterface = Message::signal("/", "", "M");
    EXPECT_TRUE(serialize(signalWithoutInterface, 1).empty());
    EXPECT_TRUE(serialize(sampleCall(), 0).empty()) << "serial 0 is no serial";
    Message ok = Message::methodCall("", "/", "", "M");
    EXPECT_FALSE(serialize(ok, 1).empty()) << "destination and interface may be left out";
}

TEST(DBusMessage, AnUnknownTypeOrFieldIsPassedOver) {
    auto wire = serialize(sampleCall(), 5);
    // Changed on the wire after serializing; byte 1 holds the type, and the rest of the message
    // stays well formed.
    wire[1] = 9;  // a message type of a later protocol
    Message m;
    ParseResult r = parseMessage(wire.data(), wire.size(), &m);
    EXPECT_EQ(r.status, ParseStatus::complete) << r.why;
    // Complete says only that the message could be taken apart. A receiver must also look at the
    // type before acting on it, and can still step over the message by its used length.
    EXPECT_EQ(m.type, MessageType::invalid);
}

}  // namespace
