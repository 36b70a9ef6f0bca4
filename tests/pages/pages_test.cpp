// The pages' draw and refresh operations on a replicant whose port records
// every write: the label lines, the cells each figure goes to, and the
// bytes of the primitives, checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/LcdModel.h"
#include "pages/DiskspacePage.h"
#include "pages/MemoryPage.h"
#include "pages/PerformancePage.h"
#include "pages/SystemPage.h"
#include "platform/OS.h"
#include "platform/SystemInfo.h"
#include "platform/VolumeSource.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/pages/fake_field_source.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/hanging_fs.h"
#include "tests/support/module_bytes.h"
#include "tests/support/testkit.h"

using namespace tezu::pages;
using testkit::Bytes;

namespace {

// Copies by the string's own length, so a NUL inside a row stays in the expected bytes.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes b(std::initializer_list<uint8_t> list) {
    return Bytes(list);
}
// The arguments are row first, but the command carries the column before the row: cursor(3, 8) is
// 0x11, 8, 3.
Bytes cursor(int row, int column) {
    return b({0x11, uint8_t(column), uint8_t(row)});
}
// Opens a whole-screen draw and also closes each string, percentage and bar, so a stray one shifts
// the index of every write after it.
const Bytes kHome = b({0x01});

// The three writes of drawString.
std::vector<Bytes> drawn(int row, int column, const std::string& s) {
    // An empty string gives two writes instead of three, as no text write stands between the
    // cursor command and the home byte. The nameless volume in FurtherVolumesAndNames depends on
    // this.
    std::vector<Bytes> out = {cursor(row, column)};
    if (!s.empty()) {
        out.push_back(text(s));
    }
    out.push_back(kHome);
    return out;
}

// The cells are the full four-character figure with its padding, such as "42% " or "1%  ", so that
// a shorter figure covers the one before it.
std::vector<Bytes> percent(int row, int column, const std::string& cells) {
    return {cursor(row, column), text(cells), kHome};
}

// Columns first to last are both included, and length counts steps of six to a column: 9 to 19 is
// 11 columns, so a full bar is 66. A bar is two writes, where a percentage is three.
std::vector<Bytes> bar(int row, int first, int last, int length) {
    return {b({0x12, 0x00, 0x3C, uint8_t(first), uint8_t(last), uint8_t(length), uint8_t(row)}),
            kHome};
}

// The home byte and then one write per row, with no cursor command between the rows. Four rows
// make five writes, so the first figure after a screen starts at index 5.
std::vector<Bytes> screenOf(std::initializer_list<const char*> rows) {
    std::vector<Bytes> out = {kHome};
    for (const char* row : rows) {
        out.push_back(text(row));
    }
    return out;
}

// Flattens the parts in order, so a comparison with the recorder checks the order of the writes
// and their boundaries as well as their bytes.
std::vector<Bytes> join(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The figure of a grouped or compact kB text, without its separators.
int64 kilobytesOf(const std::string& figure) {
    // The dots separate thousands and are not decimal points, so they are dropped: "9.765MB" reads
    // as 9765 MB.
    std::string digits;
    for (char c : figure) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    // A wrong unit is reported but does not stop the helper; a figure without any digit makes
    // stoll throw.
    EXPECT_TRUE(figure.ends_with("kB") || figure.ends_with("MB")) << figure;
    int64 v = std::stoll(digits);
    // An MB figure comes back as whole megabytes: 9765 gives 9999360 kB, without the kilobytes
    // that were lost when the figure was formatted.
    return figure.ends_with("MB") ? v * 1024 : v;
}

// Gives each test a fresh replicant that writes into a recorder. Tests call the draw and refresh
// methods directly, without the page cycle, and clear the recorder between steps so that each
// comparison sees one step's writes.
class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = new RecordingPort;
        // The view's port owns the recorder from here on; the raw pointer is kept for reading and
        // must not be deleted.
        view.port.reset(recorder);
    }
    std::vector<Bytes>& writes() { return recorder->writes; }
    std::string writeText(size_t index) {
        // at() throws on an index past the end, so a page that sent too little fails the test
        // instead of reading outside the vector.
        return std::string(writes().at(index).begin(), writes().at(index).end());
    }

    Tezu view;
    RecordingPort* recorder = nullptr;
};

}  // namespace

