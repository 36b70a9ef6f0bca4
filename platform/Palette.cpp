#include "platform/Palette.h"

namespace tezu::kit {

namespace {

constexpr uint8 clampByte(int value) {
    return uint8(value < 0 ? 0 : value > 255 ? 255 : value);
}

std::array<rgb_color, 256> buildMap() {
    std::array<rgb_color, 256> map{};
    // Greys: even steps from black to white, so the icon's outline (0, 3, 5,
    // 8) reads as black and dark greys and its bevel (18, 21, 25) as lighter ones.
    for (int i = 0; i < 32; ++i) {
        uint8 v = clampByte(i * 255 / 31);
        map[size_t(i)] = {v, v, v, 255};
    }
    // Blue: the icon's screen is 32 while the module is on (pale, lit) and
    // 37 while it is off (a step darker and deeper).
    for (int k = 0; k < 32; ++k) {
        map[size_t(32 + k)] = {clampByte(176 - 12 * k), clampByte(200 - 10 * k),
                               clampByte(255 - 5 * k), 255};
    }
    for (int k = 0; k < 32; ++k) {
        map[size_t(64 + k)] = {clampByte(255 - 6 * k), clampByte(64 - 4 * k), clampByte(64 - 4 * k),
                               255};
    }
    for (int k = 0; k < 32; ++k) {
        map[size_t(96 + k)] = {clampByte(64 - 4 * k), clampByte(255 - 6 * k), clampByte(64 - 4 * k),
                               255};
    }
    constexpr uint8 level[5] = {0, 64, 128, 192, 255};
    for (int r = 0; r < 5; ++r) {
        for (int g = 0; g < 5; ++g) {
            for (int b = 0; b < 5; ++b) {
                map[size_t(128 + 25 * r + 5 * g + b)] = {level[r], level[g], level[b], 255};
            }
        }
    }
    map[253] = {255, 255, 208, 255};
    map[254] = {216, 232, 255, 255};
    map[B_TRANSPARENT_MAGIC_CMAP8] = {0, 0, 0, 0};
    return map;
}

}  // namespace

const std::array<rgb_color, 256>& systemColorMap() {
    static const std::array<rgb_color, 256> map = buildMap();
    return map;
}

rgb_color colorForIndex(uint8 index) {
    return systemColorMap()[index];
}

}  // namespace tezu::kit
