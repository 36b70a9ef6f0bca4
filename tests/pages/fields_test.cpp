// Live fields in the user's lines: where the fields are in a typed line,
// and the 20 cells a line becomes with values from a fake source.
#include <gtest/gtest.h>

#include <cstring>

#include "pages/LiveFields.h"
#include "tests/pages/fake_field_source.h"

using namespace tezu::pages;

namespace {

// A custom line as the state record holds it: the text, and when shorter
// than 20 bytes one NUL and spaces.
std::array<char, 20> storedLine(std::string_view text) {
    std::array<char, 20> line;
    line.fill(' ');
    // Text past 20 bytes is dropped, and the table below relies on it: the 23-byte "{host} {ip
    // }" loses its closing brace here.
    size_t n = std::min<size_t>(text.size(), 20);
    std::memcpy(line.data(), text.data(), n);
    // The NUL goes in only when there is room, so a full line has no terminator and its readers
    // must stop at 20 bytes rather than look for one.
    if (n < 20) {
        line[n] = '\0';
    }
    return line;
}

// Gives each caller a source of its own, since tests change the values and count the questions.
// Some values are longer than their field's narrowest form, such as "3d04h" against the 4 cells of
// "{up}", so cutting is exercised along with alignment.
FakeFieldSource everyValue() {
    FakeFieldSource source;
    source.values = {
        {FieldName::time, "14:05"},  {FieldName::timeSeconds, "14:05:09"},
        {FieldName::date, "22 Dec"}, {FieldName::day, "Tue"},
        {FieldName::up, "3d04h"},    {FieldName::load, "0.52"},
        {FieldName::cpu, "45%"},     {FieldName::mem, "30%"},
        {FieldName::swap, "0%"},     {FieldName::temp, "47C"},
        {FieldName::host, "tezu"},   {FieldName::ip, "192.168.1.20"},
        {FieldName::rx, "12kB/s"},   {FieldName::tx, "1.5MB/s"},
        {FieldName::disk, "9.6G"},   {FieldName::bat, "87%"},
        {FieldName::title, "Song"},  {FieldName::artist, "Band"},
        {FieldName::pos, "1:01"},
    };
    return source;
}

std::string expanded(std::string_view typed, FieldSource& source) {
    auto line = storedLine(typed);
    auto cells = expandLine(layoutLine(line.data()), source);
    return std::string(cells.begin(), cells.end());
}

std::string padded(std::string_view cells) {
    std::string s(cells);
    // resize also cuts, so an expected text over 20 bytes would lose its end here without notice.
    // The added spaces make the comparison cover the cells after the text too.
    s.resize(20, ' ');
    return s;
}

}  // namespace