TEST_F(Pages, UserPagesSendTheirBuffersAsTheyStand) {
    // Covers a short line, one that fills all 20 cells, an empty one and one with a control
    // character.
    const char* texts[8] = {
        "Hello", "12345678901234567890", "", "tab\there", "fifth line", "sixth", "seventh",
        "eighth"};
    for (int k = 0; k < 8; ++k) {
        char* line = customLine(k);
        std::memset(line, ' ', kLineLength);
        size_t n = std::strlen(texts[k]);
        std::memcpy(line, texts[k], n);
        // A text of the full length gets no terminator: line[kLineLength] would lie outside the
        // row.
        if (n < size_t(kLineLength)) {
            line[n] = '\0';
        }
    }
    // The explicit length keeps the NUL and the spaces behind it; building the string from the
    // pointer alone would stop at the NUL.
    auto row = [](int k) { return std::string(customLine(k), kLineLength); };
    const char* blank = "                    ";
    view.displayUser();
    EXPECT_EQ(writes(), join({screenOf({blank, blank, blank, blank}), drawn(0, 0, row(0)),
                              drawn(1, 0, row(1)), drawn(2, 0, row(2)), drawn(3, 0, row(3))}));
    // The expected rows above are read from the same buffers that were drawn, so this pins one of
    // them to literal bytes. Index 6 is the first line's text: five screen writes, then its cursor
    // command.
    EXPECT_EQ(writeText(6), std::string("Hello\0               ", 20));

    recorder->clear();
    view.displayUser2();
    EXPECT_EQ(writes(), join({screenOf({blank, blank, blank, blank}), drawn(0, 0, row(4)),
                              drawn(1, 0, row(5)), drawn(2, 0, row(6)), drawn(3, 0, row(7))}));
}

namespace {

// Fills the lines from 0 on: the first four belong to user page 1, the next four to page 2. Lines
// beyond the list keep what an earlier test left there, which is why callers pass all eight.
void storeLines(std::initializer_list<const char*> texts) {
    int k = 0;
    for (const char* t : texts) {
        char* line = customLine(k++);
        std::memset(line, ' ', kLineLength);
        // Longer texts are cut to the row, so the copy cannot run into the next line.
        size_t n = std::min(std::strlen(t), size_t(kLineLength));
        std::memcpy(line, t, n);
        if (n < size_t(kLineLength)) {
            line[n] = '\0';
        }
    }
}

}  // namespace

TEST_F(Pages, UserPageWithFieldsDrawsTheirValuesAndRefreshesOnlyWhatChanged) {
    using tezu::pages::FieldName;
    // A field takes as many cells as its braces span. {ip         } covers 13 cells from column 7,
    // {time:s} 8 cells from column 0, and {load} 6 cells from column 9.
    storeLines(
        {"{host} {ip         }", "no field here", "{time:s} {load}", "", "custom2", "", "", ""});
    auto* source = new FakeFieldSource;
    source->values = {{FieldName::host, "tezu"},
                      {FieldName::ip, "192.168.1.20"},
                      {FieldName::timeSeconds, "14:05:09"},
                      {FieldName::load, "0.52"}};
    view.fieldSource.reset(source);
    const char* blank = "                    ";

    view.displayUser();
    // The address is padded on its right and the load on its left. In a line with a field the NUL
    // after the text goes out as a space, while lines without one keep it as a byte.
    EXPECT_EQ(writes(),
              join({screenOf({blank, blank, blank, blank}), drawn(0, 0, "tezu   192.168.1.20 "),
                    drawn(1, 0, std::string("no field here\0      ", 20)),
                    drawn(2, 0, "14:05:09   0.52     "),
                    drawn(3, 0, std::string("\0                   ", 20))}));

    // Nothing changed: nothing sent.
    recorder->clear();
    view.updateUser();
    EXPECT_TRUE(writes().empty());

    // The clock moved on: its eight cells only.
    source->values[FieldName::timeSeconds] = "14:05:10";
    recorder->clear();
    view.updateUser();
    EXPECT_EQ(writes(), drawn(2, 0, "14:05:10"));

    // The address went and the load rose: each field as one drawString.
    source->values[FieldName::ip] = std::nullopt;
    source->values[FieldName::load] = "1.25";
    recorder->clear();
    view.updateUser();
    // A field without a value shows a dash, padded to the field's 13 cells so that nothing of the
    // old address remains.
    EXPECT_EQ(writes(), join({drawn(0, 7, "-            "), drawn(2, 9, "  1.25")}));

    // Page 1's refresh does nothing while page 2 is on show.
    view.displayUser2();
    recorder->clear();
    view.updateUser();
    view.updateUser2();
    EXPECT_TRUE(writes().empty());
}

