#include "emulator/LcdprocWidgets.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace emulator {

namespace {

// A row whose custom characters draw a horizontal piece in fewer rows than
// this is a line or a mark, not a bar.
constexpr int MIN_BAR_ROWS = 4;
constexpr int GLYPH_COLUMNS = 5;
constexpr int GLYPH_ROWS = 8;
// Frames of LCDd's renderer are 1/8 s apart.
constexpr int FRAME_MS = 125;
// Frames a screen stays before LCDd rotates to another of its priority: about
// a day and a half, so the mirror stays put while it is the only client.
constexpr int SCREEN_DURATION = 1000000;

std::string screenCommand(std::string_view verb, std::string_view rest) {
    std::string out(verb);
    out += ' ';
    out += SCREEN_ID;
    out += ' ';
    out += rest;
    return out;
}

std::string rowId(int row) {
    return "r" + std::to_string(row + 1);
}

std::string cellId(char kind, int row, int column) {
    return kind + std::to_string(row + 1) + "_" + std::to_string(column + 1);
}

std::string position(int row, int column) {
    return std::to_string(column + 1) + " " + std::to_string(row + 1);
}

// A character for cells that no widget stands for, by how many of a cell's
// 40 dots are lit.
char densityCharacter(int dots) {
    if (dots == 0) {
        return ' ';
    }
    if (dots <= 10) {
        return '.';
    }
    if (dots <= 20) {
        return ':';
    }
    return '#';
}

// One character for a cell, for the scroller's text, where widgets cannot go.
char cellCharacter(const Cell& cell, const ScreenState& state) {
    if (cell.isBar) {
        return densityCharacter(cell.barColumns * GLYPH_COLUMNS * GLYPH_ROWS / BAR_STEPS);
    }
    const uint8_t c = cell.code;
    if (c >= 0x20 && c < 0x7F) {
        return static_cast<char>(c);
    }
    if (c >= FIRST_CUSTOM && c < FIRST_CUSTOM + 8) {
        return densityCharacter(glyphShape(state.custom[c - FIRST_CUSTOM]).dots);
    }
    return c == FULL_BLOCK ? '#' : '?';
}

// LCDd's scroller speed for the module's marquee. The module moves the strip
// `step` of a character's 6 pixel columns every `update` x 10 ms; LCDd moves a
// scroller one character every `speed` frames, or -speed characters a frame.
int scrollerSpeed(int step, int update) {
    const int charMs = BAR_STEPS * update * 10;  // times `step`
    if (charMs >= FRAME_MS * step) {
        return (2 * charMs + FRAME_MS * step) / (2 * FRAME_MS * step);  // rounded
    }
    return -((2 * FRAME_MS * step + charMs) / (2 * charMs));
}

// Scales `lit` of `of` dots to `to` pixels, rounded.
int scaled(int lit, int of, int to) {
    return (2 * lit * to + of) / (2 * of);
}

struct RowWidgets {
    std::string text;
    std::vector<Widget> widgets;
};

RowWidgets rowWidgets(const ScreenState& state, int row, int columns, const ServerDisplay& d) {
    RowWidgets out;
    out.text.assign(columns, ' ');
    int runStart = -1;
    int runPixels = 0;
    auto closeRun = [&] {
        if (runStart >= 0) {
            out.widgets.push_back(
                {cellId('h', row, runStart), "hbar",
                 position(row, runStart) + " " +
                     std::to_string(scaled(runPixels, BAR_STEPS, d.cellWidth))});
        }
        runStart = -1;
        runPixels = 0;
    };
    auto icon = [&](int column) {
        out.widgets.push_back(
            {cellId('i', row, column), "icon", position(row, column) + " BLOCK_FILLED"});
    };
    for (int c = 0; c < columns; ++c) {
        const Cell& cell = state.cells[row][c];
        if (cell.isBar) {
            // A bar graph lights whole cells from its first column and then
            // one partial cell; a run goes on only past full cells. The first
            // column keeps its widget even while nothing is lit, so that a
            // meter falling to 0 and rising again only changes a length.
            if (c == 0 || !state.cells[row][c - 1].isBar) {
                closeRun();
                runStart = c;
            } else if (runStart < 0 && cell.barColumns > 0) {
                runStart = c;
            }
            if (runStart < 0) {
                continue;
            }
            runPixels += std::min<int>(cell.barColumns, BAR_STEPS);
            if (cell.barColumns < BAR_STEPS) {
                closeRun();
            }
            continue;
        }
        closeRun();
        const uint8_t code = cell.code;
        if (code >= 0x20 && code < 0x7F) {
            out.text[c] = static_cast<char>(code);
        } else if (code == FULL_BLOCK) {
            icon(c);
        } else if (code >= FIRST_CUSTOM && code < FIRST_CUSTOM + 8) {
            const GlyphShape shape = glyphShape(state.custom[code - FIRST_CUSTOM]);
            if (shape.dots == 0) {
                continue;
            }
            if (shape.fromBottom == GLYPH_ROWS ||
                (shape.fromLeft == GLYPH_COLUMNS && shape.rowsFromLeft >= MIN_BAR_ROWS)) {
                icon(c);
            } else if (shape.fromBottom > 0) {
                out.widgets.push_back(
                    {cellId('v', row, c), "vbar",
                     position(row, c) + " " +
                         std::to_string(scaled(shape.fromBottom, GLYPH_ROWS, d.cellHeight))});
            } else if (shape.fromLeft > 0 && shape.rowsFromLeft >= MIN_BAR_ROWS) {
                out.widgets.push_back(
                    {cellId('h', row, c), "hbar",
                     position(row, c) + " " +
                         std::to_string(scaled(shape.fromLeft, GLYPH_COLUMNS, d.cellWidth))});
            } else {
                out.text[c] = densityCharacter(shape.dots);
            }
        } else {
            out.text[c] = '?';
        }
    }
    closeRun();
    return out;
}

// The marquee row as a scroller over the shown columns, or nothing when its
// strip is blank.
std::optional<Widget> scroller(const ScreenState& state, int columns) {
    std::string strip;
    for (int i = 0; i < MARQUEE_LENGTH; ++i) {
        const Cell cell = i < COLUMNS ? state.cells[state.marqueeRow][i]
                                      : Cell{state.marqueeChars[i - COLUMNS]};
        strip += cellCharacter(cell, state);
    }
    strip.erase(strip.find_last_not_of(' ') + 1);
    if (strip.empty()) {
        return std::nullopt;
    }
    // LCDd leaves a text that fits its box standing still; the module's
    // marquee always runs.
    if (strip.size() <= static_cast<size_t>(columns)) {
        strip.resize(columns + 1, ' ');
    }
    const std::string y = std::to_string(state.marqueeRow + 1);
    return Widget{"m", "scroller",
                  "1 " + y + " " + std::to_string(columns) + " " + y + " m " +
                      std::to_string(scrollerSpeed(state.marqueeStep, state.marqueeUpdate)) + " " +
                      quoteArgument(strip)};
}

}  // namespace

