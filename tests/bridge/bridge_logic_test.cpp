// The bridge's pure pieces: the record built from a player's state, the
// title with its artist, the running position, the bit rate from the
// metadata, the choice of player, the file URI and the commands.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/BridgeCommand.h"
#include "bridge/PlayerState.h"
#include "lcd/Commands.h"
#include "platform/Message.h"
#include "player/CLAFE_Receiver.h"

using namespace tezu::bridge;

namespace {

// The ", " between artists and the " - " before the title appear only where both sides have text.
// A list holding one empty artist counts as no artist, so "Sinnerman" keeps no stray dash in
// front, and a lone artist gets none behind.
TEST(TrackTitle, ArtistInFrontWhenThereIsOne) {
    struct Row {
        const char* name;
        std::vector<std::string> artists;
        std::string title;
        std::string expected;
    } rows[] = {
        {"both", {"Nina Simone"}, "Sinnerman", "Nina Simone - Sinnerman"},
        {"no artist", {}, "Sinnerman", "Sinnerman"},
        {"empty artist", {""}, "Sinnerman", "Sinnerman"},
        {"two artists", {"A", "B"}, "Duet", "A, B - Duet"},
        {"no title", {"Only Artist"}, "", "Only Artist"},
        {"nothing", {}, "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(trackTitle(r.artists, r.title), r.expected) << r.name;
    }
}

// The comparison is exact, and a text that does not match falls to Stopped, not to an error.
TEST(PlaybackStatus, FromItsText) {
    EXPECT_EQ(playbackStatusFrom("Playing"), PlaybackStatus::Playing);
    EXPECT_EQ(playbackStatusFrom("Paused"), PlaybackStatus::Paused);
    EXPECT_EQ(playbackStatusFrom("Stopped"), PlaybackStatus::Stopped);
    EXPECT_EQ(playbackStatusFrom("playing"), PlaybackStatus::Stopped)
        << "MPRIS spells it with a capital";
}

// Times are in microseconds. While playing, the result is the position read plus the time since
// the read, scaled by the rate: 10000000 + (3000000 - 1000000) * 2.0 = 14000000. At a clock of
// 100000000 the sum would be 109000000 and is held at the length, 60000000. A clock earlier than
// the read counts as no time passed, so the position does not run backwards to 9000000.
TEST(Position, RunsOnByTheRateOnlyWhilePlaying) {
    PlayerState p;
    p.positionUs = 10000000;
    p.positionReadAt = 1000000;
    p.lengthUs = 60000000;
    struct Row {
        const char* name;
        PlaybackStatus status;
        double rate;
        bigtime_t now;
        int64 expected;
    } rows[] = {
        {"playing, 2 s later", PlaybackStatus::Playing, 1.0, 3000000, 12000000},
        {"playing twice as fast", PlaybackStatus::Playing, 2.0, 3000000, 14000000},
        {"paused stands still", PlaybackStatus::Paused, 1.0, 3000000, 10000000},
        {"stopped stands still", PlaybackStatus::Stopped, 1.0, 3000000, 10000000},
        {"never past the length", PlaybackStatus::Playing, 1.0, 100000000, 60000000},
        {"a clock before the read", PlaybackStatus::Playing, 1.0, 0, 10000000},
    };
    // The rows share one player and set just its status and rate, so position, read time and
    // length are the same for each.
    for (const Row& r : rows) {
        p.status = r.status;
        p.rate = r.rate;
        EXPECT_EQ(positionAt(p, r.now), r.expected) << r.name;
    }
    // Paused, so the clock adds nothing and the lower limit is tested by itself.
    p.positionUs = -5;
    p.status = PlaybackStatus::Paused;
    EXPECT_EQ(positionAt(p, 0), 0) << "never below zero";
    // A length of 0 means unknown. The position of 90 s lies beyond the 60 s used above, so it
    // would come back cut if the limit still applied.
    p.lengthUs = 0;
    p.positionUs = 90000000;
    EXPECT_EQ(positionAt(p, 0), 90000000) << "no length known: no limit";
}

// Both spellings, Bitrate and BitRate, are accepted, with or without a prefix. Containing the word
// is not enough: "mpris:bitrateMode" is refused.
TEST(BitRate, KeysAndUnits) {
    EXPECT_TRUE(isBitRateKey("xesam:audioBitrate"));
    EXPECT_TRUE(isBitRateKey("xesam:audioBitRate"));
    EXPECT_TRUE(isBitRateKey("mpv:bitrate"));
    EXPECT_TRUE(isBitRateKey("bitrate"));
    EXPECT_FALSE(isBitRateKey("xesam:audioSampleRate"));
    EXPECT_FALSE(isBitRateKey("xesam:title"));
    EXPECT_FALSE(isBitRateKey("mpris:bitrateMode"));
    // The size of the number decides its unit. Up to 9999 it is taken as kbit/s and kept; from
    // 10000 on it is taken as bit/s, divided by 1000 and rounded, so 320500 gives 320.5 and then
    // 321. A negative value becomes 0.
    struct Row {
        double value;
        int32 kbps;
    } rows[] = {{128, 128},    {320, 320},    {9999, 9999}, {10000, 10},
                {128000, 128}, {320500, 321}, {0, 0},       {-5, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(bitRateKbps(r.value), r.kbps) << r.value;
    }
}

// The record counts in milliseconds, the player in microseconds. The clock is 500000 past the
// read, so the position is 61000000 + 500000 = 61500000, stored as 61500. The length 245123456
// loses its fraction and becomes 245123, and the volume 0.8 becomes 80 percent.
TEST(Record, FromAPlayingPlayer) {
    PlayerState p;
    p.status = PlaybackStatus::Playing;
    p.title = "Sinnerman";
    p.artists = {"Nina Simone"};
    p.lengthUs = 245123456;
    p.positionUs = 61000000;
    p.positionReadAt = 5000000;
    p.bitRate = 256;
    p.volume = 0.8;
    p.rate = 1.0;
    FrontEndInfo r = buildRecord(p, 5500000);
    EXPECT_STREQ(r.title, "Nina Simone - Sinnerman");
    EXPECT_EQ(r.totTime, 245123);
    EXPECT_EQ(r.currTime, 61500);
    EXPECT_TRUE(r.isPlaying);
    EXPECT_FALSE(r.isPaused);
    EXPECT_EQ(r.bitRate, 256);
    EXPECT_EQ(r.volume, 80);
    EXPECT_EQ(r.speed, 500) << "normal speed on the raw scale";
    // The raw speed scale has two slopes. Above normal it is rate * 500, so 1.5 gives 750. Below
    // normal, 0.75 gives 250 and not 375, which fits (rate - 0.5) * 1000. The speed command at the
    // end of these tests maps the same values back.
    p.rate = 1.5;
    EXPECT_EQ(buildRecord(p, 5000000).speed, 750);
    p.rate = 0.75;
    EXPECT_EQ(buildRecord(p, 5000000).speed, 250);
}

TEST(Record, PausedAndStopped) {
    PlayerState p;
    p.title = "x";
    p.lengthUs = 1000000;
    p.positionUs = 400000;
    p.status = PlaybackStatus::Paused;
    FrontEndInfo paused = buildRecord(p, 99000000);
    EXPECT_TRUE(paused.isPlaying) << "a paused player still counts as playing";
    EXPECT_TRUE(paused.isPaused);
    EXPECT_EQ(paused.currTime, 400);
    // The position of 400000 is still set, yet the record shows 0. positionAt leaves a stopped
    // player's position alone, so the reset belongs to buildRecord.
    p.status = PlaybackStatus::Stopped;
    FrontEndInfo stopped = buildRecord(p, 99000000);
    EXPECT_FALSE(stopped.isPlaying);
    EXPECT_FALSE(stopped.isPaused);
    EXPECT_EQ(stopped.currTime, 0);
}

// The title field holds at most 79 letters and a closing zero. The accented e takes two bytes, the
// 79th and 80th; a cut at 79 bytes before folding would split it. Folded to one letter, it fills
// the last place and "tail" drops off.
TEST(Record, TheTitleIsFoldedCutAndEndsInZero) {
    PlayerState p;
    p.title = std::string(78, 'a') + "\xC3\xA9" + "tail";  // an e with acute accent at byte 79
    FrontEndInfo r = buildRecord(p, 0);
    EXPECT_EQ(std::string(r.title), std::string(78, 'a') + "e") << "folded first, then cut";
    EXPECT_EQ(r.title[79], 0);
    // Exactly 79 letters is the longest title that fits uncut.
    p.title = std::string(79, 'b');
    r = buildRecord(p, 0);
    EXPECT_EQ(std::strlen(r.title), 79u);
    p.title = std::string(200, 'c');
    r = buildRecord(p, 0);
    EXPECT_EQ(std::strlen(r.title), 79u);
}

// Artist and title both reach the module in its own letters, and the page
// centres the letters it shows.
TEST(Record, ArtistAndTitleInTheModulesLetters) {
    // "Uber" is split into two literals because a hex escape takes in every hex digit that
    // follows: written together, the b and e would become part of \x9C. In the padded rows an odd
    // space goes to the right: "Cafe Uber" has 9 letters, leaving 11 spaces, 5 before and 6 after.
    // A CJK character of three bytes folds to a single '?'.
    struct Row {
        const char* name;
        std::vector<std::string> artists;
        std::string title;
        std::string record;
        std::string row;  // row 0 of page 9 for a title of up to 20 letters
    } rows[] = {
        {"accents",
         {},
         "Caf\xC3\xA9 \xC3\x9C"
         "ber",
         "Cafe Uber",
         "     Cafe Uber      "},
        {"artist too", {"Bj\xC3\xB6rk"}, "J\xC3\xB3ga", "Bjork - Joga", "    Bjork - Joga    "},
        {"quotes", {}, "\xE2\x80\x9CHi\xE2\x80\x9D", "\"Hi\"", "        \"Hi\"        "},
        {"CJK", {"\xE6\x9D\xB1"}, "\xE4\xBA\xAC", "? - ?", "       ? - ?        "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlayerState p;
        p.artists = row.artists;
        p.title = row.title;
        FrontEndInfo r = buildRecord(p, 0);
        EXPECT_EQ(std::string(r.title), row.record);
        // The length passed is that of the folded text. The bytes of the original title would
        // count an accented letter twice and shift the row.
        auto centred = tezu::lcd::centredRow(r.title, int(std::strlen(r.title)));
        EXPECT_EQ(std::string(centred.begin(), centred.end()), row.row);
    }
}

// 2^50 microseconds is about 1.1e12 milliseconds, far above INT32_MAX. The position is half the
// length, so it is the 32-bit limit that holds it and not the end of the track.
TEST(Record, OutOfRangeNumbersAreClamped) {
    PlayerState p;
    p.status = PlaybackStatus::Playing;
    p.lengthUs = int64(1) << 50;  // far past what 32-bit milliseconds hold
    p.positionUs = int64(1) << 49;
    p.positionReadAt = 0;
    p.volume = 1e9;
    FrontEndInfo r = buildRecord(p, 0);
    EXPECT_EQ(r.totTime, INT32_MAX);
    EXPECT_EQ(r.currTime, INT32_MAX);
    EXPECT_EQ(r.volume, INT16_MAX);
    // Only the int16 range limits the volume: a negative one passes through as -100 and is not
    // raised to 0.
    p.volume = -1;
    EXPECT_EQ(buildRecord(p, 0).volume, -100);
}

// The result is an index into the list, or -1 when it is empty. Status is weighed before time: a
// player that is playing with change 1 beats a paused one with change 9. lastChange decides only
// between players of equal standing, and paused and stopped ones stand equal.
TEST(ChoosePlayer, ThePlayingOneElseTheOneThatChangedLast) {
    auto player = [](const char* name, PlaybackStatus s, bigtime_t changed) {
        PlayerState p;
        p.busName = name;
        p.status = s;
        p.lastChange = changed;
        return p;
    };
    using S = PlaybackStatus;
    struct Row {
        const char* name;
        std::vector<PlayerState> players;
        int expected;
    } rows[] = {
        {"none", {}, -1},
        {"one", {player("a", S::Stopped, 1)}, 0},
        {"the playing one", {player("a", S::Paused, 9), player("b", S::Playing, 1)}, 1},
        {"latest change among the idle",
         {player("a", S::Paused, 3), player("b", S::Stopped, 7)},
         1},
        {"latest change among the playing",
         {player("a", S::Playing, 5), player("b", S::Playing, 2), player("c", S::Paused, 9)},
         0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(choosePlayer(r.players), r.expected) << r.name;
    }
}

// A name needs the prefix with its dot and at least one character after it; further dots, as in an
// instance suffix, are allowed.
TEST(PlayerNames, OnlyPlayersCount) {
    EXPECT_TRUE(isPlayerName("org.mpris.MediaPlayer2.mpv"));
    EXPECT_TRUE(isPlayerName("org.mpris.MediaPlayer2.vlc.instance1234"));
    EXPECT_FALSE(isPlayerName("org.mpris.MediaPlayer2."));
    EXPECT_FALSE(isPlayerName("org.mpris.MediaPlayer2"));
    EXPECT_FALSE(isPlayerName("org.mpris.MediaPlayer2.playerctld")) << "a mirror of the others";
    EXPECT_FALSE(isPlayerName("org.tezu.app.x"));
}

// Encoding works byte by byte with capital hex digits, so the two bytes of an accented e become
// %C3%A9. Slashes stay as separators. A path that does not start with a slash gives an empty text,
// which also keeps a finished URI from being encoded a second time.
TEST(FileUri, EncodesEverythingButThePlainBytes) {
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    } rows[] = {
        {"plain", "/music/song.wav", "file:///music/song.wav"},
        {"spaces", "/my music/a b.mp3", "file:///my%20music/a%20b.mp3"},
        {"query and fragment", "/x?y#z", "file:///x%3Fy%23z"},
        {"percent", "/100%.ogg", "file:///100%25.ogg"},
        {"utf-8", "/caf\xC3\xA9.flac", "file:///caf%C3%A9.flac"},
        {"line break", "/a\nb", "file:///a%0Ab"},
        {"tilde and dashes", "/~u/a-b_c.d", "file:///~u/a-b_c.d"},
        {"relative", "music/song.wav", ""},
        {"empty", "", ""},
        {"already a uri", "file:///x", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fileUri(r.path), r.expected) << r.name;
    }
}

TEST(Commands, EachCodeToItsMprisCall) {
    auto with = [](uint32 what, auto add) {
        BMessage m(what);
        add(m);
        return commandFromMessage(m);
    };
    // A field that the plain codes have no use for; it must not change their result. With code 800
    // it stands for a message that has data but no file name.
    auto fade = [](BMessage& m) { m.AddBool("Fade", true); };
    struct Row {
        uint32 what;
        CommandKind kind;
    } plain[] = {{801, CommandKind::Previous}, {802, CommandKind::Play}, {803, CommandKind::Pause},
                 {804, CommandKind::Stop},     {805, CommandKind::Next}, {807, CommandKind::Quit},
                 {806, CommandKind::None},     {810, CommandKind::None}, {811, CommandKind::None},
                 {799, CommandKind::None}};
    for (const Row& r : plain) {
        EXPECT_EQ(int(with(r.what, fade).kind), int(r.kind)) << r.what;
    }

    BridgeCommand open = with(800, [](BMessage& m) {
        m.AddString("FileName", "/music/a b.wav");
        m.AddBool("Fade", false);
    });
    EXPECT_EQ(int(open.kind), int(CommandKind::OpenUri));
    EXPECT_EQ(open.uri, "file:///music/a%20b.wav");
    // fileUri has no URI for a relative path, and the command becomes None instead of an OpenUri
    // with an empty text.
    EXPECT_EQ(int(with(800, [](BMessage& m) { m.AddString("FileName", "relative.wav"); }).kind),
              int(CommandKind::None));
    EXPECT_EQ(int(with(800, fade).kind), int(CommandKind::None)) << "no file name";

    // The slider counts in percent, so 50 / 100 = 0.5. Unlike the record, which lets a negative
    // volume through, the command refuses one.
    BridgeCommand volume = with(808, [](BMessage& m) { m.AddInt16("Slider", 50); });
    EXPECT_EQ(int(volume.kind), int(CommandKind::SetVolume));
    EXPECT_DOUBLE_EQ(volume.value, 0.5);
    EXPECT_EQ(int(with(808, [](BMessage& m) { m.AddInt16("Slider", -1); }).kind),
              int(CommandKind::None));
    EXPECT_EQ(int(with(808, [](BMessage& m) { m.AddInt32("Slider", 50); }).kind),
              int(CommandKind::None))
        << "the slider is an int16";

    // From normal speed up the rate is slider / 500: 600 gives 1.2. Below it, 0.5 + slider / 1000
    // fits: 250 gives 0.75, and -500 gives 0.
    BridgeCommand speed = with(809, [](BMessage& m) { m.AddInt16("Slider", 600); });
    EXPECT_EQ(int(speed.kind), int(CommandKind::SetRate));
    EXPECT_DOUBLE_EQ(speed.value, 1.2);
    EXPECT_DOUBLE_EQ(with(809, [](BMessage& m) { m.AddInt16("Slider", 250); }).value, 0.75);
    EXPECT_EQ(int(with(809, [](BMessage& m) { m.AddInt16("Slider", -500); }).kind),
              int(CommandKind::None))
        << "a rate of 0 is refused";
    // The slider is present and of the right type, so it is the code itself that is refused.
    EXPECT_EQ(int(with(810, [](BMessage& m) { m.AddInt16("Slider", 10); }).kind),
              int(CommandKind::None))
        << "panning has no MPRIS match";
}

}  // namespace
