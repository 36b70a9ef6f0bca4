// The virtual module's brain: a streaming decoder of the 4 x 20 LCD module's
// byte protocol and the state it leaves behind (what each cell holds, the
// cursor, the backlight, custom characters, the marquee). It knows nothing of
// ptys, terminals or pictures; tezu-lcd feeds it bytes and renders its state.
//
// The marquee (0x16 row, step, update) moves the row's 40-character strip,
// its own 20 cells and then the 20 marquee characters, `step` pixel columns
// to the left every `update` x 10 ms; a character is 6 pixel columns, so
// Tezu's step 1, update 20 moves the text one character every 1.2 s. The
// text form shows whole characters, the picture every pixel column.
//
// Out-of-range parameters never fail; the module handles them like this:
//   0x0E backlight, 0x0F contrast   levels above 100 are clamped to 100
//   0x11 set cursor                 column clamped to 19, row clamped to 3
//   0x12 bar graph                  row above 3 or first column after the last:
//                                   ignored; columns clamped to 19; the length
//                                   clamped to the cells' 6 pixel columns each
//   0x15 marquee character          position above 19: ignored
//   0x16 marquee                    any row above 3 (0xFF included) switches it
//                                   off; step clamped to 1..6, update to 5..100
//   0x19 custom character           index above 7: ignored (its 8 rows are still
//                                   consumed); only the low 5 bits of a row count
//   0x1E controller write           instruction register writes: ignored; a
//                                   data byte shows the controller's own
//                                   character (0x00-0x0F the custom characters,
//                                   0x1F and 0xFF a full block, ASCII as itself,
//                                   anything else the substitute glyph)
//   0x08 backspace at column 0      nothing happens
//   text past column 19, wrap off   the cursor stays on column 19, so later
//                                   characters overwrite the last cell
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace emulator {

// Command bytes as the module knows them. Tezu's own constant SCROLL_OFF is
// 0x10, which this module ignores, and its WRAP_OFF is 0x14, which switches
// scrolling off here; wrap stays on, which is what its whole-screen draws need.
constexpr uint8_t CURSOR_HOME = 0x01;
constexpr uint8_t HIDE_DISPLAY = 0x02;
constexpr uint8_t RESTORE_DISPLAY = 0x03;
constexpr uint8_t HIDE_CURSOR = 0x04;
constexpr uint8_t UNDERLINE_CURSOR = 0x05;
constexpr uint8_t BLOCK_CURSOR = 0x06;  // blinking block with underscore
constexpr uint8_t INVERTING_CURSOR = 0x07;
constexpr uint8_t BACKSPACE = 0x08;
constexpr uint8_t LINE_FEED = 0x0A;
constexpr uint8_t DELETE_IN_PLACE = 0x0B;
constexpr uint8_t FORM_FEED = 0x0C;
constexpr uint8_t CARRIAGE_RETURN = 0x0D;
constexpr uint8_t BACKLIGHT = 0x0E;
constexpr uint8_t CONTRAST = 0x0F;
constexpr uint8_t SET_CURSOR = 0x11;
constexpr uint8_t HORIZONTAL_BAR = 0x12;
constexpr uint8_t SCROLL_ON = 0x13;
constexpr uint8_t SCROLL_OFF = 0x14;
constexpr uint8_t MARQUEE_CHAR = 0x15;
constexpr uint8_t MARQUEE = 0x16;
constexpr uint8_t WRAP_ON = 0x17;
constexpr uint8_t WRAP_OFF = 0x18;
constexpr uint8_t CUSTOM_CHAR = 0x19;
constexpr uint8_t REBOOT = 0x1A;
// Two parameters: a register (1 data, 0 instruction) and a byte for the
// character controller behind the firmware. LCDd's CFontz driver draws its
// title bars with it (0x1E 0x01 0x1F, the controller's full block).
constexpr uint8_t CONTROLLER_WRITE = 0x1E;

constexpr int ROWS = 4;
constexpr int COLUMNS = 20;
constexpr int BAR_STEPS = 6;        // pixel columns of one cell in a bar graph
constexpr int MARQUEE_LENGTH = 40;  // the row's 20 cells, then 20 marquee characters
constexpr uint8_t FULL_BLOCK = 0xFF;
constexpr uint8_t FIRST_CUSTOM = 0x80;

// Parameter bytes that follow a command byte; 0 for plain commands and for
// bytes the module ignores.
int parameterCount(uint8_t command);

// The byte a cell holds when `data` is written straight to the controller.
uint8_t controllerCharacter(uint8_t data);

// One character cell: a character byte, or a piece of a bar graph.
struct Cell {
    uint8_t code = ' ';
    bool isBar = false;
    uint8_t barColumns = 0;  // lit pixel columns, 0..6, when isBar
    uint8_t barStyle = 0;    // the bar command's style byte, when isBar
    bool operator==(const Cell&) const = default;
};

using Glyph = std::array<uint8_t, 8>;  // 8 rows, the low 5 bits each, bit 4 leftmost

class LcdModel {
public:
    // Milliseconds on a monotonic clock; the marquee moves by it.
    using Clock = std::function<std::chrono::milliseconds()>;
    using Trace = std::function<void(const std::string&)>;

    explicit LcdModel(Clock clock = {});

    // Decodes bytes as they come off the line. A command whose parameters have
    // not all arrived waits for the next call.
    void feed(const uint8_t* data, size_t size);
    void feed(std::string_view bytes) {
        feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // One line per decoded command (text runs as one line), for --trace.
    void setTrace(Trace trace) { trace_ = std::move(trace); }

    // Back to the power-up state (what 0x1A does).
    void reboot();

    // What the module holds, ignoring the marquee.
    const Cell& cell(int row, int column) const { return cells_[row][column]; }
    // What shows at a cell now, with the marquee's whole-character offset.
    Cell visibleCell(int row, int column) const;
    // Position `index` (0..39) of a marquee row's strip: its cells, then the
    // 20 marquee characters.
    Cell stripCell(int row, int index) const;

    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorColumn_; }
    uint8_t cursorStyle() const { return cursorStyle_; }
    bool displayOn() const { return displayOn_; }
    bool wrap() const { return wrap_; }
    bool scroll() const { return scroll_; }
    int backlight() const { return backlight_; }
    int contrast() const { return contrast_; }
    const Glyph& customChar(int index) const { return custom_[index]; }
    uint8_t marqueeChar(int position) const { return marqueeChars_[position]; }
    int marqueeRow() const { return marqueeRow_; }  // -1 while off
    int marqueeStep() const { return marqueeStep_; }
    int marqueeUpdate() const { return marqueeUpdate_; }
    // Offset of the marquee row in pixel columns (0..239), from the clock.
    int marqueePixelOffset() const;
    // Time until the marquee next moves; negative while it is off.
    std::chrono::milliseconds untilMarqueeStep() const;
    // Counts every change that reaches what the module holds or shows (not
    // the marquee's motion, which follows the clock).
    uint64_t revision() const { return revision_; }
    // True while a command waits for parameter bytes.
    bool midCommand() const { return command_ != 0; }

    // The screen as 4 lines of 20 characters in UTF-8, each ended by '\n'.
    // Shows what the module holds even while the display is hidden.
    std::string text() const;

private:
    void put(uint8_t code);
    void advance();
    void lineFeed();
    void scrollUp();
    void execute(uint8_t command, const uint8_t* p);
    void flushText();
    void trace(const std::string& line);
    std::chrono::milliseconds now() const;

    Clock clock_;
    Trace trace_;
    std::array<std::array<Cell, COLUMNS>, ROWS> cells_{};
    std::array<Glyph, 8> custom_{};
    std::array<uint8_t, COLUMNS> marqueeChars_{};
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
    uint8_t cursorStyle_ = BLOCK_CURSOR;
    bool displayOn_ = true;
    bool wrap_ = true;
    bool scroll_ = true;
    int backlight_ = 100;
    int contrast_ = 50;
    int marqueeRow_ = -1;
    int marqueeStep_ = 1;
    int marqueeUpdate_ = 5;
    std::chrono::milliseconds marqueeStart_{0};
    uint64_t revision_ = 0;

    // Decoder state: the command waiting for parameters and what has come.
    uint8_t command_ = 0;
    int needed_ = 0;
    int have_ = 0;
    std::array<uint8_t, 9> params_{};
    std::string textRun_;  // text bytes not yet traced
};

// The text form of one cell (a UTF-8 string of one character).
std::string cellText(const Cell& cell, const LcdModel& model);
// A custom character's shape: a piece of a vertical bar (whole rows lit from
// the bottom up), a piece of a horizontal bar (the same run of dots from the
// left in every lit row), or neither.
struct GlyphShape {
    int dots = 0;          // lit dots of the 40
    int fromBottom = 0;    // rows of a vertical piece, 0 when it is none
    int fromLeft = 0;      // dots of a horizontal piece's rows, 0 when it is none
    int rowsFromLeft = 0;  // and how many rows it has lit
};
GlyphShape glyphShape(const Glyph& glyph);

// The text form of a custom character by its shape.
std::string glyphText(const Glyph& glyph);

}  // namespace emulator