TEST(LiveFields, Expansion) {
    struct Row {
        const char* name;
        const char* typed;
        const char* shown;  // padded with spaces to 20 cells
    };
    // A field takes as many cells as its typed form has bytes. "{time}" is 6, so the 5 bytes of
    // "14:05" get one space in front; "{ time : s : r }" is 16, so "14:05:09" gets eight. Without
    // a mark, figures such as the load go to the right and names such as the host to the left. A
    // value too long loses its end on either side: "{up}" keeps "3d04".
    const Row rows[] = {
        // Each field at the width of its own text, braces included.
        {"time", "{time}", " 14:05"},
        {"time with seconds", "{time:s}", "14:05:09"},
        {"date", "{date}", "22 Dec"},
        {"day, text to the left", "{day}", "Tue  "},
        {"up, cut to 4 cells", "{up}", "3d04"},
        {"load", "{load}", "  0.52"},
        {"cpu", "{cpu}", "  45%"},
        {"mem", "{mem}", "  30%"},
        {"swap", "{swap}", "    0%"},
        {"temp", "{temp}", "   47C"},
        {"host", "{host}", "tezu  "},
        {"ip, cut to 4 cells", "{ip}", "192."},
        {"rx", "{rx}", "12kB"},
        {"tx", "{tx}", "1.5M"},
        {"disk", "{disk}", "  9.6G"},
        {"bat", "{bat}", "  87%"},
        {"title", "{title}", "Song   "},
        {"artist", "{artist}", "Band    "},
        {"pos", "{pos}", " 1:01"},
        // Spaces inside the braces widen the field.
        {"widened ip", "{ip            }", "192.168.1.20    "},
        {"widened time, spaces before the name", "{  time}", "   14:05"},
        {"widened up shows it all", "{up   }", "  3d04h"},
        {"host and widened ip", "{host} {ip         }", "tezu   192.168.1.20 "},
        // The line keeps its first 20 typed bytes: a field cut there never
        // closes and stays as typed.
        {"typed past the line's end", "{host} {ip            }", "tezu   {ip         "},
        // Alignment marks.
        {"load to the left", "{load:l}", "0.52    "},
        {"host to the right", "{host:r}", "    tezu"},
        {"seconds and left", "{time:s:l}", "14:05:09  "},
        {"marks with spaces", "{ time : s : r }", "        14:05:09"},
        // Not fields: as typed.
        {"unknown name", "{foo} {cpu}", "{foo}   45%"},
        {"names are lower case", "{Time}", "{Time}"},
        {"empty braces", "{}", "{}"},
        {"seconds only for time", "{ip:s}", "{ip:s}"},
        {"unknown mark", "{time:x}", "{time:x}"},
        {"two alignments", "{load:l:r}", "{load:l:r}"},
        {"no name before the mark", "{:l}", "{:l}"},
        {"space inside a name", "{ti me}", "{ti me}"},
        {"never closed", "cpu {cpu", "cpu {cpu"},
        {"closed after the line's end", "123456789012345{time}", "123456789012345{time"},
        {"a brace before the field", "{ti{time}", "{ti 14:05"},
        {"double brace", "{{time}}", "{{time}}"},
        {"double brace, then a field", "{{{time}", "{{ 14:05"},
        {"closing brace alone", "}{cpu}", "}  45%"},
        // Lines of only fields, and of none.
        {"only fields", "{host}{ip          }", "tezu  192.168.1.20  "},
        {"three fields, 19 cells", "{time:s}{date}{day}",
         "14:05:09"
         "22 Dec"
         "Tue  "},
        {"five fields", "{up}{rx}{tx}{ip}{up}", "3d0412kB1.5M192.3d04"},
        {"text around fields", "load {load} {cpu}", "load   0.52   45%"},
        {"at the last cell", "12345678901234{time}", "12345678901234 14:05"},
        {"no field", "Hello world", "Hello world"},
        {"empty line", "", ""},
    };
    for (const Row& row : rows) {
        FakeFieldSource source = everyValue();
        EXPECT_EQ(expanded(row.typed, source), padded(row.shown)) << row.name;
    }
}

TEST(LiveFields, WhichCellsAreFields) {
    auto line = storedLine("{host} {ip         }");
    LineLayout layout = layoutLine(line.data());
    // Stops the test on a wrong count, before the entries are read by index.
    ASSERT_EQ(layout.fieldCount, 2);
    EXPECT_EQ(layout.fields[0].name, FieldName::host);
    EXPECT_EQ(layout.fields[0].column, 0);
    EXPECT_EQ(layout.fields[0].width, 6);
    EXPECT_FALSE(layout.fields[0].alignRight);
    EXPECT_EQ(layout.fields[1].name, FieldName::ip);
    EXPECT_EQ(layout.fields[1].column, 7);
    EXPECT_EQ(layout.fields[1].width, 13);

    auto seconds = storedLine("at {time:s:l}");
    layout = layoutLine(seconds.data());
    ASSERT_EQ(layout.fieldCount, 1);
    // The seconds mark selects a name of its own rather than a flag on the field, so a source is
    // asked for the two clock forms separately. Marks count towards the width: "{time:s:l}" is 10
    // cells though its text needs 8.
    EXPECT_EQ(layout.fields[0].name, FieldName::timeSeconds);
    EXPECT_EQ(layout.fields[0].column, 3);
    EXPECT_EQ(layout.fields[0].width, 10);

    for (const char* none : {"Hello", "{{time}}", "{time", "{foo}", ""}) {
        auto typed = storedLine(none);
        EXPECT_EQ(layoutLine(typed.data()).fieldCount, 0) << none;
    }
}