ScreenState screenState(const LcdModel& model) {
    ScreenState s;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            s.cells[r][c] = model.cell(r, c);
        }
    }
    for (int i = 0; i < 8; ++i) {
        s.custom[i] = model.customChar(i);
    }
    for (int i = 0; i < COLUMNS; ++i) {
        s.marqueeChars[i] = model.marqueeChar(i);
    }
    s.marqueeRow = model.marqueeRow();
    s.marqueeStep = model.marqueeStep();
    s.marqueeUpdate = model.marqueeUpdate();
    s.displayOn = model.displayOn();
    s.backlight = model.backlight();
    return s;
}

ServerScreen serverScreen(const ScreenState& state, const ServerDisplay& display) {
    ServerScreen out;
    out.backlight = state.backlight > 0;
    if (!state.displayOn) {
        return out;
    }
    const int rows = std::min(ROWS, display.height);
    const int columns = std::min(COLUMNS, display.width);
    for (int r = 0; r < rows; ++r) {
        if (r == state.marqueeRow) {
            if (auto widget = scroller(state, columns)) {
                out.widgets.push_back(std::move(*widget));
            }
            continue;
        }
        RowWidgets row = rowWidgets(state, r, columns, display);
        row.text.erase(row.text.find_last_not_of(' ') + 1);
        out.rows[r] = std::move(row.text);
        for (Widget& w : row.widgets) {
            out.widgets.push_back(std::move(w));
        }
    }
    std::sort(out.widgets.begin(), out.widgets.end(),
              [](const Widget& a, const Widget& b) { return a.id < b.id; });
    return out;
}

