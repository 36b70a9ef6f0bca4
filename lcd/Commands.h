// The module's byte protocol: every command byte by name, and the pure
// functions that build the bytes of each write the drawing primitives make.
// The module is 4 rows by 20 columns; the primitives take the row first,
// the cursor command sends the column first.
#pragma once

#include <array>
#include <optional>

#include "platform/SupportDefs.h"

namespace tezu::lcd {

constexpr int kRows = 4;
constexpr int kColumns = 20;

// One-byte commands.
constexpr uint8 CURSOR_HOME = 0x01;
constexpr uint8 HIDE_DISPLAY = 0x02;
constexpr uint8 RESTORE_DISPLAY = 0x03;
constexpr uint8 CURSOR_OFF = 0x04;
constexpr uint8 SCROLL_OFF = 0x10;  // 16: the module ignores it, but it is part of the set-up
constexpr uint8 WRAP_OFF = 0x14;    // 20: turns scrolling off; wrap stays on, as pages need

// Commands with parameter bytes.
constexpr uint8 SET_BACKLIGHT = 0x0E;        // level 0 to 100
constexpr uint8 SET_CONTRAST = 0x0F;         // level 0 to 100
constexpr uint8 SET_CURSOR = 0x11;           // column, row
constexpr uint8 HORIZONTAL_BARGRAPH = 0x12;  // 0x00, 0x3C, first, last, length, row
constexpr uint8 MARQUEE_CHAR = 0x15;         // position 0 to 19, character
constexpr uint8 MARQUEE_SWITCH = 0x16;       // row or MARQUEE_ALL_ROWS, then two bytes

// The bar-graph command's two fixed parameter bytes; what they select is
// the module's business, the program always sends these.
constexpr uint8 BARGRAPH_FIXED_1 = 0x00;
constexpr uint8 BARGRAPH_FIXED_2 = 0x3C;
// Marquee switch parameters.
constexpr uint8 MARQUEE_ALL_ROWS = 0xFF;
constexpr uint8 MARQUEE_ON_1 = 0x01;
constexpr uint8 MARQUEE_ON_2 = 0x14;
constexpr uint8 MARQUEE_OFF_1 = 0x01;
constexpr uint8 MARQUEE_OFF_2 = 0x10;

// Each bar-graph character cell holds six steps of the bar.
constexpr int kBarStepsPerColumn = 6;

// The VU-meter page: the replicant draws its frame when the page comes up,
// the plug-in draws the same frame when it starts and then the two bars,
// left on row 1 and right on row 2, over columns 2 to 19 (108 steps).
constexpr int VU_LEFT_ROW = 1;
constexpr int VU_RIGHT_ROW = 2;
constexpr int VU_FIRST_COLUMN = 2;
constexpr int VU_LAST_COLUMN = 19;
inline constexpr char kVUMeterFrame[kRows][kColumns + 1] = {
    "    ::vu-meter::    ",
    "L                   ",
    "R                   ",
    "                    ",
};
// drawMarquee filters this many bytes of the caller's buffer, and the
// scrolling form reads bytes 0 to 38 of it: the buffer must be this large.
constexpr int kMarqueeBufferSize = 40;

using Row = std::array<char, kColumns>;
using Cursor = std::array<uint8, 3>;
using Level = std::array<uint8, 2>;
using Bargraph = std::array<uint8, 7>;
using MarqueeSwitch = std::array<uint8, 4>;
// 20 marquee characters (0x15, position, byte) and the switch that starts it.
using MarqueeBlock = std::array<uint8, 3 * kColumns + 4>;

// 0x11, column, row: each sent as its low 8 bits, unchecked.
Cursor cursorCommand(int row, int column);

// The backlight or contrast command for a level, or nothing at all for a
// level outside 0 to 100.
std::optional<Level> levelCommand(uint8 command, int level);

// The four cells of drawPercent: "0%  " to "99% ", "100%"; below 0 counts as 0.
std::array<char, 4> percentField(int percent);

// The eight cells of drawDetailedPercent: "42.005% ", "7.999%  ", "100.000%".
std::array<char, 8> detailedPercentField(int whole, int thousandths);

// Steps of the bar over columns first..last for a percent clamped to 0..100.
int32 bargraphLength(int first, int last, int percent);
// The seven bytes of the bar-graph command.
Bargraph bargraphCommand(int row, int first, int last, int percent);

// 0x16 0xFF 0x01 0x10: every marquee stops.
MarqueeSwitch marqueeOff();

// Replaces every byte of the first kMarqueeBufferSize bytes that is below
// 0x20 or above 0x7F (negative as a signed byte) by a space, in place.
void filterMarqueeText(char* text);

// Bytes 19 to 38 of `text` as marquee characters 0 to 19, then the switch
// that starts the marquee on `row`.
MarqueeBlock marqueeBlock(int row, const char* text);

// The text centred in a row of spaces; pad = (20 - length) / 2. Meant for
// a length of 0 to 20; whatever the length, only text[0] to
// text[length - 1] are read.
Row centredRow(const char* text, int length);

// The four rows of the start-up screen that initDisplay shows.
const std::array<Row, kRows>& startupScreen();

}  // namespace tezu::lcd
