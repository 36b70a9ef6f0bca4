// Draws the module as a picture: 4 x 20 cells of 5 x 8 dots on a backlit
// panel, as the glass would look (backlight colour and level, contrast,
// marquee position, cursor).
#pragma once

#include "emulator/LcdModel.h"
#include "emulator/Png.h"

namespace emulator {

constexpr int DOT_SIZE = 3;   // pixels of one dot
constexpr int DOT_PITCH = 4;  // dot plus gap
constexpr int PANEL_MARGIN = 16;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colours the picture uses for a backlight and contrast level.
struct PanelColours {
    Rgb background;
    Rgb litDot;
    Rgb unlitDot;
};
PanelColours panelColours(int backlight, int contrast);

// Whether the dot at (dot row 0..7, dot column 0..4) of a screen cell is lit
// now, with the marquee's pixel offset and the cursor.
bool dotLit(const LcdModel& model, int row, int column, int dotRow, int dotColumn);

Image renderPicture(const LcdModel& model);

// Top-left pixel of a dot in the picture.
int dotX(int column, int dotColumn);
int dotY(int row, int dotRow);

}  // namespace emulator
