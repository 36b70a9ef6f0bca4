// What the bridge knows of one MPRIS player, as a plain struct, and the
// pure pieces that turn it into the CL-Amp record: the title with its
// artist, the times, the state, the bit rate, the volume and the speed,
// and the choice of the player to follow.
#pragma once

#include <string>
#include <vector>

#include "platform/SupportDefs.h"
#include "player/FrontEndInfo.h"

namespace tezu::bridge {

enum class PlaybackStatus { Stopped, Playing, Paused };

// "Playing", "Paused", anything else (also "Stopped") Stopped.
PlaybackStatus playbackStatusFrom(const std::string& text);

struct PlayerState {
    std::string busName;  // org.mpris.MediaPlayer2.something
    std::string owner;    // its unique name on the bus
    PlaybackStatus status = PlaybackStatus::Stopped;
    std::string title;                 // xesam:title
    std::vector<std::string> artists;  // xesam:artist
    int64 lengthUs = 0;                // mpris:length; 0 when not known
    int32 bitRate = 0;                 // kbit/s, from the metadata; 0 when it carries none
    double volume = 1.0;               // Volume, 1.0 is full
    double rate = 1.0;                 // Rate, 1.0 is normal speed
    // Position is not signalled: the last one read, and when.
    int64 positionUs = 0;
    bigtime_t positionReadAt = 0;
    bigtime_t lastChange = 0;  // when anything of it last changed
};

// "artist - title", the artists joined by ", "; just the title without an
// artist, just the artist without a title.
std::string trackTitle(const std::vector<std::string>& artists, const std::string& title);

// The position at `now`: the last one read, run on by the rate while
// playing; never below 0 nor, when the length is known, past it.
int64 positionAt(const PlayerState& player, bigtime_t now);

// A bit rate from a metadata value under a key that names one. MPRIS has
// no standard key: any key whose name after its "prefix:" is "bitrate" or
// "audioBitrate" (in any case) counts, e.g. "xesam:audioBitrate",
// "mpv:bitrate". True for such a key.
bool isBitRateKey(const std::string& key);
// The value in kbit/s: values of 10000 and more are taken as bit/s (no
// sound runs at 10 Mbit/s, and none at 10 kbit/s would be given in bit/s).
int32 bitRateKbps(double value);

// The record for the player at `now`. The title is folded to ASCII (the
// module's characters), cut to 79 bytes and always ends in a zero byte; times are
// milliseconds; volume is in percent; speed is on the player's raw scale.
FrontEndInfo buildRecord(const PlayerState& player, bigtime_t now);

// Whether a bus name is a player's: "org.mpris.MediaPlayer2." and a name
// after it. playerctld is left out: it only mirrors the other players, and
// following it would keep CL-Amp's name after the last real player left.
bool isPlayerName(const std::string& busName);

// The player to follow: the one playing (the one that changed last if
// several are), else the one that changed last; -1 when there is none.
int choosePlayer(const std::vector<PlayerState>& players);

}  // namespace tezu::bridge
