// The module's screen as an LCDproc client's widgets. LCDd draws a client's
// screen from widgets (strings, bars, icons, scrollers) on whatever display
// its driver runs, so the mirror turns what the module shows into widgets and
// sends only the widget commands that change what the server last showed.
//
// What becomes what:
//   text               one `string` widget per row ("r1".."r4"), trailing
//                      blanks dropped, quotes, backslashes and braces escaped
//   bar graph (0x12)   an `hbar` per run of lit cells, its length in the
//                      server's pixel columns (the module's 6 per cell scaled
//                      to the server's cell width)
//   custom character   full cell, or all 5 columns lit in 4 rows or more: the
//                      BLOCK_FILLED icon; k dots lit from the left in 4 rows
//                      or more: an `hbar` of k of the glyph's 5 columns; rows
//                      lit from the bottom: a `vbar`; any other shape (a line
//                      or a mark): '.', ':' or '#' by how many of its 40 dots
//                      are lit
//   0xFF (full block)  the BLOCK_FILLED icon
//   other bytes        '?', as the module's text form shows them
//   marquee            a `scroller` in marquee mode at the module's speed, the
//                      row's strip with its trailing blanks dropped (LCDd puts
//                      a gap as wide as the row between the end and the start,
//                      where the module joins them, and starts at its own phase)
//   backlight          0 is `backlight off`, anything above `backlight on`
//   display hidden     an empty screen
// Contrast has no client command; the server's own setting holds. A server
// display smaller than 20 x 4 shows the top-left part; a larger one the
// 20 x 4 block at its top left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/LcdModel.h"

namespace emulator {

// Everything that shows on the module at one moment, copied out of the model
// so that another thread can turn it into widgets.
struct ScreenState {
    std::array<std::array<Cell, COLUMNS>, ROWS> cells{};
    std::array<Glyph, 8> custom{};
    std::array<uint8_t, COLUMNS> marqueeChars{};
    int marqueeRow = -1;
    int marqueeStep = 1;
    int marqueeUpdate = 5;
    bool displayOn = true;
    int backlight = 100;
    bool operator==(const ScreenState&) const = default;
};

ScreenState screenState(const LcdModel& model);

// The server's display, from its answer to "hello".
struct ServerDisplay {
    int width = 20;
    int height = 4;
    int cellWidth = 5;
    int cellHeight = 8;
    bool operator==(const ServerDisplay&) const = default;
};

// One widget other than a row's string: its id, its type for widget_add and
// what widget_set takes after the id.
struct Widget {
    std::string id;
    std::string type;
    std::string arguments;
    bool operator==(const Widget&) const = default;
};

// What the client's screen on the server holds.
struct ServerScreen {
    std::array<std::string, ROWS> rows;  // each row's string widget (unescaped)
    std::vector<Widget> widgets;         // sorted by id
    std::optional<bool> backlight;       // unknown until the first command
    bool operator==(const ServerScreen&) const = default;
};

// The screen id and what the mirror calls itself on the server.
constexpr std::string_view SCREEN_ID = "T";
constexpr std::string_view CLIENT_NAME = "Tezu";

// The server screen the module's state asks for.
ServerScreen serverScreen(const ScreenState& state, const ServerDisplay& display);

// The commands that set up the client and its screen on a fresh connection;
// afterwards the server shows `ServerScreen{}`.
std::vector<std::string> setupCommands(const ServerDisplay& display);

// The widget commands that take the server's screen from `shown` to what
// `state` asks for, in the order to send them; `shown` becomes the new screen.
std::vector<std::string> mirrorCommands(const ScreenState& state, const ServerDisplay& display,
                                        ServerScreen& shown);

// `text` as one argument of a command: in double quotes, with backslash
// before quotes, backslashes and braces.
std::string quoteArgument(std::string_view text);

// The display from the server's answer to "hello" ("connect LCDproc 0.5.9
// protocol 0.3 lcd wid 20 hgt 4 cellwid 5 cellhgt 8"); nullopt for any other
// line or sizes out of reason.
std::optional<ServerDisplay> parseConnect(std::string_view line);

// What a line from the server is: the answer to the oldest command still
// waiting for one (success, or an error), or a line of its own (listen,
// ignore, key, menuevent, ...) that answers nothing.
enum class Reply { Success, Error, Unsolicited };
Reply classifyReply(std::string_view line);

struct ServerAddress {
    std::string host = "localhost";
    uint16_t port = 13666;
    bool operator==(const ServerAddress&) const = default;
};
// "[HOST][:PORT]": empty parts keep their default; "[::1]:13666" for IPv6.
// Returns nullopt for a port that is not a number from 1 to 65535.
std::optional<ServerAddress> parseServerAddress(std::string_view text);
std::string toString(const ServerAddress& address);

}  // namespace emulator
