/*
 * Renders the LCD model as text inside a box-drawn frame, either as plain lines or with ANSI
 * escapes that redraw it in place on a terminal. Both forms take their rows and their closing
 * status line from the same helpers, so they differ only in title placement, colours and line
 * ends. Panel colours cover the cells alone, not the frame.
 */
#include "emulator/TerminalView.h"

#include <cstdio>

#include "emulator/LcdPicture.h"

namespace emulator {

namespace {

const char* const OFF_TEXT = "display off";

// Counts screen columns, not bytes: the character takes three bytes in UTF-8, so 20 columns give
// 60 bytes.
std::string horizontal(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += "─";
    }
    return s;
}

// The 20 cells of a row as UTF-8; while hidden, blank with the notice on row 1.
std::string rowText(const LcdModel& model, int row) {
    if (!model.displayOn()) {
        std::string line(COLUMNS, ' ');
        if (row == 1) {
            const std::string notice = OFF_TEXT;
            // The 11 characters start at column (20 - 11) / 2 = 4; replacing as many blanks keeps
            // the row's width.
            line.replace((COLUMNS - notice.size()) / 2, notice.size(), notice);
        }
        return line;
    }
    std::string line;
    for (int c = 0; c < COLUMNS; ++c) {
        line += cellText(model.visibleCell(row, c), model);
    }
    return line;
}

std::string levels(const LcdModel& model) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "backlight %3d%%  contrast %3d%%", model.backlight(),
                  model.contrast());
    std::string s = buf;
    if (!model.displayOn()) {
        s += "  ";
        s += OFF_TEXT;
    }
    return s;
}

}  // namespace

std::string frameText(const LcdModel& model, const std::string& title) {
    std::string out = title + "\n┌" + horizontal(COLUMNS) + "┐\n";
    for (int r = 0; r < ROWS; ++r) {
        out += "│" + rowText(model, r) + "│\n";
    }
    out += "└" + horizontal(COLUMNS) + "┘\n" + levels(model) + "\n";
    return out;
}

std::string frameAnsi(const LcdModel& model, const std::string& title) {
    const PanelColours colours = panelColours(model.backlight(), model.contrast());
    // With colour components up to 255 the two sequences need 38 characters and a terminator.
    char colour[64];
    // Background first, then foreground; a hidden display writes its notice in the unlit dots'
    // colour.
    std::snprintf(colour, sizeof colour, "\x1b[48;2;%d;%d;%dm\x1b[38;2;%d;%d;%dm",
                  colours.background.r, colours.background.g, colours.background.b,
                  model.displayOn() ? colours.litDot.r : colours.unlitDot.r,
                  model.displayOn() ? colours.litDot.g : colours.unlitDot.g,
                  model.displayOn() ? colours.litDot.b : colours.unlitDot.b);
    const std::string reset = "\x1b[0m";
    // Erasing to the end of the line removes what a longer earlier line left, since the frame
    // starts from cursor home without clearing the screen.
    const std::string endLine = "\x1b[K\r\n";
    std::string out = "\x1b[H" + title + endLine + "┌" + horizontal(COLUMNS) + "┐" + endLine;
    for (int r = 0; r < ROWS; ++r) {
        // The reset comes before the right border, so neither it nor the erased rest of the line
        // takes the panel's background.
        out += "│" + std::string(colour) + rowText(model, r) + reset + "│" + endLine;
    }
    out += "└" + horizontal(COLUMNS) + "┘" + endLine + levels(model) + endLine;
    return out;
}

}  // namespace emulator
