/*
 * Enlarges a canvas of colour indices by copying, so no index appears that was not in the canvas
 * or the transparent value.
 */
#include "platform/IconScale.h"

#include <algorithm>

#include "platform/View.h"

namespace tezu::kit {

std::vector<uint8> scaledIcon(std::span<const uint8> canvas, int width, int height, int toWidth,
                              int toHeight) {
    // A negative size would turn into a huge size_t in the allocation below.
    width = std::max(0, width);
    height = std::max(0, height);
    toWidth = std::max(0, toWidth);
    toHeight = std::max(0, toHeight);
    std::vector<uint8> out(size_t(toWidth) * size_t(toHeight), B_TRANSPARENT_MAGIC_CMAP8);
    if (width == 0 || height == 0) {
        return out;
    }
    // 16x16 on 40x40 gives factor 2 and a margin of 4, so x = 7 shows column (7 - 4) / 2 = 1. For
    // 32x32 on 16x16 the quotient 0 becomes 1 and left is -8, which shows columns 8 to 23.
    const int factor = std::max(1, std::min(toWidth / width, toHeight / height));
    const int left = (toWidth - width * factor) / 2;
    const int top = (toHeight - height * factor) / 2;
    for (int y = 0; y < toHeight; ++y) {
        const int sy = y - top;
        if (sy < 0 || sy >= height * factor) {
            continue;
        }
        for (int x = 0; x < toWidth; ++x) {
            const int sx = x - left;
            if (sx < 0 || sx >= width * factor) {
                continue;
            }
            const size_t at = size_t(sy / factor) * size_t(width) + size_t(sx / factor);
            if (at < canvas.size()) {
                out[size_t(y) * size_t(toWidth) + size_t(x)] = canvas[at];
            }
        }
    }
    return out;
}

}  // namespace tezu::kit