TEST_F(Pages, UserPageWithoutFieldsReadsNothingAndIsNeverRefreshed) {
    // Braces that make no field change nothing either.
    storeLines({"{{time}} {foo}", "{time", "plain", "", "", "", "", ""});
    auto* source = new FakeFieldSource;
    view.fieldSource.reset(source);
    view.displayUser();
    // Five writes for the blank screen and three for each of the four lines.
    EXPECT_EQ(writes().size(), 17u);
    recorder->clear();
    view.updateUser();
    EXPECT_TRUE(writes().empty());
    // Neither the draw nor the refresh may touch the source when the page holds no field.
    EXPECT_EQ(source->totalAsked(), 0);
    EXPECT_EQ(source->refreshes, 0);
}

TEST_F(Pages, SystemPage) {
    system_info info;
    ASSERT_EQ(get_system_info(&info), B_OK);
    // The uptime text can change while the page is drawn, so the time is taken on both sides of
    // the call and either text is accepted.
    bigtime_t before = system_time();
    view.displaySystem();
    bigtime_t after = system_time();
    ASSERT_EQ(writes().size(), 14u);
    // Figure n, counted from 0, has its text at index 5 + 3n + 1: the uptime is the third figure,
    // so 12.
    std::string uptime = writeText(12);
    EXPECT_TRUE(uptime == formatUptime(before) || uptime == formatUptime(after)) << uptime;
    EXPECT_EQ(writes(),
              join({screenOf({"     ::system::     ", "   CPU:             ",
                              "   RAM:             ", "uptime:             "}),
                    drawn(1, 8, formatClockSpeed(info.cpu_clock_speed)),
                    drawn(2, 8, formatInstalledMemory(info.max_pages)), drawn(3, 8, uptime)}));

    // The refresh writes the time figure alone.
    recorder->clear();
    before = system_time();
    view.updateSystem();
    after = system_time();
    ASSERT_EQ(writes().size(), 3u);
    uptime = writeText(1);
    EXPECT_TRUE(uptime == formatUptime(before) || uptime == formatUptime(after)) << uptime;
    EXPECT_EQ(writes(), drawn(3, 8, uptime));
}

TEST_F(Pages, MemoryPage) {
    system_info info;
    ASSERT_EQ(get_system_info(&info), B_OK);
    view.displayMemory();
    ASSERT_EQ(writes().size(), 14u);
    // Used and free memory move between two readings, so their texts are taken from the page
    // itself and checked for form and sum instead of against a second reading.
    std::string used = writeText(9);
    std::string free = writeText(12);
    EXPECT_EQ(writes(), join({screenOf({"     ::memory::     ", " total:             ",
                                        "  used:             ", "  free:             "}),
                              drawn(1, 8, formatGroupedKB(int64(info.max_pages) * 4)),
                              drawn(2, 8, used), drawn(3, 8, free)}));
    // Formatting the number read back from the text must give the same text again, which catches
    // misplaced separators or a wrong unit.
    EXPECT_EQ(used, formatGroupedKB(kilobytesOf(used)));
    EXPECT_EQ(free, formatCompactKB(kilobytesOf(free)));
    // From 10000000 kB on the total is written in whole megabytes (9.765MB) and the kilobytes are
    // gone, so the sum is checked below that limit.
    if (int64(info.max_pages) * 4 < 10000000) {
        // Exact in kilobytes: used and free add up to the total.
        EXPECT_EQ(kilobytesOf(used) + kilobytesOf(free), int64(info.max_pages) * 4);
    }

    // The refresh: the same three figures without the label lines.
    recorder->clear();
    view.updateMemory();
    ASSERT_EQ(writes().size(), 9u);
    EXPECT_EQ(writes()[0], cursor(1, 8));
    EXPECT_EQ(writeText(1), formatGroupedKB(int64(info.max_pages) * 4));
    EXPECT_EQ(writes()[3], cursor(2, 8));
    EXPECT_EQ(writes()[6], cursor(3, 8));
}

