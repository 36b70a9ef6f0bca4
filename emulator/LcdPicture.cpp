#include "emulator/LcdPicture.h"

#include <algorithm>
#include <vector>

#include "emulator/LcdFont.h"

namespace emulator {

namespace {

// A yellow-green LED backlight, and the panel as it looks unlit.
constexpr Rgb BACKLIGHT_ON{0xA8, 0xCC, 0x3C};
constexpr Rgb BACKLIGHT_OFF{0x3A, 0x42, 0x2C};
constexpr Rgb INK{0x14, 0x1E, 0x0A};

constexpr int CELL_PITCH_X = 6 * DOT_PITCH;  // 5 dots and a dot's gap between cells
constexpr int CELL_PITCH_Y = 9 * DOT_PITCH;  // 8 dots and a dot's gap between rows

Rgb mix(Rgb a, Rgb b, int weight /* 0..1000 towards b */) {
    auto one = [&](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>((x * (1000 - weight) + y * weight) / 1000);
    };
    return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b)};
}

// Whether a dot of a cell's own shape is lit: characters from the font or
// the custom table, bar pieces as `barColumns` dot columns across the rows of
// the style byte (bit 7 the top row; a style of 0 fills every row).
bool cellDot(const LcdModel& model, const Cell& cell, int dotRow, int dotColumn) {
    if (cell.isBar) {
        const uint8_t style = cell.barStyle ? cell.barStyle : 0xFF;
        return dotColumn < cell.barColumns && (style & (0x80 >> dotRow));
    }
    return glyphFor(model, cell.code)[dotRow] & (0x10 >> dotColumn);
}

}  // namespace

PanelColours panelColours(int backlight, int contrast) {
    backlight = std::clamp(backlight, 0, 100);
    contrast = std::clamp(contrast, 0, 100);
    PanelColours colours;
    colours.background = mix(BACKLIGHT_OFF, BACKLIGHT_ON, backlight * 10);
    // More contrast darkens the lit dots and lets the unlit ones show faintly,
    // as on the glass.
    colours.litDot = mix(colours.background, INK, std::min(1000, 400 + contrast * 6));
    colours.unlitDot = mix(colours.background, INK, 40 + contrast * 12 / 10);
    return colours;
}

int dotX(int column, int dotColumn) {
    return PANEL_MARGIN + column * CELL_PITCH_X + dotColumn * DOT_PITCH;
}
int dotY(int row, int dotRow) {
    return PANEL_MARGIN + row * CELL_PITCH_Y + dotRow * DOT_PITCH;
}

bool dotLit(const LcdModel& model, int row, int column, int dotRow, int dotColumn) {
    if (!model.displayOn()) {
        return false;
    }
    bool lit;
    if (row == model.marqueeRow()) {
        // The marquee moves the row's strip by pixel columns; a strip column
        // that falls on the gap between two characters lights nothing.
        const int strip = (column * BAR_STEPS + dotColumn + model.marqueePixelOffset()) %
                          (MARQUEE_LENGTH * BAR_STEPS);
        const int sub = strip % BAR_STEPS;
        lit = sub < 5 && cellDot(model, model.stripCell(row, strip / BAR_STEPS), dotRow, sub);
    } else {
        lit = cellDot(model, model.cell(row, column), dotRow, dotColumn);
    }
    if (row == model.cursorRow() && column == model.cursorColumn()) {
        switch (model.cursorStyle()) {
            case UNDERLINE_CURSOR:
                lit = lit || dotRow == 7;
                break;
            case BLOCK_CURSOR:  // a still picture shows the blink's lit phase
                lit = true;
                break;
            case INVERTING_CURSOR:
                lit = !lit;
                break;
            default:
                break;
        }
    }
    return lit;
}

Image renderPicture(const LcdModel& model) {
    Image image;
    image.width = 2 * PANEL_MARGIN + COLUMNS * CELL_PITCH_X - DOT_PITCH - (DOT_PITCH - DOT_SIZE);
    image.height = 2 * PANEL_MARGIN + ROWS * CELL_PITCH_Y - DOT_PITCH - (DOT_PITCH - DOT_SIZE);
    const PanelColours colours = panelColours(model.backlight(), model.contrast());
    // One row of background, copied down the picture.
    const size_t stride = static_cast<size_t>(image.width) * 3;
    std::vector<uint8_t> line(stride);
    for (size_t i = 0; i < stride; i += 3) {
        line[i] = colours.background.r;
        line[i + 1] = colours.background.g;
        line[i + 2] = colours.background.b;
    }
    image.rgb.reserve(stride * image.height);
    for (int y = 0; y < image.height; ++y) {
        image.rgb.insert(image.rgb.end(), line.begin(), line.end());
    }
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            for (int dy = 0; dy < 8; ++dy) {
                for (int dx = 0; dx < 5; ++dx) {
                    const Rgb c =
                        dotLit(model, row, column, dy, dx) ? colours.litDot : colours.unlitDot;
                    const int x0 = dotX(column, dx), y0 = dotY(row, dy);
                    for (int y = y0; y < y0 + DOT_SIZE; ++y) {
                        uint8_t* p = image.rgb.data() + y * stride + x0 * 3;
                        for (int x = 0; x < DOT_SIZE; ++x, p += 3) {
                            p[0] = c.r;
                            p[1] = c.g;
                            p[2] = c.b;
                        }
                    }
                }
            }
        }
    }
    return image;
}

}  // namespace emulator
