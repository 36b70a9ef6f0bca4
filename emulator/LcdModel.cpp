/*
 * Emulates a character display fed with a byte stream. feed splits the stream into text, which
 * goes through put to the cell at the cursor, and commands, which execute runs once their
 * parameters are in. Both change the cell grid, the cursor and the modes, and revision_ rises with
 * changes to what is shown. The marquee never alters the stored cells: visibleCell works out the
 * shifted row from the clock at the time of reading, and text() renders the result as UTF-8.
 */
#include "emulator/LcdModel.h"

#include <algorithm>
#include <cstdio>

namespace emulator {

namespace {

// A steady clock never jumps when the system time is set, so the marquee doesn't either.
std::chrono::milliseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

std::string hexByte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// Text bytes as they would read in a C string literal, so control and high
// bytes stay visible in the trace.
std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x" + hexByte(c);
        }
    }
    return out + "\"";
}

constexpr int PIXEL_COLUMNS = MARQUEE_LENGTH * BAR_STEPS;  // one turn of the marquee

}  // namespace

// Maps a raw controller code to the byte kept in a cell. For example 0x0A gives 0x0A & 7 = 2,
// hence custom character 2, stored as 0x82; codes from 0x10 up pass unchanged, except 0x1F.
uint8_t controllerCharacter(uint8_t data) {
    if (data < 0x10) {
        return static_cast<uint8_t>(FIRST_CUSTOM + (data & 7));  // 0x08-0x0F mirror 0x00-0x07
    }
    if (data == 0x1F) {
        return FULL_BLOCK;
    }
    return data;
}

// These counts must agree with the parameters execute reads: CUSTOM_CHAR, for one, takes an index
// and eight rows, p[0] to p[8]. Too small a count would make execute read bytes left over from an
// earlier command. Unknown commands count as 0 and so run at once, where execute ignores them.
int parameterCount(uint8_t command) {
    switch (command) {
        case BACKLIGHT:
        case CONTRAST:
            return 1;
        case SET_CURSOR:
        case MARQUEE_CHAR:
        case CONTROLLER_WRITE:
            return 2;
        case MARQUEE:
            return 3;
        case HORIZONTAL_BAR:
            return 6;
        case CUSTOM_CHAR:
            return 9;
        default:
            return 0;
    }
}

// An empty clock falls back to steadyNow; a caller that passes its own controls the marquee's
// time.
LcdModel::LcdModel(Clock clock) : clock_(clock ? std::move(clock) : Clock(steadyNow)) {
    reboot();
    // reboot counts itself as a change, so the count is put back to start at 0.
    revision_ = 0;
}

std::chrono::milliseconds LcdModel::now() const {
    return clock_();
}

// Restores the power-on state, for the constructor and the REBOOT command alike. marqueeStart_ can
// stay as it is, since it is read only while marqueeRow_ is 0 or more. revision_ goes up rather
// than back to 0, so a reader comparing revisions notices the reboot.
void LcdModel::reboot() {
    for (auto& row : cells_) {
        row.fill(Cell{});
    }
    for (auto& glyph : custom_) {
        glyph.fill(0);
    }
    marqueeChars_.fill(' ');
    cursorRow_ = 0;
    cursorColumn_ = 0;
    cursorStyle_ = BLOCK_CURSOR;
    displayOn_ = true;
    wrap_ = true;
    scroll_ = true;
    backlight_ = 100;
    contrast_ = 50;
    marqueeRow_ = -1;
    marqueeStep_ = 1;
    marqueeUpdate_ = 5;
    ++revision_;
}

void LcdModel::trace(const std::string& line) {
    if (trace_) {
        trace_(line);
    }
}

void LcdModel::flushText() {
    if (!textRun_.empty()) {
        trace("text " + quoted(textRun_));
        textRun_.clear();
    }
}

