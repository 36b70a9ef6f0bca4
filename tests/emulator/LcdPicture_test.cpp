// The picture of the module: PNG encoding and the dots it shows.
#include "emulator/LcdPicture.h"

#include <gtest/gtest.h>

#include <chrono>

#include "emulator/LcdFont.h"
#include "emulator/Png.h"
#include "tests/emulator/PngReader.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using emulator::LcdModel;

namespace {

emulator::Rgb pixel(const emulator::Image& image, int x, int y) {
    // Pixels are three bytes each, rows from the top without padding. In an image 3 wide, x 2 and
    // y 1 start at (1 x 3 + 2) x 3 = 15. There is no bounds check, so x and y must lie inside the
    // image.
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// The colour at the middle of a dot.
emulator::Rgb dotColour(const emulator::Image& image, int row, int column, int dotRow,
                        int dotColumn) {
    return pixel(image, emulator::dotX(column, dotColumn) + 1, emulator::dotY(row, dotRow) + 1);
}

// Round trip through the tests' PNG reader. The image is not square and its pixels all differ, so
// swapped sides, rows or channels would show.
TEST(Png, encodesWhatItIsGiven) {
    emulator::Image image;
    image.width = 3;
    image.height = 2;
    image.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint8_t> file = emulator::encodePng(image);
    std::string error;
    auto back = pngreader::readPng(file, error);
    // ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->rgb, image.rgb);
}

TEST(Png, refusesMalformedImages) {
    emulator::Image wrongSize;
    wrongSize.width = 2;
    wrongSize.height = 2;
    // A 2 x 2 image needs 12 bytes and this one has 5. The encoder answers an image it can't use
    // with an empty file.
    wrongSize.rgb.resize(5);
    EXPECT_TRUE(emulator::encodePng(wrongSize).empty());
    EXPECT_TRUE(emulator::encodePng(emulator::Image{}).empty());
}

TEST(LcdPicture, showsCharacterShapesAsDots) {
    LcdModel model([] { return 0ms; });
    // Hides the cursor, writes an A at home and a full block in the last cell, column 19 of row 3.
    // A visible cursor could add dots that the comparison doesn't expect.
    model.feed(
        "\x14\x04"
        "A\x11\x13\x03\xff"s);  // scrolling off: the last cell stays
    const emulator::Image image = emulator::renderPicture(model);
    std::string error;
    auto back = pngreader::readPng(emulator::encodePng(image), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->rgb, image.rgb);

    // Backlight 100 and contrast 50 are the module's power-up levels, which the bytes above leave
    // alone.
    const auto colours = emulator::panelColours(100, 50);
    const emulator::Glyph& a = emulator::romGlyph('A');
    for (int dy = 0; dy < 8; ++dy) {
        for (int dx = 0; dx < 5; ++dx) {
            // Bit 0x10 is the leftmost dot: a row of 0x11 lights dots 0 and 4.
            const bool lit = a[dy] & (0x10 >> dx);
            EXPECT_EQ(dotColour(image, 0, 0, dy, dx), lit ? colours.litDot : colours.unlitDot)
                << "A, dot " << dy << "," << dx;
            EXPECT_EQ(dotColour(image, 3, 19, dy, dx), colours.litDot) << "full block";
            EXPECT_EQ(dotColour(image, 1, 5, dy, dx), colours.unlitDot) << "blank cell";
        }
    }
    EXPECT_EQ(pixel(image, 0, 0), colours.background);
}

TEST(LcdPicture, backlightAndContrastSetTheColours) {
    const auto bright = emulator::panelColours(100, 50);
    const auto dim = emulator::panelColours(20, 50);
    const auto off = emulator::panelColours(0, 50);
    auto brightness = [](emulator::Rgb c) { return c.r + c.g + c.b; };
    EXPECT_GT(brightness(bright.background), brightness(dim.background));
    EXPECT_GT(brightness(dim.background), brightness(off.background));
    const auto flat = emulator::panelColours(100, 0);
    const auto sharp = emulator::panelColours(100, 100);
    // More contrast makes a lit dot darker. On this panel lit dots are the dark ones, as the next
    // check says.
    EXPECT_LT(brightness(sharp.litDot), brightness(flat.litDot));
    EXPECT_LT(brightness(bright.litDot), brightness(bright.unlitDot));

    LcdModel model([] { return 0ms; });
    // Level 0x14 is 20, the same as dim, so the picture must take its colours from the module's
    // state.
    model.feed("\x0e\x14"s);
    EXPECT_EQ(pixel(emulator::renderPicture(model), 0, 0), dim.background);
}

TEST(LcdPicture, hiddenDisplayLightsNoDot) {
    LcdModel model([] { return 0ms; });
    // Hides the display after two full blocks. The module keeps them, so the restore below brings
    // the dots back without new text.
    model.feed("\x04\xff\xff\x02"s);
    const auto image = emulator::renderPicture(model);
    const auto colours = emulator::panelColours(100, 50);
    EXPECT_EQ(dotColour(image, 0, 0, 3, 3), colours.unlitDot);
    model.feed("\x03"s);
    EXPECT_EQ(dotColour(emulator::renderPicture(model), 0, 0, 3, 3), colours.litDot);
}

TEST(LcdPicture, barsLightColumnsInTheStyleRows) {
    LcdModel model([] { return 0ms; });
    // 8 pixel columns over cells 0 and 1: a full cell and 2 columns; style 0x3C
    // lights dot rows 2 to 5.
    model.feed("\x04\x12\x00\x3c\x00\x01\x08\x00"s);
    for (int dy = 0; dy < 8; ++dy) {
        const bool row = dy >= 2 && dy <= 5;
        for (int dx = 0; dx < 5; ++dx) {
            EXPECT_EQ(emulator::dotLit(model, 0, 0, dy, dx), row) << dy << "," << dx;
            // A cell is six pixel columns, five of dots and one for the gap. Cell 0 uses up 6 of
            // the 8, and the other 2 light the first two dot columns here.
            EXPECT_EQ(emulator::dotLit(model, 0, 1, dy, dx), row && dx < 2) << dy << "," << dx;
        }
    }
}

TEST(LcdPicture, marqueeMovesByPixelColumns) {
    std::chrono::milliseconds now{0};
    LcdModel model([&] { return now; });
    model.feed("\x04\x0c\xff\x16\x00\x01\x05"s);  // full block in cell 0, one column per 50 ms
    EXPECT_TRUE(emulator::dotLit(model, 0, 0, 0, 0));
    now = 50ms;  // the strip moved one column left: cell 0 shows the block's columns 1..4
    EXPECT_TRUE(emulator::dotLit(model, 0, 0, 0, 3));
    EXPECT_FALSE(emulator::dotLit(model, 0, 0, 0, 4)) << "the gap after the block";
    now = 300ms;  // six columns: the block has left the screen at the left
    EXPECT_FALSE(emulator::dotLit(model, 0, 0, 0, 0));
    // 39 characters are 234 of the strip's 240 columns. Six are left to go, so the block stands
    // one cell to the right of its start.
    now = 300ms * 39;  // and comes back from the right
    EXPECT_TRUE(emulator::dotLit(model, 0, 1, 0, 0));
}

TEST(LcdPicture, cursorStyles) {
    LcdModel model([] { return 0ms; });
    // The cursor is at home, and style bytes don't move it, so cell 0 of row 0 is the one to look
    // at.
    model.feed("\x05"s);
    EXPECT_TRUE(emulator::dotLit(model, 0, 0, 7, 2)) << "underline";
    EXPECT_FALSE(emulator::dotLit(model, 0, 0, 3, 2));
    model.feed("\x07"s);
    EXPECT_TRUE(emulator::dotLit(model, 0, 0, 3, 2)) << "inverting block on a blank cell";
    model.feed("\x04"s);
    EXPECT_FALSE(emulator::dotLit(model, 0, 0, 7, 2)) << "hidden";
}

TEST(LcdPicture, customCharactersUseTheirRows) {
    LcdModel model([] { return 0ms; });
    // Defines character 5 with only two opposite corners lit, top right and bottom left, and shows
    // it with 85. Flipping the rows or the columns would light the wrong corners.
    model.feed("\x04\x19\x05\x01\x00\x00\x00\x00\x00\x00\x10\x85"s);
    EXPECT_TRUE(emulator::dotLit(model, 0, 0, 0, 4));
    EXPECT_TRUE(emulator::dotLit(model, 0, 0, 7, 0));
    EXPECT_FALSE(emulator::dotLit(model, 0, 0, 0, 0));
}

}  // namespace
