// Live fields in the user's own lines: `{name}` in a custom line is
// replaced by a live value in exactly the cells its text takes, braces
// included, so the line the user types is the row's layout.
//
//   typed      "{host} {ip            }"
//   on show    "tezu   192.168.1.20    "
//
// `{time}` is 6 cells; spaces inside the braces widen a field
// (`{ip            }` is 16). A value is cut to its cells or padded:
// figures to the right, names and other text to the left, unless the
// field says `:l` or `:r` (`{load:l}`). `{time:s}` adds the seconds. A
// value that cannot be read shows as "-", and one that does not exist now
// (no battery, no player) as blank cells. An unknown name, a mark the
// field does not know, a brace that does not close and `{{` stay as typed.
//
// Everything here is pure: the pages hand in the typed line and a source of
// values; the live source (LiveFieldSource.h) reads the machine.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SupportDefs.h"

namespace tezu::pages {

constexpr int kLineCells = 20;

enum class FieldName : uint8 {
    time,
    timeSeconds,  // {time:s}
    date,
    day,
    up,
    load,
    cpu,
    mem,
    swap,
    temp,
    host,
    ip,
    rx,
    tx,
    disk,
    bat,
    title,
    artist,
    pos,
};
constexpr int kFieldNames = int(FieldName::pos) + 1;

// The fields that come from the player link.
bool isPlayerField(FieldName name);

struct LiveField {
    FieldName name = FieldName::time;
    int column = 0;  // first cell, 0 to 19
    int width = 0;   // cells, braces included
    bool alignRight = false;
};

// The shortest field, "{up}", is 4 cells: at most 5 fit in a row.
constexpr int kMaxFieldsPerLine = kLineCells / 4;

// Where the fields of a typed line are. The cells are the typed text with
// everything from its terminating NUL on as spaces; the fields' cells are
// replaced when the line is expanded.
struct LineLayout {
    std::array<char, kLineCells> cells{};
    std::array<LiveField, kMaxFieldsPerLine> fields{};
    int fieldCount = 0;
};

// `line` is a custom line of the state record: 20 bytes, a shorter text
// ended by one NUL.
LineLayout layoutLine(const char* line);

// Where the values come from. text() is the value's text now: nothing when
// it cannot be read, an empty text when there is nothing to show.
class FieldSource {
public:
    virtual ~FieldSource();
    // A new refresh begins: figures read for the last one are stale.
    virtual void startRefresh() {}
    virtual std::optional<std::string> text(FieldName name) = 0;
};

// Asks its source at most once per field name between two calls of
// startRefresh, so a field typed twice shows one value, and a rate or a
// load measured between two reads is not measured over nothing.
class RefreshValues : public FieldSource {
public:
    explicit RefreshValues(FieldSource& source) : source_(source) {}
    void startRefresh() override;
    std::optional<std::string> text(FieldName name) override;

private:
    FieldSource& source_;
    std::array<bool, kFieldNames> asked_{};
    std::array<std::optional<std::string>, kFieldNames> values_;
};

using FieldCells = std::array<char, kLineCells>;

// A value in a field's cells (the first `field.width` of the result):
// bytes the module cannot show (below 0x20, above 0x7E) become "?", a
// longer text is cut at the field's end, a shorter one padded with spaces
// on the side the alignment says; nothing gives "-".
FieldCells fieldCells(const LiveField& field, const std::optional<std::string>& value);

// The 20 cells of a row: the layout's cells with each field's value.
std::array<char, kLineCells> expandLine(const LineLayout& layout, FieldSource& values);

}  // namespace tezu::pages