// The pending command lives in members, so a command may be split over several calls: its code can
// end one buffer and its parameters start the next. While one is pending, every byte is a
// parameter, even one that would otherwise be text or a command.
void LcdModel::feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        if (command_ != 0) {
            params_[have_++] = b;
            if (have_ == needed_) {
                uint8_t command = command_;
                // Cleared before the command runs, so the next byte is read as text or a new
                // command.
                command_ = 0;
                execute(command, params_.data());
            }
            continue;
        }
        if (b >= 0x20) {
            if (trace_) {
                textRun_ += static_cast<char>(b);
            }
            put(b);
            continue;
        }
        // The gathered text goes out before the command's own line, which keeps the trace in the
        // order of the bytes.
        flushText();
        int count = parameterCount(b);
        if (count > 0) {
            command_ = b;
            needed_ = count;
            have_ = 0;
        } else {
            execute(b, nullptr);
        }
    }
    // A run of text doesn't carry over to the next call, so the trace is complete when feed
    // returns.
    flushText();
}

void LcdModel::put(uint8_t code) {
    // Replaces the whole cell, so a bar piece that stood here is gone.
    cells_[cursorRow_][cursorColumn_] = Cell{code};
    ++revision_;
    advance();
}

// Moves the cursor on after a character. Writing the last cell of the last
// row scrolls at once when scrolling is on, as the module does; that is why a
// program that fills all four rows from home switches scrolling off first.
void LcdModel::advance() {
    if (cursorColumn_ < COLUMNS - 1) {
        ++cursorColumn_;
        return;
    }
    // With wrap off the cursor stays in the last column, and each further character overwrites the
    // one there.
    if (!wrap_) {
        return;
    }
    cursorColumn_ = 0;
    lineFeed();
}

// Moves down one row and leaves the column alone; advance sets the column to 0 itself before
// calling. On the last row it either scrolls, with the cursor staying on that row, or returns to
// the top row without clearing anything.
void LcdModel::lineFeed() {
    if (cursorRow_ < ROWS - 1) {
        ++cursorRow_;
    } else if (scroll_) {
        scrollUp();
    } else {
        cursorRow_ = 0;
    }
}

void LcdModel::scrollUp() {
    // Copies from the top down, so each row is read before it is overwritten.
    for (int r = 0; r + 1 < ROWS; ++r) {
        cells_[r] = cells_[r + 1];
    }
    cells_[ROWS - 1].fill(Cell{});
    ++revision_;
}

