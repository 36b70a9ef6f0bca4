// The icon's scaling: whole factors only, centred, transparent around the
// canvas and where a short canvas ends, never a blend of two pixels.
#include <gtest/gtest.h>

#include <vector>

#include "platform/IconScale.h"
#include "platform/View.h"

namespace {

constexpr uint8 kClear = B_TRANSPARENT_MAGIC_CMAP8;

// A canvas whose every pixel is its own index (x + width y, below 255), so
// a scaled pixel tells where it came from.
std::vector<uint8> numbered(int width, int height) {
    std::vector<uint8> canvas(size_t(width * height));
    for (size_t i = 0; i < canvas.size(); ++i) {
        canvas[i] = uint8(i);
    }
    return canvas;
}

TEST(IconScale, EachPixelIsTheCanvasPixelOfItsBlock) {
    struct Row {
        const char* name;
        int width, height;      // the canvas
        int toWidth, toHeight;  // the picture
        int x, y;               // a pixel of the picture
        int expected;           // the canvas index it shows, or kClear
    };
    const Row rows[] = {
        {"16 on 16: as drawn", 16, 16, 16, 16, 5, 7, 5 + 16 * 7},
        {"16 on 16: the last pixel", 16, 16, 16, 16, 14, 15, 14 + 16 * 15},
        {"16 on 22: a 3 pixel border", 16, 16, 22, 22, 2, 2, kClear},
        {"16 on 22: the canvas from (3, 3)", 16, 16, 22, 22, 3, 3, 0},
        {"16 on 22: its last pixel", 16, 16, 22, 22, 18, 18, 15 + 16 * 15},
        {"16 on 22: the far border", 16, 16, 22, 22, 19, 19, kClear},
        {"16 on 24: 4 pixels round", 16, 16, 24, 24, 4, 4, 0},
        {"16 on 24: the border", 16, 16, 24, 24, 20, 10, kClear},
        {"16 on 32: 2 x 2 blocks", 16, 16, 32, 32, 1, 1, 0},
        {"16 on 32: the next block", 16, 16, 32, 32, 2, 1, 1},
        {"16 on 32: a block's far corner", 16, 16, 32, 32, 11, 9, 5 + 16 * 4},
        {"16 on 47: 2 x 2, a border of 7 and 8", 16, 16, 47, 47, 7, 7, 0},
        {"16 on 47: the border's wide side", 16, 16, 47, 47, 39, 39, kClear},
        {"16 on 48: 3 x 3 blocks", 16, 16, 48, 48, 3, 5, 1 + 16 * 1},
        {"16 on 48: the last block", 16, 16, 48, 48, 45, 44, 15 + 16 * 14},
        {"16 on 64: 4 x 4 blocks", 16, 16, 64, 64, 63, 0, 15},
        {"16 on 64: inside a block", 16, 16, 64, 64, 9, 10, 2 + 16 * 2},
        {"4 x 2 on 8 x 8: the smaller factor", 4, 2, 8, 8, 2, 2, 1},
        {"4 x 2 on 8 x 8: above the canvas", 4, 2, 8, 8, 2, 1, kClear},
        {"4 x 2 on 8 x 8: below it", 4, 2, 8, 8, 0, 6, kClear},
        {"16 on 8: the middle kept", 16, 16, 8, 8, 0, 0, 4 + 16 * 4},
        {"16 on 8: its far corner", 16, 16, 8, 8, 7, 7, 11 + 16 * 11},
    };
    for (const Row& row : rows) {
        const std::vector<uint8> canvas = numbered(row.width, row.height);
        const std::vector<uint8> picture =
            tezu::kit::scaledIcon(canvas, row.width, row.height, row.toWidth, row.toHeight);
        ASSERT_EQ(picture.size(), size_t(row.toWidth * row.toHeight)) << row.name;
        EXPECT_EQ(int(picture[size_t(row.y * row.toWidth + row.x)]), row.expected) << row.name;
    }
}

TEST(IconScale, NoPixelIsABlend) {
    // Two colours in a checker board: at every size, every pixel of the
    // picture is one of them or clear, and each colour's blocks are square.
    std::vector<uint8> checker(256);
    for (int i = 0; i < 256; ++i) {
        checker[size_t(i)] = uint8((i % 16 + i / 16) % 2 ? 32 : 37);
    }
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const std::vector<uint8> picture = tezu::kit::scaledIcon(checker, 16, 16, size, size);
        const int factor = size / 16, border = (size - 16 * factor) / 2;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const uint8 seen = picture[size_t(y * size + x)];
                const bool inside = x >= border && y >= border && x < border + 16 * factor &&
                                    y < border + 16 * factor;
                const int cx = (x - border) / factor, cy = (y - border) / factor;
                const uint8 expected =
                    inside ? checker[size_t(cx + 16 * cy)] : B_TRANSPARENT_MAGIC_CMAP8;
                ASSERT_EQ(int(seen), int(expected)) << size << " px at " << x << ", " << y;
            }
        }
    }
}

TEST(IconScale, AShortOrEmptyCanvasIsClearWhereItHasNoPixel) {
    const std::vector<uint8> two = {3, 4};
    const std::vector<uint8> picture = tezu::kit::scaledIcon(two, 16, 16, 32, 32);
    EXPECT_EQ(picture[0], 3);
    EXPECT_EQ(picture[1], 3);
    EXPECT_EQ(picture[2], 4);
    EXPECT_EQ(picture[4], kClear);
    EXPECT_EQ(picture[32 * 31 + 31], kClear);

    EXPECT_EQ(tezu::kit::scaledIcon({}, 0, 0, 4, 4), std::vector<uint8>(16, kClear));
    EXPECT_EQ(tezu::kit::scaledIcon(two, 2, 1, 0, 0), std::vector<uint8>{});
}

}  // namespace