// A reading with the given used and free kilobytes (4 kB to a page).
system_info memoryReading(int32 usedKB, int32 freeKB) {
    system_info info;
    // Amounts must be multiples of 4, or the division drops the rest. Free memory is not stored:
    // it is what max_pages has above used_pages, so 996 kB free is 249 pages.
    info.used_pages = usedKB / 4;
    info.max_pages = (usedKB + freeKB) / 4;
    return info;
}

// The used memory passes from its 11-character kB form to the MB form and
// the free memory loses digits: the module shows the new figures alone,
// never the old ones' tails. A refresh whose figures keep their lengths
// sends exactly the bytes of drawString.
TEST_F(Pages, MemoryFiguresThatGetShorterLeaveNoTail) {
    emulator::LcdModel module;
    Bytes setUp = testkit::startupBytes(50, 80);  // as the replicant's start left it
    module.feed(setUp.data(), setUp.size());
    // Feeds the module everything sent since the last call and empties the recorder, so any check
    // of writes() has to come before show().
    auto show = [&] {
        Bytes sent = recorder->all();
        module.feed(sent.data(), sent.size());
        recorder->clear();
    };
    view.displayMemory();
    // The page first draws this machine's own figures, then known ones over them. Both reach the
    // module in one go, so the expected screen also shows that the live figures left no tail.
    drawMemoryFigures(view, memoryReading(9999996, 101000));
    show();
    EXPECT_EQ(module.text(),
              "     ::memory::     \n"
              " total: 9.864MB     \n"
              "  used: 9.999.996kB \n"
              "  free: 101.000kB   \n");

    drawMemoryFigures(view, memoryReading(10000000, 96000));
    // Used memory shrinks from 11 characters to 7 and gets four spaces; free memory shrinks from 9
    // to 8 and gets one. The total stays at 7 and gets none.
    EXPECT_EQ(writes(),
              join({drawn(1, 8, "9.859MB"), drawn(2, 8, "9.765MB    "), drawn(3, 8, "96.000kB ")}));
    show();
    EXPECT_EQ(module.text(),
              "     ::memory::     \n"
              " total: 9.859MB     \n"
              "  used: 9.765MB     \n"
              "  free: 96.000kB    \n");

    drawMemoryFigures(view, memoryReading(10100000, 92000));
    // The length compared is that of the last figure without its padding: used memory was 7
    // characters plus four spaces and is 7 again, so no spaces follow.
    EXPECT_EQ(writes(),
              join({drawn(1, 8, "9.953MB"), drawn(2, 8, "9.863MB"), drawn(3, 8, "92.000kB")}));
    show();

    // Lengths change both ways here: used memory grows back to 11 characters while free memory
    // drops from 8 to 5.
    drawMemoryFigures(view, memoryReading(9000000, 996));
    show();
    EXPECT_EQ(module.text(),
              "     ::memory::     \n"
              " total: 9.000.996kB \n"
              "  used: 9.000.000kB \n"
              "  free: 996kB       \n");

    // A whole-screen draw clears the rows: the figures after it need no
    // spaces, however long the ones before it were.
    constexpr char labels[4][21] = {"     ::memory::     ", " total:             ",
                                    "  used:             ", "  free:             "};
    view.drawScreen(labels);
    recorder->clear();
    // Used memory goes from 11 characters to 7 once more, but on a cleared row it must come
    // without the four spaces it got above.
    drawMemoryFigures(view, memoryReading(10000000, 96000));
    EXPECT_EQ(writes(),
              join({drawn(1, 8, "9.859MB"), drawn(2, 8, "9.765MB"), drawn(3, 8, "96.000kB")}));
}

