// Text from outside for a line on standard error: a path a bus peer sent,
// an answer from a server on the network. Header-only, so that programs
// that do not link the kit (tezu-lcd) use the same rule.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tezu::kit {

// `text` with every control byte (a line feed, a carriage return, an
// escape) written as \xNN, so that it can make no line and no terminal
// effect of its own. Other bytes stay as they are.
inline std::string withControlBytesEscaped(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

}  // namespace tezu::kit
