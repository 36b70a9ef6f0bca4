/*
 * Turns a custom line into a row of 20 cells in two steps. layoutLine scans the typed text once
 * and records where each valid field sits; expandLine then copies that text and overwrites the
 * fields' cells with values asked from a FieldSource. Text that is no valid field is not recorded,
 * so it reaches the row as typed. RefreshValues can stand between a source and expandLine and
 * keeps the answers until the next startRefresh.
 */
#include "pages/LiveFields.h"

#include <algorithm>
#include <cstring>

namespace tezu::pages {
namespace {

struct NameEntry {
    std::string_view text;
    FieldName name;
    bool alignRight;  // figures to the right, names and titles to the left
};

// Names match exactly, so case counts. timeSeconds has no entry here: parseField reaches it
// through "time" with the mark "s".
constexpr NameEntry kNames[] = {
    {"time", FieldName::time, true},      {"date", FieldName::date, true},
    {"day", FieldName::day, false},       {"up", FieldName::up, true},
    {"load", FieldName::load, true},      {"cpu", FieldName::cpu, true},
    {"mem", FieldName::mem, true},        {"swap", FieldName::swap, true},
    {"temp", FieldName::temp, true},      {"host", FieldName::host, false},
    {"ip", FieldName::ip, false},         {"rx", FieldName::rx, true},
    {"tx", FieldName::tx, true},          {"disk", FieldName::disk, true},
    {"bat", FieldName::bat, true},        {"title", FieldName::title, false},
    {"artist", FieldName::artist, false}, {"pos", FieldName::pos, true},
};

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// The text between the braces: a name, then marks after colons, each with
// spaces around it if the user likes. Nothing when it is no field.
std::optional<LiveField> parseField(std::string_view inside) {
    size_t colon = inside.find(':');
    std::string_view name = trimSpaces(inside.substr(0, colon));
    const NameEntry* entry = std::find_if(std::begin(kNames), std::end(kNames),
                                          [&](const NameEntry& e) { return e.text == name; });
    if (entry == std::end(kNames)) {
        return std::nullopt;
    }
    LiveField field;
    field.name = entry->name;
    field.alignRight = entry->alignRight;
    bool aligned = false;
    bool seconds = false;
    // Each pass drops the text up to the last colon found and reads one mark. In "time:s:l", "s"
    // turns time into timeSeconds and "l" then aligns it left. A second alignment, a repeated "s"
    // or an empty mark, as in "time:", rejects the whole field, which then stays text.
    while (colon != std::string_view::npos) {
        inside.remove_prefix(colon + 1);
        colon = inside.find(':');
        std::string_view mark = trimSpaces(inside.substr(0, colon));
        if ((mark == "l" || mark == "r") && !aligned) {
            field.alignRight = mark == "r";
            aligned = true;
        } else if (mark == "s" && field.name == FieldName::time && !seconds) {
            field.name = FieldName::timeSeconds;
            seconds = true;
        } else {
            return std::nullopt;
        }
    }
    return field;
}

// Bytes above 0x7E fail whether char is signed or not: where it is signed they are negative and
// miss the lower bound.
bool showable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

}  // namespace

bool isPlayerField(FieldName name) {
    return name == FieldName::title || name == FieldName::artist || name == FieldName::pos;
}

LineLayout layoutLine(const char* line) {
    LineLayout layout;
    int length = int(strnlen(line, kLineCells));
    layout.cells.fill(' ');
    std::memcpy(layout.cells.data(), line, size_t(length));
    std::string_view text(line, size_t(length));

    int i = 0;
    while (i < length && layout.fieldCount < kMaxFieldsPerLine) {
        if (text[size_t(i)] != '{') {
            ++i;
            continue;
        }
        if (i + 1 < length && text[size_t(i) + 1] == '{') {
            i += 2;  // "{{" is two braces of text
            continue;
        }
        int end = i + 1;
        while (end < length && text[size_t(end)] != '}' && text[size_t(end)] != '{') {
            ++end;
        }
        if (end >= length) {
            break;  // never closed: the rest is text
        }
        // In "{a{up}" the scan stops at column 2, and {up} is then found there.
        if (text[size_t(end)] == '{') {
            i = end;  // this brace was text; a field may start at the next
            continue;
        }
        if (auto field = parseField(text.substr(size_t(i) + 1, size_t(end - i - 1)))) {
            field->column = i;
            field->width = end - i + 1;
            layout.fields[size_t(layout.fieldCount++)] = *field;
        }
        i = end + 1;
    }
    return layout;
}

FieldSource::~FieldSource() = default;

void RefreshValues::startRefresh() {
    asked_.fill(false);
    source_.startRefresh();
}

std::optional<std::string> RefreshValues::text(FieldName name) {
    size_t index = size_t(name);
    // The flag is set even when the source gives nothing, so a failed read is not tried again
    // before the next startRefresh.
    if (!asked_[index]) {
        values_[index] = source_.text(name);
        asked_[index] = true;
    }
    return values_[index];
}

FieldCells fieldCells(const LiveField& field, const std::optional<std::string>& value) {
    FieldCells cells;
    cells.fill(' ');
    std::string_view text = value ? std::string_view(*value) : std::string_view("-");
    size_t width = size_t(std::clamp(field.width, 0, kLineCells));
    size_t shown = std::min(text.size(), width);
    // "45%" in a field of 5 cells aligned right starts at cell 2. A value as long as the field or
    // longer starts at cell 0 and loses its end, whichever the alignment.
    size_t start = field.alignRight ? width - shown : 0;
    for (size_t i = 0; i < shown; ++i) {
        cells[start + i] = showable(text[i]) ? text[i] : '?';
    }
    return cells;
}

std::array<char, kLineCells> expandLine(const LineLayout& layout, FieldSource& values) {
    std::array<char, kLineCells> row = layout.cells;
    for (int k = 0; k < layout.fieldCount; ++k) {
        const LiveField& field = layout.fields[size_t(k)];
        FieldCells cells = fieldCells(field, values.text(field.name));
        // Uses column and width unchecked: layoutLine guarantees that they stay inside the 20
        // cells.
        std::copy_n(cells.begin(), field.width, row.begin() + field.column);
    }
    return row;
}

}  // namespace tezu::pages