// The layout depends on the machine: one processor gives two figures in column 6, any other count
// gives three in column 7. The values are live, so positions, widths and ranges are checked
// instead of exact figures.
TEST_F(Pages, PerformancePagesFollowTheProcessorCount) {
    system_info info;
    ASSERT_EQ(get_system_info(&info), B_OK);
    bool one = info.cpu_count == 1;

    view.displayPerformance();
    std::vector<Bytes> labels = one ? screenOf({"   ::performance::  ", " CPU:               ",
                                                " RAM:               ", "                    "})
                                    : screenOf({"   ::performance::  ", " CPU1:              ",
                                                " CPU2:              ", "  RAM:              "});
    ASSERT_EQ(writes().size(), labels.size() + (one ? 6 : 9));
    EXPECT_EQ(std::vector<Bytes>(writes().begin(), writes().begin() + 5), labels);
    int column = one ? 6 : 7;
    for (int row = 1; row <= (one ? 2 : 3); ++row) {
        // Index of the row's cursor command: the screen takes 0 to 4, and each figure three
        // writes.
        size_t at = 5 + size_t(row - 1) * 3;
        EXPECT_EQ(writes()[at], cursor(row, column)) << row;
        std::string cells = writeText(at + 1);
        ASSERT_EQ(cells.size(), 4u);
        // atoi stops at the percent sign, so "7%  " reads as 7.
        int value = std::atoi(cells.c_str());
        EXPECT_TRUE(value >= 0 && value <= 100) << cells;
        EXPECT_EQ(writes()[at + 2], kHome);
    }
    EXPECT_EQ(now, last);
    // info was read before the page was drawn, and active time does not run backwards, so the
    // stored reading cannot be smaller.
    EXPECT_GE(lastActive[0], info.cpu_infos[0].active_time);

    recorder->clear();
    bigtime_t sampledAt = last;
    view.updatePerformance2();  // the bars measure from the last sample of page 5
    EXPECT_GT(last, sampledAt);
    int first = one ? 5 : 6;
    // Two writes for each bar, the command and the home byte.
    ASSERT_EQ(writes().size(), size_t(one ? 4 : 6));
    for (int row = 1; row <= (one ? 2 : 3); ++row) {
        const Bytes& command = writes()[size_t(row - 1) * 2];
        ASSERT_EQ(command.size(), 7u);
        // The first five bytes are fixed by the layout; the length after them depends on the load
        // and is checked against a range.
        EXPECT_EQ(Bytes(command.begin(), command.begin() + 5),
                  b({0x12, 0x00, 0x3C, uint8_t(first), 19}));
        // The longest bar fills its columns: 15 from column 5 is 90 steps, 14 from column 6 is 84.
        EXPECT_LE(command[5], (19 - first + 1) * 6);
        EXPECT_EQ(command[6], row);
    }

    recorder->clear();
    view.displayPerformance2();
    // Index 2 is the second row, after the home byte and the header.
    EXPECT_EQ(writeText(2), one ? " CPU                " : " CPU1               ");
}

namespace {

// Puts a list of made-up volumes behind the view's roster. The list is shared with the roster, so
// a test mounts, changes or removes a volume by editing it between two draws.
class Diskspace : public Pages {
protected:
    void SetUp() override {
        // The base set-up comes first, because it creates the recorder and gives the view its
        // port.
        Pages::SetUp();
        source = std::make_shared<tezu::kit::ListVolumeSource>();
        view.volumeRoster = std::make_unique<BVolumeRoster>(source);
        view.bootVolume = std::make_unique<BVolume>();
        view.walkVolume = std::make_unique<BVolume>();
    }
    void mount(dev_t device, const std::string& name, const std::string& at, off_t capacity,
               off_t freeBytes) {
        source->list.push_back({device, name, at, capacity, freeBytes});
    }
    std::shared_ptr<tezu::kit::ListVolumeSource> source;
};

const std::vector<Bytes> kDiskLabels = screenOf({"   ::diskspace::    ", "                    ",
                                                 "                    ", "                    "});

// Names end at column 7, just before the colon, so the starting column is 8 less the name's
// length: 4 for "root", 5 for "usb", 8 for an empty name.
std::vector<Bytes> percentRow(int row, int column, const std::string& name,
                              const std::string& cells) {
    return join({drawn(row, column, name), drawn(row, 8, ":"), percent(row, 10, cells)});
}

}  // namespace

TEST_F(Diskspace, BootVolumeAlone) {
    mount(1, "root", "/", 1000, 580);
    view.displayDiskspace();
    EXPECT_EQ(writes(), join({kDiskLabels, percentRow(1, 4, "root", "42% ")}));
    EXPECT_EQ(devs, 1);
    EXPECT_STREQ(bootvolName, "root");

    recorder->clear();
    // 5 of 1000 used is 0.5%, which rounds up to 1%. With the count of volumes unchanged, the
    // refresh sends the figure alone, without name or colon.
    source->list[0].freeBytes = 995;
    view.updateDiskspace();
    EXPECT_EQ(writes(), percent(1, 10, "1%  "));
}