TEST(LiveFields, ValuesThatCannotBeReadOrDoNotExist) {
    struct Row {
        const char* name;
        const char* typed;
        // No value and an empty value differ: nullopt is a failed reading, shown as a dash aligned
        // like the field's text, while an empty string leaves the cells blank.
        std::optional<std::string> value;
        const char* shown;
    };
    // In the "{title:l}" row the tab, 0x7F, 0xC3 and 0x01 each become one question mark, so the
    // value's 7 bytes stay 7 cells and two blanks fill the 9-cell field.
    const Row rows[] = {
        {"unreadable figure", "{temp}", std::nullopt, "     -"},
        {"unreadable text", "{host}", std::nullopt, "-     "},
        {"no battery", "bat {bat}", "", "bat      "},
        {"no player", "[{title}]", "", "[       ]"},
        {"bytes the module cannot show", "{title:l}", std::string("a\tb\x7f\xc3\x01z"),
         "a?b???z  "},
        {"a value as long as the line", "{title             }", std::string(30, 'x'),
         "xxxxxxxxxxxxxxxxxxxx"},
    };
    for (const Row& row : rows) {
        FakeFieldSource source;
        source.values = {{FieldName::temp, row.value},
                         {FieldName::host, row.value},
                         {FieldName::bat, row.value},
                         {FieldName::title, row.value}};
        EXPECT_EQ(expanded(row.typed, source), padded(row.shown)) << row.name;
    }
}

TEST(LiveFields, TheTypedTextStaysAsItStands) {
    // The stored NUL and the spaces after it are blank cells; every other
    // typed byte, a tab too, is sent as the user typed it.
    FakeFieldSource source = everyValue();
    auto line = storedLine("a\tb{cpu}");
    auto cells = expandLine(layoutLine(line.data()), source);
    // The tab survives because it was typed; the same byte inside a value becomes a question mark.
    // The stored NUL at cell 8 comes out as a space.
    EXPECT_EQ(std::string(cells.begin(), cells.end()), padded("a\tb  45%"));

    // A line of 20 typed bytes has no NUL at all.
    line = storedLine("{cpu}678901234567890");
    cells = expandLine(layoutLine(line.data()), source);
    EXPECT_EQ(std::string(cells.begin(), cells.end()), "  45%678901234567890");
}

TEST(LiveFields, EachNameIsAskedOncePerRefresh) {
    FakeFieldSource source = everyValue();
    // RefreshValues stands between expandLine and the source, as a source itself, and remembers
    // answers until the next startRefresh.
    RefreshValues values(source);
    auto line = storedLine("{rx}{rx} {cpu} {rx}");
    LineLayout layout = layoutLine(line.data());
    ASSERT_EQ(layout.fieldCount, 4);

    values.startRefresh();
    // The array has no terminator, so the length is given. The typed line is 19 bytes, which
    // leaves one blank cell at the end.
    EXPECT_EQ(std::string(expandLine(layout, values).data(), 20), "12kB12kB   45% 12kB ");
    // Expanding again within the same refresh must not ask again: the counts below stay at one
    // although rx stands in three fields and is expanded twice.
    expandLine(layout, values);
    EXPECT_EQ(source.asked[size_t(FieldName::rx)], 1);
    EXPECT_EQ(source.asked[size_t(FieldName::cpu)], 1);
    EXPECT_EQ(source.totalAsked(), 2);

    // startRefresh has to follow before the new value can show, as the old answer is remembered
    // until then. The counts in the source run on over both refreshes, so rx reaches 2.
    source.values[FieldName::rx] = "3kB/s";
    values.startRefresh();
    EXPECT_EQ(std::string(expandLine(layout, values).data(), 20), "3kB/3kB/   45% 3kB/ ");
    EXPECT_EQ(source.asked[size_t(FieldName::rx)], 2);
    EXPECT_EQ(source.refreshes, 2);
}
