/*
 * Holds the rules, free of any bus traffic, that turn a player's state into the record front ends
 * receive. buildRecord() joins and folds the title, runs the position on to the present and brings
 * each number into the record's units and range. isPlayerName() and choosePlayer() settle which
 * bus names count and which player is followed.
 */
#include "bridge/PlayerState.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/AsciiFold.h"
#include "player/CLAmp_FrontEnd.h"

namespace tezu::bridge {

PlaybackStatus playbackStatusFrom(const std::string& text) {
    if (text == "Playing") {
        return PlaybackStatus::Playing;
    }
    if (text == "Paused") {
        return PlaybackStatus::Paused;
    }
    return PlaybackStatus::Stopped;
}

// Empty artists are skipped: "A", "" and "B" with the title "Song" give "A, B - Song". Without any
// artist or title the dash is left out.
std::string trackTitle(const std::vector<std::string>& artists, const std::string& title) {
    std::string artist;
    for (const std::string& a : artists) {
        if (a.empty()) {
            continue;
        }
        if (!artist.empty()) {
            artist += ", ";
        }
        artist += a;
    }
    if (artist.empty()) {
        return title;
    }
    if (title.empty()) {
        return artist;
    }
    return artist + " - " + title;
}

// From 2000000 read a second ago at rate 1.5, a playing track stands at 3500000, or at its length
// if that is shorter. A length of 0 means unknown and sets no limit.
int64 positionAt(const PlayerState& p, bigtime_t now) {
    double position = double(p.positionUs);
    if (p.status == PlaybackStatus::Playing && now > p.positionReadAt) {
        position += double(now - p.positionReadAt) * p.rate;
    }
    if (!(position > 0)) {  // also NaN
        return 0;
    }
    if (p.lengthUs > 0 && position > double(p.lengthUs)) {
        return p.lengthUs;
    }
    // Converting a double beyond the range of int64 is undefined, so large values are capped
    // first.
    return position >= 9.0e18 ? INT64_MAX : int64(position);
}

bool isBitRateKey(const std::string& key) {
    // Only what follows the first colon counts, in any case: "xesam:audioBitrate" is compared as
    // "audiobitrate".
    std::string name = key.substr(key.find(':') == std::string::npos ? 0 : key.find(':') + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return name == "bitrate" || name == "audiobitrate";
}

int32 bitRateKbps(double value) {
    if (!(value > 0)) {
        return 0;
    }
    // Values from 10000 up are taken as bits per second: 320000 and 320 both give 320.
    double kbps = value >= 10000 ? value / 1000 : value;
    return kbps >= double(INT32_MAX) ? INT32_MAX : int32(std::lround(kbps));
}

namespace {

int32 millisecondsFrom(int64 us) {
    int64 ms = us / 1000;
    return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : int32(ms);
}

int16 clampInt16(double v) {
    if (!(v > INT16_MIN)) {
        return v > 0 ? INT16_MAX : INT16_MIN;  // NaN and below
    }
    return v >= INT16_MAX ? INT16_MAX : int16(std::lround(v));
}

}  // namespace

FrontEndInfo buildRecord(const PlayerState& p, bigtime_t now) {
    FrontEndInfo info;
    // The module shows ASCII: the title is folded before it is cut, so the
    // cut never splits a letter and the page centres the letters it shows.
    std::string title = tezu::kit::foldToAscii(trackTitle(p.artists, p.title));
    std::memcpy(info.title, title.data(), std::min(title.size(), sizeof info.title - 1));
    // A paused player has both flags set; only a stopped one counts as not playing, and its time
    // is shown as 0.
    info.isPlaying = p.status != PlaybackStatus::Stopped;
    info.isPaused = p.status == PlaybackStatus::Paused;
    info.totTime = millisecondsFrom(p.lengthUs);
    info.currTime = info.isPlaying ? millisecondsFrom(positionAt(p, now)) : 0;
    info.bitRate = std::max(p.bitRate, 0);
    // A volume of 0.75 becomes 75, and a rate of 1.0 goes into speedToRaw() as 1000.
    info.volume = clampInt16(p.volume * 100);
    info.speed = speedToRaw(clampInt16(p.rate * 1000), true);
    return info;
}

bool isPlayerName(const std::string& busName) {
    static const std::string prefix = "org.mpris.MediaPlayer2.";
    // playerctld passes on other players under a name of its own, so following it would count a
    // player twice.
    return busName.size() > prefix.size() && busName.starts_with(prefix) &&
           busName != "org.mpris.MediaPlayer2.playerctld";
}

// A playing player beats one that is not, however recent; between equals the later change wins,
// and on a tie the earlier entry stays. Returns -1 for an empty list.
int choosePlayer(const std::vector<PlayerState>& players) {
    int best = -1;
    for (int i = 0; i < int(players.size()); ++i) {
        const PlayerState& p = players[size_t(i)];
        if (best < 0) {
            best = i;
            continue;
        }
        const PlayerState& b = players[size_t(best)];
        bool playing = p.status == PlaybackStatus::Playing;
        bool bestPlaying = b.status == PlaybackStatus::Playing;
        if (playing != bestPlaying) {
            if (playing) {
                best = i;
            }
        } else if (p.lastChange > b.lastChange) {
            best = i;
        }
    }
    return best;
}

}  // namespace tezu::bridge