TEST_F(Diskspace, FurtherVolumesAndNames) {
    mount(9, "data", "/data", 0, 0);  // capacity 0: never shown, not counted
    mount(1, "root", "/", 100, 1);
    mount(5, "", "/mnt/empty", 1000, 5);
    mount(1, "root again", "/mnt/bind", 100, 1);  // the boot device once more
    mount(6, "a much longer name", "/mnt/long", 2000, 2000);
    view.displayDiskspace();
    // The boot volume takes row 1 although it is second in the list; the others follow in list
    // order. 995 of 1000 used rounds up to 100%, and the long name is cut to eight characters.
    EXPECT_EQ(writes(), join({kDiskLabels, percentRow(1, 4, "root", "99% "),
                              percentRow(2, 8, "", "100%"), percentRow(3, 0, "a much l", "0%  ")}));
    EXPECT_EQ(devs, 3);
    EXPECT_STREQ(vol2Name, "");
    // The stored name stays whole; the cut to eight characters applies to the drawn text.
    EXPECT_STREQ(vol3Name, "a much longer name");
}

TEST_F(Diskspace, BarGraphPage) {
    mount(1, "root", "/", 1000, 500);
    mount(2, "home", "/home", 1000, 0);
    view.displayDiskspace2();
    // 11 columns of 6 steps: 50% is 33 steps, 100% is 66.
    EXPECT_EQ(writes(), join({kDiskLabels, drawn(1, 4, "root"), bar(1, 9, 19, 33),
                              drawn(2, 4, "home"), bar(2, 9, 19, 66)}));
    recorder->clear();
    view.updateDiskspace2();
    EXPECT_EQ(writes(), join({bar(1, 9, 19, 33), bar(2, 9, 19, 66)}));
}

TEST_F(Diskspace, ACountThatChangesRedrawsThePage) {
    mount(1, "root", "/", 1000, 500);
    view.displayDiskspace();
    ASSERT_EQ(devs, 1);

    // A volume mounted while the page is shown.
    mount(2, "usb", "/media/usb", 1000, 250);
    recorder->clear();
    view.updateDiskspace();
    // The changed count turns the refresh into a full draw with labels and names, so the new row
    // does not appear as a bare figure.
    EXPECT_EQ(writes(), join({kDiskLabels, percentRow(1, 4, "root", "50% "),
                              percentRow(2, 5, "usb", "75% ")}));
    EXPECT_EQ(devs, 2);

    // Five further volumes: rows 2 and 3 show the first two, all are counted.
    for (dev_t d = 3; d <= 6; ++d) {
        mount(d, "v" + std::to_string(d), "/mnt/v" + std::to_string(d), 100, 10);
    }
    recorder->clear();
    view.updateDiskspace();
    EXPECT_EQ(devs, 6);
    EXPECT_EQ(writes(), join({kDiskLabels, percentRow(1, 4, "root", "50% "),
                              percentRow(2, 5, "usb", "75% "), percentRow(3, 6, "v3", "90% ")}));

    // Unmounting one that is not shown still changes the count.
    source->list.pop_back();
    recorder->clear();
    view.updateDiskspace();
    EXPECT_EQ(devs, 5);
    // A leading home byte marks a full draw; a refresh of figures alone would begin with a cursor
    // command.
    EXPECT_EQ(writes().front(), kHome);
}

TEST_F(Diskspace, SwapWithTheSameCountKeepsTheOldName) {
    mount(1, "root", "/", 1000, 500);
    mount(2, "usb", "/media/usb", 1000, 250);
    view.displayDiskspace();
    // Replaced in place, so the count stays at 2 and no full draw follows.
    source->list[1] = {3, "camera", "/media/camera", 1000, 900};
    recorder->clear();
    view.updateDiskspace();
    // The usage of the new volume next to the name the full draw wrote.
    EXPECT_EQ(writes(), join({percent(1, 10, "50% "), percent(2, 10, "10% ")}));
    EXPECT_STREQ(vol2Name, "camera");
    EXPECT_EQ(vol2Usage, 10);
}

// The boot volume is shown even with capacity 0, as 0%, whereas another volume of that capacity is
// passed over.
TEST_F(Diskspace, BootVolumeOfCapacityZero) {
    mount(1, "root", "/", 0, 0);
    view.displayDiskspace();
    EXPECT_EQ(writes(), join({kDiskLabels, percentRow(1, 4, "root", "0%  ")}));
}

