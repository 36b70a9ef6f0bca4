#include "bridge/MprisProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tezu::bridge {

namespace {

// Enters the variant at the read position and gives its signature; a
// value that is no variant is skipped, and false returned.
bool enterVariant(dbus::Reader& r, std::string_view* type) {
    if (r.peek() != 'v') {
        r.skip();
        return false;
    }
    return r.enterVariant(type);
}

}  // namespace

bool readNumber(dbus::Reader& r, double* out) {
    std::string_view type;
    if (!enterVariant(r, &type)) {
        return false;
    }
    bool ok = false;
    double v = 0;
    if (type.size() == 1) {
        switch (type[0]) {
            case 'y': {
                uint8 n;
                ok = r.byte(n);
                v = n;
                break;
            }
            case 'n': {
                int16_t n;
                ok = r.int16(n);
                v = n;
                break;
            }
            case 'q': {
                uint16_t n;
                ok = r.uint16(n);
                v = n;
                break;
            }
            case 'i': {
                int32_t n;
                ok = r.int32(n);
                v = n;
                break;
            }
            case 'u': {
                uint32_t n;
                ok = r.uint32(n);
                v = n;
                break;
            }
            case 'x': {
                int64_t n;
                ok = r.int64(n);
                v = double(n);
                break;
            }
            case 't': {
                uint64_t n;
                ok = r.uint64(n);
                v = double(n);
                break;
            }
            case 'd':
                ok = r.dbl(v);
                break;
            default:
                break;
        }
    }
    // Whatever it held, the variant is left behind.
    r.exit();
    if (ok) {
        *out = v;
    }
    return ok && std::isfinite(v);
}

int64 positionFromNumber(double us) {
    return int64(std::max(0.0, std::min(us, 9.0e18)));
}

namespace {

// A string, or a list of strings (xesam:artist is a list; some players
// send one string). Like readNumber, it consumes the variant whatever it
// holds, and a value of another type is skipped and reported as absent.
bool readStrings(dbus::Reader& r, std::vector<std::string>* out) {
    std::string_view type;
    if (!enterVariant(r, &type)) {
        return false;
    }
    bool ok = false;
    out->clear();
    if (type == "s" || type == "o") {
        std::string_view s;
        if (type == "s" ? r.string(s) : r.objectPath(s)) {
            out->emplace_back(s);
            ok = true;
        }
    } else if (type == "as") {
        ok = r.strings(*out);
    }
    r.exit();
    return ok;
}

bool readString(dbus::Reader& r, std::string* out) {
    std::vector<std::string> list;
    if (!readStrings(r, &list) || list.empty()) {
        return false;
    }
    *out = list.front();
    return true;
}

// The Metadata map (a variant holding a{sv}) into the player's fields.
void readMetadata(dbus::Reader& r, PlayerState* p) {
    std::string_view type;
    if (!enterVariant(r, &type)) {
        return;
    }
    if (type != "a{sv}") {
        r.exit();
        return;
    }
    p->title.clear();
    p->artists.clear();
    p->lengthUs = 0;
    p->bitRate = 0;
    if (r.enterArray()) {
        while (!r.atEnd() && r.enterDictEntry()) {
            std::string key;
            if (!r.string(key)) {
                break;
            }
            double number = 0;
            if (key == "xesam:title") {
                readString(r, &p->title);
            } else if (key == "xesam:artist") {
                readStrings(r, &p->artists);
            } else if (key == "mpris:length") {
                if (readNumber(r, &number)) {
                    p->lengthUs = number > 0 && number < 9.0e18 ? int64(number) : 0;
                }
            } else if (isBitRateKey(key)) {
                if (readNumber(r, &number)) {
                    p->bitRate = bitRateKbps(number);
                }
            }
            r.exit();
        }
        r.exit();
    }
    r.exit();
}

// One property of org.mpris.MediaPlayer2.Player (key read, variant next).
// Returns true when it bears on where the position stands, so it is read
// again.
bool applyProperty(dbus::Reader& r, const std::string& key, PlayerState* p, bigtime_t now) {
    // What the clock has run on so far is kept before anything changes.
    p->positionUs = positionAt(*p, now);
    p->positionReadAt = now;
    double number = 0;
    if (key == "PlaybackStatus") {
        std::string status;
        if (readString(r, &status)) {
            p->status = playbackStatusFrom(status);
        }
        return true;
    }
    if (key == "Metadata") {
        std::string oldTitle = p->title;
        auto oldArtists = p->artists;
        readMetadata(r, p);
        if (p->title != oldTitle || p->artists != oldArtists) {
            p->positionUs = 0;  // a new song starts from its beginning
            return true;
        }
        return false;
    }
    if (key == "Volume") {
        if (readNumber(r, &number)) {
            p->volume = number;
        }
        return false;
    }
    if (key == "Rate") {
        if (readNumber(r, &number) && number > 0) {
            p->rate = number;
        }
        return false;
    }
    if (key == "Position") {
        if (readNumber(r, &number)) {
            p->positionUs = positionFromNumber(number);
        }
        return false;
    }
    r.skip();
    return false;
}

}  // namespace

bool applyProperties(dbus::Reader& r, PlayerState* p, bigtime_t now, bool* sawPosition) {
    bool refetch = false;
    if (r.peekType() != "a{sv}" || !r.enterArray()) {
        return false;
    }
    while (!r.atEnd() && r.enterDictEntry()) {
        std::string key;
        if (!r.string(key)) {
            break;
        }
        if (sawPosition && key == "Position") {
            *sawPosition = true;
        }
        refetch = applyProperty(r, key, p, now) || refetch;
        r.exit();
    }
    r.exit();
    p->lastChange = now;
    return refetch;
}

}  // namespace tezu::bridge
