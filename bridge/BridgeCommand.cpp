/*
 * Translates player control messages into a BridgeCommand: a kind plus, where needed, a file URI
 * or a number on MPRIS's scale. For a file, volume or speed the kind is set only once the field is
 * found and its value accepted; otherwise it keeps its default, as for an unknown code.
 */
#include "bridge/BridgeCommand.h"

#include <cctype>

#include "platform/Message.h"
#include "player/CLAFE_Receiver.h"
#include "player/CLAmp_FrontEnd.h"

namespace tezu::bridge {

std::string fileUri(const std::string& path) {
    // Only an absolute path makes a URI; the empty result tells the caller to drop the request.
    if (path.empty() || path[0] != '/') {
        return {};
    }
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, because a byte above 127 as a negative char would break isalnum and index hex
    // below zero.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += char(c);
        } else {
            // Escapes byte by byte: a space (0x20) becomes %20, and a two-byte UTF-8 letter
            // becomes two escapes.
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

BridgeCommand commandFromMessage(const BMessage& message) {
    BridgeCommand c;
    int16 slider = 0;
    switch (message.what) {
        case kCLAmpPlayThis: {
            std::string name;
            if (message.FindString("FileName", &name) == B_OK) {
                c.uri = fileUri(name);
                if (!c.uri.empty()) {
                    c.kind = CommandKind::OpenUri;
                }
            }
            break;
        }
        case kCLAmpPrev:
            c.kind = CommandKind::Previous;
            break;
        case kCLAmpPlay:
            c.kind = CommandKind::Play;
            break;
        case kCLAmpPause:
            c.kind = CommandKind::Pause;
            break;
        case kCLAmpStop:
            c.kind = CommandKind::Stop;
            break;
        case kCLAmpNext:
            c.kind = CommandKind::Next;
            break;
        case kCLAmpClose:
            c.kind = CommandKind::Quit;
            break;
        case kCLAmpVolume:
            if (message.FindInt16("Slider", &slider) == B_OK && slider >= 0) {
                c.kind = CommandKind::SetVolume;
                // A slider at 75 gives a volume of 0.75.
                c.value = slider / 100.0;
            }
            break;
        case kCLAmpSpeed:
            if (message.FindInt16("Slider", &slider) == B_OK) {
                // Converted, 1000 is normal speed; MPRIS refuses a rate of 0 or below.
                int32 perMille = speedFromRaw(slider, true);
                if (perMille > 0) {
                    c.kind = CommandKind::SetRate;
                    // 1500 per mille gives a rate of 1.5.
                    c.value = perMille / 1000.0;
                }
            }
            break;
        default:
            break;  // 806 is nobody's; 810, panning, has no MPRIS match
    }
    return c;
}

}  // namespace tezu::bridge