// Runs one complete command; p holds its parameters and is null for a command that has none.
// Values are clamped or the command is ignored before anything is used as an index, because
// parameters can be any byte.
void LcdModel::execute(uint8_t command, const uint8_t* p) {
    // Trace lines are only built while someone reads them.
    auto note = [this](auto&& line) {
        if (trace_) {
            trace_(line());
        }
    };
    switch (command) {
        case CURSOR_HOME:
            note([&] { return std::string("01 cursor home"); });
            cursorRow_ = 0;
            cursorColumn_ = 0;
            ++revision_;
            break;
        case HIDE_DISPLAY:
            note([&] { return std::string("02 hide display"); });
            displayOn_ = false;
            ++revision_;
            break;
        case RESTORE_DISPLAY:
            note([&] { return std::string("03 restore display"); });
            displayOn_ = true;
            ++revision_;
            break;
        case HIDE_CURSOR:
        case UNDERLINE_CURSOR:
        case BLOCK_CURSOR:
        case INVERTING_CURSOR: {
            static const char* const names[] = {"hide cursor", "underline cursor",
                                                "blinking block cursor", "inverting block cursor"};
            // The index relies on the four cursor codes being consecutive, in the order of the
            // names.
            note(
                [&] { return std::string(hexByte(command) + " " + names[command - HIDE_CURSOR]); });
            cursorStyle_ = command;
            ++revision_;
            break;
        }
        case BACKSPACE:
            note([&] { return std::string("08 backspace"); });
            // At column 0 nothing happens: the cursor doesn't climb to the end of the row above.
            if (cursorColumn_ > 0) {
                --cursorColumn_;
                cells_[cursorRow_][cursorColumn_] = Cell{};
                ++revision_;
            }
            break;
        case LINE_FEED:
            note([&] { return std::string("0A line feed"); });
            lineFeed();
            ++revision_;
            break;
        case DELETE_IN_PLACE:
            note([&] { return std::string("0B delete in place"); });
            cells_[cursorRow_][cursorColumn_] = Cell{};
            ++revision_;
            break;
        case FORM_FEED:
            note([&] { return std::string("0C form feed"); });
            for (auto& row : cells_) {
                row.fill(Cell{});
            }
            cursorRow_ = 0;
            cursorColumn_ = 0;
            ++revision_;
            break;
        case CARRIAGE_RETURN:
            note([&] { return std::string("0D carriage return"); });
            cursorColumn_ = 0;
            ++revision_;
            break;
        case BACKLIGHT:
            // Clamped before the trace line is built, so the trace shows the value in force: 200
            // is noted as 100.
            backlight_ = std::min<int>(p[0], 100);
            note([&] { return std::string("0E backlight " + std::to_string(backlight_)); });
            ++revision_;
            break;
        case CONTRAST:
            contrast_ = std::min<int>(p[0], 100);
            note([&] { return std::string("0F contrast " + std::to_string(contrast_)); });
            ++revision_;
            break;
        case SET_CURSOR:
            cursorColumn_ = std::min<int>(p[0], COLUMNS - 1);
            cursorRow_ = std::min<int>(p[1], ROWS - 1);
            note([&] {
                return std::string("11 set cursor column " + std::to_string(cursorColumn_) +
                                   " row " + std::to_string(cursorRow_));
            });
            ++revision_;
            break;
        case HORIZONTAL_BAR: {
            int index = p[0], style = p[1];
            int first = std::min<int>(p[2], COLUMNS - 1);
            int last = std::min<int>(p[3], COLUMNS - 1);
            int length = p[4], row = p[5];
            // Tested after the columns are clamped. A range such as 3 to 1 is ignored, while an
            // end beyond the row is just cut to the last column.
            const bool ignored = row >= ROWS || first > last;
            note([&] {
                return "12 bar index " + std::to_string(index) + " style " + hexByte(style) +
                       " columns " + std::to_string(first) + "-" + std::to_string(last) +
                       " length " + std::to_string(length) + " row " + std::to_string(row) +
                       (ignored ? " (ignored)" : "");
            });
            if (ignored) {
                break;
            }
            // The length counts pixel columns and is cut to what the range can hold.
            int lit = std::min(length, (last - first + 1) * BAR_STEPS);
            for (int c = first; c <= last; ++c) {
                // Each cell takes what the cells to its left leave over. If BAR_STEPS is 6, a
                // length of 8 over three cells gives 6, 2 and 0. Cells past the end are written
                // too, with 0 columns, so a shorter bar erases the rest of a longer one.
                int here = std::clamp(lit - (c - first) * BAR_STEPS, 0, BAR_STEPS);
                cells_[row][c] =
                    Cell{' ', true, static_cast<uint8_t>(here), static_cast<uint8_t>(style)};
            }
            ++revision_;
            break;
        }
        case SCROLL_ON:
            note([&] { return std::string("13 scroll on"); });
            // Scroll and wrap only steer later characters and change nothing on show, so revision_
            // stays the same.
            scroll_ = true;
            break;
        case SCROLL_OFF:
            note([&] { return std::string("14 scroll off"); });
            scroll_ = false;
            break;
        case MARQUEE_CHAR:
            if (p[0] >= COLUMNS) {
                note([&] {
                    return std::string("15 marquee character " + std::to_string(p[0]) +
                                       " (ignored)");
                });
                break;
            }
            note([&] {
                return std::string("15 marquee character " + std::to_string(p[0]) + " " +
                                   quoted(std::string(1, static_cast<char>(p[1]))));
            });
            // Fills the part of the marquee strip that follows the row's own cells; it shows only
            // while a marquee runs.
            marqueeChars_[p[0]] = p[1];
            ++revision_;
            break;
        case MARQUEE:
            // Any row past the last turns the marquee off. The other two parameters have been
            // consumed by then but are not used.
            if (p[0] >= ROWS) {
                note([&] { return std::string("16 marquee off"); });
                marqueeRow_ = -1;
            } else {
                marqueeRow_ = p[0];
                marqueeStep_ = std::clamp<int>(p[1], 1, BAR_STEPS);
                // The lower limit also keeps the period from being 0, by which marqueePixelOffset
                // and untilMarqueeStep divide.
                marqueeUpdate_ = std::clamp<int>(p[2], 5, 100);
                // Restarts the movement at offset 0, even when the same row was already running.
                marqueeStart_ = now();
                note([&] {
                    return std::string("16 marquee row " + std::to_string(marqueeRow_) + " step " +
                                       std::to_string(marqueeStep_) + " update " +
                                       std::to_string(marqueeUpdate_));
                });
            }
            ++revision_;
            break;
        case WRAP_ON:
            note([&] { return std::string("17 wrap on"); });
            wrap_ = true;
            break;
        case WRAP_OFF:
            note([&] { return std::string("18 wrap off"); });
            wrap_ = false;
            break;
        case CUSTOM_CHAR: {
            if (p[0] > 7) {
                note([&] {
                    return std::string("19 custom character " + std::to_string(p[0]) +
                                       " (ignored)");
                });
                break;
            }
            for (int r = 0; r < 8; ++r) {
                // Only the low five bits are dots. Cells hold just the character's code, so a new
                // shape also changes the copies already on the display.
                custom_[p[0]][r] = p[1 + r] & 0x1F;
            }
            note([&] {
                std::string line = "19 custom character " + std::to_string(p[0]);
                for (uint8_t r : custom_[p[0]]) {
                    line += " " + hexByte(r);
                }
                return line;
            });
            ++revision_;
            break;
        }
        case CONTROLLER_WRITE:
            if (p[0] != 1) {
                note([&] {
                    return std::string("1E controller instruction " + hexByte(p[1]) + " (ignored)");
                });
                break;
            }
            note([&] { return std::string("1E controller data " + hexByte(p[1])); });
            // put takes the code directly, so a value below 0x20 is stored as a character and not
            // run as a command.
            put(controllerCharacter(p[1]));
            break;
        case REBOOT:
            note([&] { return std::string("1A reboot"); });
            reboot();
            break;
        default:
            note([&] { return std::string(hexByte(command) + " ignored"); });
            break;
    }
}

