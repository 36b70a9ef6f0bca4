// The colour map behind the icon's indices: what a true-colour backend
// paints for each of them.
#include "platform/Palette.h"

#include <gtest/gtest.h>

#include <set>

#include "replicant/Icon.h"

namespace {

using tezu::kit::colorForIndex;

int brightness(rgb_color c) {
    return c.red + c.green + c.blue;
}

TEST(Palette, TheTransparentIndexIsNoColourAtAll) {
    EXPECT_EQ(colorForIndex(B_TRANSPARENT_MAGIC_CMAP8).alpha, 0);
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(colorForIndex(uint8(i)).alpha, 255) << "index " << i;
    }
}

TEST(Palette, TheLowIndicesAreGreysFromBlackUp) {
    EXPECT_EQ(colorForIndex(0), (rgb_color{0, 0, 0, 255}));
    EXPECT_EQ(colorForIndex(31), (rgb_color{255, 255, 255, 255}));
    for (int i = 0; i < 32; ++i) {
        rgb_color c = colorForIndex(uint8(i));
        EXPECT_TRUE(c.red == c.green && c.green == c.blue) << "index " << i << " is a grey";
        if (i) {
            EXPECT_GT(c.red, colorForIndex(uint8(i - 1)).red)
                << "index " << i << " is lighter than the one before";
        }
    }
}

TEST(Palette, TheIconsTwoScreensTellOnFromOff) {
    // Image 1 (module on) fills its screen with 32, image 0 (off) with 37:
    // the lit screen is the lighter one, and both are coloured, not grey.
    rgb_color on = colorForIndex(32), off = colorForIndex(37);
    EXPECT_GT(brightness(on), brightness(off) + 60);
    EXPECT_GT(on.blue, on.red);
    EXPECT_GT(off.blue, off.red);
    // The dots on the lit screen (25) stand out from it.
    EXPECT_NE(colorForIndex(25), on);

    // Every index the icon uses has its own colour.
    std::set<uint8> used(dispIcon, dispIcon + 512);
    used.erase(B_TRANSPARENT_MAGIC_CMAP8);
    EXPECT_EQ(used, (std::set<uint8>{0, 3, 5, 8, 18, 21, 25, 32, 37}));
    std::set<uint32> colours;
    for (uint8 index : used) {
        rgb_color c = colorForIndex(index);
        colours.insert(uint32(c.red) << 16 | uint32(c.green) << 8 | c.blue);
    }
    EXPECT_EQ(colours.size(), used.size());
}

}  // namespace
