#include "bridge/MprisProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tezu::bridge {

namespace {

// Enters the variant at the read position and returns its signature; a
// value that is no variant is skipped, and null returned.
const char* enterVariant(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) {
        sd_bus_message_skip(m, nullptr);
        return nullptr;
    }
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) {
        return nullptr;
    }
    return contents;
}

}  // namespace

bool readNumber(sd_bus_message* m, double* out) {
    const char* contents = enterVariant(m);
    if (contents == nullptr) {
        return false;
    }
    bool ok = true;
    union {
        uint8_t y;
        int16_t n;
        uint16_t q;
        int32_t i;
        uint32_t u;
        int64_t x;
        uint64_t t;
        double d;
    } v{};
    char signature[2] = {contents[0], 0};
    if (std::strlen(contents) != 1 || !std::strchr("ynqiuxtd", contents[0]) ||
        sd_bus_message_read_basic(m, contents[0], &v) < 0) {
        sd_bus_message_skip(m, contents);
        ok = false;
    } else {
        switch (signature[0]) {
            case 'y':
                *out = v.y;
                break;
            case 'n':
                *out = v.n;
                break;
            case 'q':
                *out = v.q;
                break;
            case 'i':
                *out = v.i;
                break;
            case 'u':
                *out = v.u;
                break;
            case 'x':
                *out = double(v.x);
                break;
            case 't':
                *out = double(v.t);
                break;
            default:
                *out = v.d;
                break;
        }
    }
    sd_bus_message_exit_container(m);
    return ok && std::isfinite(*out);
}

int64 positionFromNumber(double us) {
    return int64(std::max(0.0, std::min(us, 9.0e18)));
}

namespace {

// A string, or a list of strings (xesam:artist is a list; some players
// send one string). Like readNumber, it consumes the variant whatever it
// holds, and a value of another type is skipped and reported as absent.
bool readStrings(sd_bus_message* m, std::vector<std::string>* out) {
    const char* contents = enterVariant(m);
    if (contents == nullptr) {
        return false;
    }
    bool ok = false;
    out->clear();
    if (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0) {
        const char* s = nullptr;
        if (sd_bus_message_read_basic(m, contents[0], &s) >= 0 && s) {
            out->push_back(s);
            ok = true;
        }
    } else if (std::strcmp(contents, "as") == 0) {
        char** list = nullptr;
        if (sd_bus_message_read_strv(m, &list) >= 0) {
            for (char** p = list; p && *p; ++p) {
                out->push_back(*p);
                free(*p);
            }
            free(list);
            ok = true;
        }
    } else {
        sd_bus_message_skip(m, contents);
    }
    sd_bus_message_exit_container(m);
    return ok;
}

bool readString(sd_bus_message* m, std::string* out) {
    std::vector<std::string> list;
    if (!readStrings(m, &list) || list.empty()) {
        return false;
    }
    *out = list.front();
    return true;
}

// The Metadata map (a variant holding a{sv}) into the player's fields.
void readMetadata(sd_bus_message* m, PlayerState* p) {
    if (sd_bus_message_enter_container(m, 'v', "a{sv}") <= 0) {
        sd_bus_message_skip(m, "v");
        return;
    }
    p->title.clear();
    p->artists.clear();
    p->lengthUs = 0;
    p->bitRate = 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) {
                break;
            }
            std::string k = key;
            double number = 0;
            if (k == "xesam:title") {
                readString(m, &p->title);
            } else if (k == "xesam:artist") {
                readStrings(m, &p->artists);
            } else if (k == "mpris:length") {
                if (readNumber(m, &number)) {
                    p->lengthUs = number > 0 && number < 9.0e18 ? int64(number) : 0;
                }
            } else if (isBitRateKey(k)) {
                if (readNumber(m, &number)) {
                    p->bitRate = bitRateKbps(number);
                }
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

// One property of org.mpris.MediaPlayer2.Player (key read, variant next).
// Returns true when it bears on where the position stands, so it is read
// again.
bool applyProperty(sd_bus_message* m, const std::string& key, PlayerState* p, bigtime_t now) {
    // What the clock has run on so far is kept before anything changes.
    p->positionUs = positionAt(*p, now);
    p->positionReadAt = now;
    double number = 0;
    if (key == "PlaybackStatus") {
        std::string status;
        if (readString(m, &status)) {
            p->status = playbackStatusFrom(status);
        }
        return true;
    }
    if (key == "Metadata") {
        std::string oldTitle = p->title;
        auto oldArtists = p->artists;
        readMetadata(m, p);
        if (p->title != oldTitle || p->artists != oldArtists) {
            p->positionUs = 0;  // a new song starts from its beginning
            return true;
        }
        return false;
    }
    if (key == "Volume") {
        if (readNumber(m, &number)) {
            p->volume = number;
        }
        return false;
    }
    if (key == "Rate") {
        if (readNumber(m, &number) && number > 0) {
            p->rate = number;
        }
        return false;
    }
    if (key == "Position") {
        if (readNumber(m, &number)) {
            p->positionUs = positionFromNumber(number);
        }
        return false;
    }
    sd_bus_message_skip(m, "v");
    return false;
}

}  // namespace

bool applyProperties(sd_bus_message* m, PlayerState* p, bigtime_t now, bool* sawPosition) {
    bool refetch = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return false;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) {
            break;
        }
        if (sawPosition && std::strcmp(key, "Position") == 0) {
            *sawPosition = true;
        }
        refetch = applyProperty(m, key, p, now) || refetch;
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    p->lastChange = now;
    return refetch;
}

}  // namespace tezu::bridge