// Derived from the time since the start, not from a counter, so reading late or seldom causes no
// drift. With update 5 a step lasts 50 ms: after 260 ms there have been 5 steps, and with step 2
// the offset is 10, modulo one full turn.
int LcdModel::marqueePixelOffset() const {
    if (marqueeRow_ < 0) {
        return 0;
    }
    const int64_t elapsed = (now() - marqueeStart_).count();
    if (elapsed <= 0) {
        return 0;
    }
    const int64_t steps = elapsed / (int64_t{marqueeUpdate_} * 10);
    return static_cast<int>((steps * marqueeStep_) % PIXEL_COLUMNS);
}

// Tells how long the present offset still holds, or -1 without a marquee. With a period of 50 ms
// and 260 ms elapsed, 260 % 50 = 10, so 40 ms remain. Exactly on a step the answer is a whole
// period, never 0, so a caller that waits this long cannot spin.
std::chrono::milliseconds LcdModel::untilMarqueeStep() const {
    if (marqueeRow_ < 0) {
        return std::chrono::milliseconds(-1);
    }
    const int64_t period = int64_t{marqueeUpdate_} * 10;
    const int64_t elapsed = std::max<int64_t>(0, (now() - marqueeStart_).count());
    return std::chrono::milliseconds(period - elapsed % period);
}

// Treats the row's cells and the marquee characters as one strip; index must lie from 0 to
// MARQUEE_LENGTH - 1.
Cell LcdModel::stripCell(int row, int index) const {
    if (index < COLUMNS) {
        return cells_[row][index];
    }
    return Cell{marqueeChars_[index - COLUMNS]};
}

Cell LcdModel::visibleCell(int row, int column) const {
    if (row != marqueeRow_) {
        return cells_[row][column];
    }
    // Only whole cells shift and the remainder is dropped: with BAR_STEPS at 6, offset 13 moves
    // the row by 2 cells. The modulo below joins the strip's end to its start.
    const int shift = marqueePixelOffset() / BAR_STEPS;
    return stripCell(row, (column + shift) % MARQUEE_LENGTH);
}