std::vector<std::string> setupCommands(const ServerDisplay& display) {
    std::vector<std::string> out = {
        "client_set -name " + std::string(CLIENT_NAME),
        "screen_add " + std::string(SCREEN_ID),
        screenCommand("screen_set", "-priority foreground -heartbeat off -duration " +
                                        std::to_string(SCREEN_DURATION)),
    };
    // The row strings come first so that bars and icons, drawn later, lie
    // over their blanks.
    for (int r = 0; r < std::min(ROWS, display.height); ++r) {
        out.push_back(screenCommand("widget_add", rowId(r) + " string"));
    }
    return out;
}

std::vector<std::string> mirrorCommands(const ScreenState& state, const ServerDisplay& display,
                                        ServerScreen& shown) {
    ServerScreen wanted = serverScreen(state, display);
    std::vector<std::string> out;
    if (wanted.backlight != shown.backlight) {
        out.push_back(*wanted.backlight ? "backlight on" : "backlight off");
    }
    std::map<std::string_view, const Widget*> before;
    for (const Widget& w : shown.widgets) {
        before[w.id] = &w;
    }
    std::map<std::string_view, const Widget*> after;
    for (const Widget& w : wanted.widgets) {
        after[w.id] = &w;
    }
    for (const Widget& w : shown.widgets) {
        if (!after.count(w.id)) {
            out.push_back(screenCommand("widget_del", w.id));
        }
    }
    for (int r = 0; r < ROWS; ++r) {
        if (wanted.rows[r] != shown.rows[r]) {
            out.push_back(screenCommand(
                "widget_set", rowId(r) + " " + position(r, 0) + " " + quoteArgument(wanted.rows[r])));
        }
    }
    for (const Widget& w : wanted.widgets) {
        auto old = before.find(w.id);
        if (old == before.end()) {
            out.push_back(screenCommand("widget_add", w.id + " " + w.type));
        } else if (old->second->arguments == w.arguments) {
            continue;
        }
        out.push_back(screenCommand("widget_set", w.id + " " + w.arguments));
    }
    shown = std::move(wanted);
    return out;
}

std::string quoteArgument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '{' || c == '}') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::optional<ServerDisplay> parseConnect(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) {
            words.push_back(line.substr(at, end - at));
        }
        at = end + 1;
    }
    if (words.empty() || words[0] != "connect") {
        return std::nullopt;
    }
    // Sizes of reason: more than a few hundred cells a side is a garbled line.
    auto number = [&](std::string_view key, int low, int high) -> std::optional<int> {
        for (size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i] == key) {
                int v = 0;
                auto [end, ec] =
                    std::from_chars(words[i + 1].data(), words[i + 1].data() + words[i + 1].size(), v);
                if (ec != std::errc() || end != words[i + 1].data() + words[i + 1].size() ||
                    v < low || v > high) {
                    return std::nullopt;
                }
                return v;
            }
        }
        return std::nullopt;
    };
    auto width = number("wid", 1, 256);
    auto height = number("hgt", 1, 256);
    if (!width || !height) {
        return std::nullopt;
    }
    ServerDisplay d;
    d.width = *width;
    d.height = *height;
    d.cellWidth = number("cellwid", 1, 64).value_or(d.cellWidth);
    d.cellHeight = number("cellhgt", 1, 64).value_or(d.cellHeight);
    return d;
}

Reply classifyReply(std::string_view line) {
    if (line == "success") {
        return Reply::Success;
    }
    if (line.substr(0, 4) == "huh?") {
        return Reply::Error;
    }
    return Reply::Unsolicited;
}

std::optional<ServerAddress> parseServerAddress(std::string_view text) {
    ServerAddress out;
    std::string_view host = text;
    std::string_view port;
    if (text.substr(0, 1) == "[") {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (!host.empty()) {
        out.host = std::string(host);
    }
    if (!port.empty()) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
        if (ec != std::errc() || end != port.data() + port.size() || v < 1 || v > 65535) {
            return std::nullopt;
        }
        out.port = static_cast<uint16_t>(v);
    }
    return out;
}

std::string toString(const ServerAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace emulator
