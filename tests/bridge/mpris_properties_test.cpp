// How a player's properties are read off a message body: a number in any
// of D-Bus's number types, titles and artists as strings or lists, the
// Metadata map, and values of unexpected types passed over without losing
// the place in the map.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bridge/MprisProperties.h"

using namespace tezu::bridge;
using tezu::dbus::Message;
using tezu::dbus::Reader;
using tezu::dbus::Writer;

namespace {

// A body of the values `write` puts down, and a reader of it.
struct Body {
    // Runs `write` once, within the constructor, and makes the result the message's body. `ok`
    // tells whether the message took it, so a test asserts it before trusting what it reads back.
    explicit Body(const std::function<void(Writer&)>& write) {
        Writer w;
        write(w);
        ok = message.setBody(w);
    }
    Reader reader() const { return message.reader(); }
    Message message;
    bool ok = false;
};

// Each value is wrapped in a variant and followed by the string "after". Several values would come
// out wrong in the neighbouring signed type: 4000000000 does not fit an int32, and 65535 read as
// an int16 would be -1. The last rows must be refused, infinity among them although its type is a
// number type.
TEST(MprisProperties, ANumberInAnyNumberType) {
    struct Row {
        const char* name;
        std::function<void(Writer&)> write;  // the variant's contents
        const char* type;
        bool number;
        double value;
    } rows[] = {
        {"byte", [](Writer& w) { w.byte(200); }, "y", true, 200},
        {"int16", [](Writer& w) { w.int16(-3); }, "n", true, -3},
        {"uint16", [](Writer& w) { w.uint16(65535); }, "q", true, 65535},
        {"int32", [](Writer& w) { w.int32(-70000); }, "i", true, -70000},
        {"uint32", [](Writer& w) { w.uint32(4000000000u); }, "u", true, 4e9},
        {"int64", [](Writer& w) { w.int64(180000000); }, "x", true, 1.8e8},
        {"uint64", [](Writer& w) { w.uint64(5); }, "t", true, 5},
        {"double", [](Writer& w) { w.dbl(0.75); }, "d", true, 0.75},
        {"not finite", [](Writer& w) { w.dbl(INFINITY); }, "d", false, 0},
        {"a string", [](Writer& w) { w.string("12"); }, "s", false, 0},
        {"a list",
         [](Writer& w) {
             // A container in the variant: passing over it means skipping the whole list, not one
             // basic value.
             w.beginArray("i");
             w.int32(1);
             w.endArray();
         },
         "ai", false, 0},
    };
    for (const Row& row : rows) {
        Body body([&](Writer& w) {
            w.beginVariant(row.type);
            row.write(w);
            w.endVariant();
            w.string("after");
        });
        ASSERT_TRUE(body.ok) << row.name;
        Reader r = body.reader();
        // No row expects -1, so a readNumber that returned true without storing anything would be
        // caught.
        double value = -1;
        EXPECT_EQ(readNumber(r, &value), row.number) << row.name;
        // For a refused value only the result is checked; what `value` then holds is left open.
        if (row.number) {
            EXPECT_EQ(value, row.value) << row.name;
        }
        std::string after;
        EXPECT_TRUE(r.string(after) && after == "after") << row.name << ": the variant is consumed";
    }
    // The rule on the reader's place holds for refusals too: one value is consumed whether or not
    // it was of use, and a caller can go straight on to the next.
    Body notAVariant([](Writer& w) {
        w.int32(5);
        w.string("after");
    });
    Reader r = notAVariant.reader();
    double value = 0;
    EXPECT_FALSE(readNumber(r, &value)) << "a bare number is no property value";
    std::string after;
    EXPECT_TRUE(r.string(after)) << "it is passed over";
}

// Writes one entry of a map from names to variants. It belongs inside an open "{sv}" array, and
// `value` must write exactly one value of the signature `type`. The variant is closed before the
// entry, in the reverse of the order they were opened.
void entry(Writer& w, const char* key, const char* type,
           const std::function<void(Writer&)>& value) {
    w.beginDictEntry();
    w.string(key);
    w.beginVariant(type);
    value(w);
    w.endVariant();
    w.endDictEntry();
}

TEST(MprisProperties, ThePlayerInterfacesMapAsGetAllGivesIt) {
    Body body([](Writer& w) {
        w.beginArray("{sv}");
        entry(w, "PlaybackStatus", "s", [](Writer& v) { v.string("Playing"); });
        entry(w, "CanPlay", "b", [](Writer& v) { v.boolean(true); });  // not one of ours
        // This variant holds a map of its own, so the same helper is used again on the inner
        // writer, between an array's begin and end.
        entry(w, "Metadata", "a{sv}", [](Writer& v) {
            v.beginArray("{sv}");
            entry(v, "mpris:trackid", "o", [](Writer& x) { x.objectPath("/track/1"); });
            entry(v, "xesam:title", "s", [](Writer& x) { x.string("Song"); });
            entry(v, "xesam:artist", "as", [](Writer& x) {
                x.beginArray("s");
                x.string("Band");
                x.string("Guest");
                x.endArray();
            });
            // Lengths stay in microseconds: 180000000 is three minutes.
            entry(v, "mpris:length", "x", [](Writer& x) { x.int64(180000000); });
            // The bit rate is scaled down by 1000, from 320000 to the 320 checked below.
            entry(v, "xesam:audioBitrate", "i", [](Writer& x) { x.int32(320000); });
            v.endArray();
        });
        entry(w, "Volume", "d", [](Writer& v) { v.dbl(0.5); });
        entry(w, "Rate", "d", [](Writer& v) { v.dbl(0); });  // no speed: kept as it was
        entry(w, "Position", "x", [](Writer& v) { v.int64(42000000); });
        w.endArray();
    });
    ASSERT_TRUE(body.ok);
    PlayerState p;
    // Set beforehand so that the Rate entry of 0 has something to spoil: 1.5 must still stand at
    // the end.
    p.rate = 1.5;
    bool sawPosition = false;
    Reader r = body.reader();
    // The result tells that something changed, and the 1000 handed in is then found in lastChange.
    EXPECT_TRUE(applyProperties(r, &p, 1000, &sawPosition)) << "a new song and a status";
    EXPECT_TRUE(sawPosition);
    EXPECT_EQ(p.status, PlaybackStatus::Playing);
    EXPECT_EQ(p.title, "Song");
    EXPECT_EQ(p.artists, (std::vector<std::string>{"Band", "Guest"}));
    EXPECT_EQ(p.lengthUs, 180000000);
    EXPECT_EQ(p.bitRate, 320);
    EXPECT_EQ(p.volume, 0.5);
    EXPECT_EQ(p.rate, 1.5);
    EXPECT_EQ(p.positionUs, 42000000);
    EXPECT_EQ(p.lastChange, 1000);
    // The reader stands at the end without an error, so the entry for CanPlay was consumed as
    // well.
    EXPECT_TRUE(r.atEnd() && r.ok());
}

// Metadata comes twice on purpose: first as a string, which is passed over, then as a map, which
// must still be read. One bad value therefore costs neither the entries after it nor the string
// that follows the map.
TEST(MprisProperties, ValuesOfAnotherTypeArePassedOver) {
    Body body([](Writer& w) {
        w.beginArray("{sv}");
        entry(w, "PlaybackStatus", "u", [](Writer& v) { v.uint32(1); });
        entry(w, "Metadata", "s", [](Writer& v) { v.string("not a map"); });
        entry(w, "Volume", "s", [](Writer& v) { v.string("loud"); });
        entry(w, "Metadata", "a{sv}", [](Writer& v) {
            v.beginArray("{sv}");
            entry(v, "xesam:artist", "s", [](Writer& x) { x.string("One Artist"); });
            entry(v, "xesam:title", "i", [](Writer& x) { x.int32(7); });
            v.endArray();
        });
        w.endArray();
        w.string("after");
    });
    ASSERT_TRUE(body.ok);
    // Volume and status get values of their own first, so that an entry of the wrong type which
    // overwrote them would show.
    PlayerState p;
    p.volume = 0.9;
    p.status = PlaybackStatus::Paused;
    Reader r = body.reader();
    applyProperties(r, &p, 5, nullptr);
    EXPECT_EQ(p.status, PlaybackStatus::Paused);
    EXPECT_EQ(p.volume, 0.9);
    EXPECT_EQ(p.artists, std::vector<std::string>{"One Artist"}) << "one string for a list";
    // The title came as the number 7, which is not turned into text; the field stays empty.
    EXPECT_EQ(p.title, "");
    std::string after;
    EXPECT_TRUE(r.string(after) && after == "after");
}

TEST(MprisProperties, SomethingElseThanAMapChangesNothing) {
    Body body([](Writer& w) { w.string("org.mpris.MediaPlayer2.Player"); });
    PlayerState p;
    p.title = "kept";
    Reader r = body.reader();
    EXPECT_FALSE(applyProperties(r, &p, 5, nullptr));
    EXPECT_EQ(p.title, "kept");
    // The 5 handed in is not recorded, since nothing changed.
    EXPECT_EQ(p.lastChange, 0);
}

}  // namespace