// A network mount that stops answering: the page keeps the figures it has,
// shows the mount as not ready, and its draw waits no longer than the bound.
TEST_F(Diskspace, AVolumeThatDoesNotAnswerIsShownAsNotReady) {
    auto fs = testkit::HangingFileSystem::make();
    fs->mount({1, "root", "/", 1000, 500});
    fs->mount({2, "nfs", "/mnt/nfs", 1000, 250});
    fs->mount({3, "home", "/home", 1000, 900});
    view.volumeRoster = std::make_unique<BVolumeRoster>(testkit::HangingFileSystem::reader(fs, 100000));
    view.displayDiskspace();
    EXPECT_EQ(writes(), join({kDiskLabels, percentRow(1, 4, "root", "50% "),
                              percentRow(2, 5, "nfs", "75% "), percentRow(3, 4, "home", "10% ")}));

    fs->hang("/mnt/nfs");
    // Root's usage moves from 50% to 60%, to show that the other volumes are still read afresh
    // while one mount hangs.
    fs->setFree("/", 400);
    bigtime_t start = system_time();
    view.updateDiskspace();
    EXPECT_LT(system_time() - start, 2000000) << "the refresh does not wait for the mount";
    // Waits until one call is held in the mount, so the next refresh is known to meet a volume
    // that is not answering.
    ASSERT_TRUE(testkit::waitFor([&] { return fs->waiting() == 1; }, std::chrono::milliseconds(5000)));
    recorder->clear();
    view.updateDiskspace();
    // The mark fills the same four cells as a percentage, so it covers the old 75%. The mount
    // still counts as a volume, so there is no full draw.
    EXPECT_EQ(writes(), join({percent(1, 10, "60% "), drawn(2, 10, "??% "), percent(3, 10, "10% ")}));

    // Bars of 11 columns of 6 steps: 60% is 39 steps, 10% is 6.
    recorder->clear();
    view.displayDiskspace2();
    // 60% of 66 steps is 39.6 and 10% is 6.6; the fractions are dropped. The question marks are
    // padded to the bar's 11 columns.
    EXPECT_EQ(writes(), join({kDiskLabels, drawn(1, 4, "root"), bar(1, 9, 19, 39), drawn(2, 5, "nfs"),
                              drawn(2, 9, "??         "), drawn(3, 4, "home"), bar(3, 9, 19, 6)}));

    fs->answer();
    EXPECT_TRUE(testkit::waitFor(
        [&] {
            // Each try starts from an empty recorder, as the figures may need several refreshes to
            // return and the comparison is with one refresh alone.
            recorder->clear();
            view.updateDiskspace();
            return writes() == join({percent(1, 10, "60% "), percent(2, 10, "75% "),
                                     percent(3, 10, "10% ")});
        },
        std::chrono::milliseconds(5000)))
        << "the figures come back once the mount answers";
    // The view is a fixture member and outlives the test's locals, so the roster is dropped here
    // while fs is still held.
    view.volumeRoster.reset();
}

TEST_F(Diskspace, LiveBootVolumeAsDfGivesIt) {
    // A roster made without a source replaces the fixture's list, so the page shows this machine's
    // own boot volume.
    view.volumeRoster = std::make_unique<BVolumeRoster>();
    view.displayDiskspace();
    // A second volume and roster give the expected figure, independent of the objects the page has
    // just used.
    BVolume boot;
    BVolumeRoster roster;
    ASSERT_EQ(roster.GetBootVolume(&boot), B_OK);
    EXPECT_EQ(writes()[5], cursor(1, placeName("root").column));
    EXPECT_EQ(writeText(6), "root");
    EXPECT_EQ(bootvolUsage, volumeUsage(boot.Capacity(), boot.FreeBytes()));
}

TEST_F(Pages, VUMeterFrame) {
    view.displayVUMeter();
    EXPECT_EQ(writes(), screenOf({"    ::vu-meter::    ", "L                   ",
                                  "R                   ", "                    "}));
    recorder->clear();
    // Repeated refreshes must stay silent: this page sends its frame when drawn and nothing
    // afterwards.
    for (int i = 0; i < 10; ++i) {
        view.updateVUMeter();
    }
    EXPECT_TRUE(writes().empty());
}
