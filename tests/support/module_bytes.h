// What the module and the icon look like after the replicant's own
// operations, for end-to-end tests that compare bytes and icon text.
#pragma once

#include <cstdio>
#include <string>

#include "replicant/Icon.h"
#include "tests/support/testkit.h"

namespace testkit {

// What standby sends: backlight 0, display off.
inline Bytes standbyBytes() { return {0x0E, 0x00, 0x02}; }

// What initDisplay sends with the given levels: 93 bytes.
inline Bytes startupBytes(uint8_t contrast, uint8_t brightness) {
    Bytes b = {0x0F, contrast, 0x0E, brightness, 0x03, 0x04, 0x10, 0x14, 0x01, 0x16, 0xFF, 0x01, 0x10};
    for (const char* row : {" ================== ", "        Tezu        ", "        V0.4        ",
                            " ================== "}) {
        b.insert(b.end(), row, row + 20);
    }
    return b;
}

// The VU-meter frame: cursor home and four rows.
inline Bytes vuMeterFrameBytes() {
    return concat({{0x01}, bytes("    ::vu-meter::    "), bytes("L                   "), bytes("R                   "),
                   bytes("                    ")});
}

// What the plug-in sends in Init: the module's scroll-off (0x14), then the frame.
inline Bytes pluginStartBytes() {
    return concat({{0x14}, vuMeterFrameBytes()});
}

// The icon as `tezu-deskbar icon` prints image 0 (module off) or 1 (on).
inline std::string iconText(int image) {
    std::string out;
    char cell[4];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t v = dispIcon[256 * image + 16 * y + x];
            std::snprintf(cell, sizeof cell, v == 0xFF ? ".." : "%02x", v);
            out += (x ? " " : "") + std::string(cell);
        }
        out += "\n";
    }
    return out;
}

}  // namespace testkit