// Sorts a glyph into a vertical piece, a horizontal piece or neither; in the last case only dots
// is set. Bit 4 (0x10) is the leftmost dot and glyph[7] the bottom row.
GlyphShape glyphShape(const Glyph& glyph) {
    GlyphShape shape;
    int litRows = 0;
    for (uint8_t row : glyph) {
        shape.dots += __builtin_popcount(row & 0x1F);
        litRows += (row & 0x1F) != 0;
    }
    if (shape.dots == 0) {
        return shape;
    }
    // Whole rows lit from the bottom up: a vertical bar piece. Checked before
    // the horizontal pieces because such rows are also runs of 5 from the left.
    int fromBottom = 0;
    while (fromBottom < 8 && (glyph[7 - fromBottom] & 0x1F) == 0x1F) {
        ++fromBottom;
    }
    // Equal only if no row is lit outside the solid block at the bottom. Three full rows at the
    // bottom match with 3; one more lit row higher up makes litRows 4 and fails.
    if (fromBottom == litRows) {
        shape.fromBottom = fromBottom;
        return shape;
    }
    // The same run of k dots from the left in every lit row: a horizontal piece.
    int run = -1;
    for (uint8_t row : glyph) {
        row &= 0x1F;
        if (row == 0) {
            continue;
        }
        int k = 0;
        while (k < 5 && (row & (0x10 >> k))) {
            ++k;
        }
        // The row that has exactly k dots from the left. For 0x18, k is 2 and expected is 0x18, a
        // match; for 0x14, k is 1 and expected is 0x10, so a dot lies apart and the glyph is no
        // piece. A row whose leftmost dot is dark gives k = 0 and expected 0, which also fails.
        const uint8_t expected = static_cast<uint8_t>((0x1F << (5 - k)) & 0x1F);
        if (row != expected || (run >= 0 && k != run)) {
            return shape;
        }
        run = k;
    }
    shape.fromLeft = run;
    shape.rowsFromLeft = litRows;
    return shape;
}

// Picks the nearest block character. Glyphs that are no bar piece get a shade by their number of
// dots, in quarters of the 40 a 5 x 8 cell has.
std::string glyphText(const Glyph& glyph) {
    const GlyphShape shape = glyphShape(glyph);
    if (shape.dots == 0) {
        return " ";
    }
    if (shape.fromBottom > 0) {
        static const char* const vertical[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
        // fromBottom is 1 to 8 here, so the index stays within the eight entries.
        return vertical[shape.fromBottom - 1];
    }
    if (shape.fromLeft > 0) {
        static const char* const pieces[] = {"▏", "▍", "▌", "▊", "█"};
        return pieces[shape.fromLeft - 1];
    }
    if (shape.dots <= 10) {
        return "░";
    }
    if (shape.dots <= 20) {
        return "▒";
    }
    if (shape.dots <= 30) {
        return "▓";
    }
    return "█";
}

std::string cellText(const Cell& cell, const LcdModel& model) {
    if (cell.isBar) {
        static const char* const bars[] = {" ", "▏", "▍", "▌", "▋", "▉", "█"};
        // The table has seven entries, for 0 to 6 lit columns, so BAR_STEPS must not exceed 6.
        return bars[std::min<int>(cell.barColumns, BAR_STEPS)];
    }
    const uint8_t c = cell.code;
    if (c >= 0x20 && c < 0x7F) {
        return std::string(1, static_cast<char>(c));
    }
    // Custom characters are looked up in the model at the time of the call, so the text follows
    // their present shapes.
    if (c >= FIRST_CUSTOM && c < FIRST_CUSTOM + 8) {
        return glyphText(model.customChar(c - FIRST_CUSTOM));
    }
    if (c == FULL_BLOCK) {
        return "█";
    }
    return "?";
}

std::string LcdModel::text() const {
    std::string out;
    // Block characters take three bytes each in UTF-8, and every row adds a newline.
    out.reserve(ROWS * (COLUMNS * 3 + 1));
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            out += cellText(visibleCell(r, c), *this);
        }
        out += '\n';
    }
    return out;
}

}  // namespace emulator
