// The pure pieces of the desktop tray: the icon at every tray size, the
// status tray's pixmaps, look and themed name, and the exported menu tree.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/Palette.h"
#include "platform/qt/DBusMenu.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/IconTheme.h"
#include "platform/qt/StatusNotifierItem.h"
#include "platform/qt/TrayIcon.h"
#include "tests/support/testkit.h"

using tezu::display::MenuEntry;
using tezu::display::TrayItem;

namespace {

// A 16 x 16 canvas whose every pixel is its own index (x + 16 y, with 255
// kept as the transparent one), so a scaled pixel tells where it came from.
TrayItem numbered() {
    TrayItem item{1, "Tezu", 16, 16, std::vector<uint8>(256)};
    for (int i = 0; i < 256; ++i) {
        item.pixels[size_t(i)] = uint8(i);
    }
    return item;
}

// Colour index i as 0xFF000000 | i: easy to read back.
rgb_color asIndex(uint8 index) {
    // The index sits in the blue byte under full alpha, so index 0 gives 0xFF000000, which still
    // differs from a clear pixel.
    return rgb_color{0, 0, index, 255};
}

constexpr uint32 kClear = 0;
// What the canvas pixel (x, y) must look like once it went through asIndex: from(5, 7) is 5 + 112
// = 117, so 0xFF000075. from(15, 15) is 255, the transparent index, and so has to come out as 0
// with no alpha.
uint32 from(int x, int y) {
    int index = x + 16 * y;
    return index == B_TRANSPARENT_MAGIC_CMAP8 ? kClear : 0xFF000000u | uint32(index);
}

// The rows follow one rule: the scale is size / 16 in whole numbers, and what is left over is
// split evenly into a clear border. Size 22 gives scale 1 and a border of 3; size 48 gives scale 3
// and none. As each index has a value of its own, a blended or shifted pixel would match no
// expected value.
TEST(TrayIconSizes, EachSizeIsAWholeEnlargementCentredNeverSmoothed) {
    struct Row {
        const char* name;
        int size;
        int x, y;         // a pixel of the picture at that size
        uint32 expected;  // the canvas pixel it must show, or clear
    };
    // To check a row, take off the border and divide by the scale: (45, 44) at 48 is 45 / 3 = 15
    // and 44 / 3 = 14. At 22 the picture covers 3 to 18, so 19 is the first border pixel after it.
    // The row for its last pixel takes (17, 17), because (18, 18) would show canvas pixel (15,
    // 15), which is clear like the border.
    const Row rows[] = {
        {"16: as drawn", 16, 5, 7, from(5, 7)},
        {"16: last pixel", 16, 14, 15, from(14, 15)},
        {"16: the transparent index", 16, 15, 15, kClear},
        {"22: a 3 pixel border", 22, 2, 2, kClear},
        {"22: the picture from (3, 3)", 22, 3, 3, from(0, 0)},
        {"22: its last pixel", 22, 17, 17, from(14, 14)},
        {"22: border on the far side", 22, 19, 19, kClear},
        {"24: 4 pixels round", 24, 4, 4, from(0, 0)},
        {"24: border", 24, 20, 10, kClear},
        {"32: 2 x 2 blocks", 32, 1, 1, from(0, 0)},
        {"32: next block", 32, 2, 1, from(1, 0)},
        {"32: a block's far corner", 32, 11, 9, from(5, 4)},
        {"48: 3 x 3 blocks", 48, 2, 2, from(0, 0)},
        {"48: next block", 48, 3, 5, from(1, 1)},
        {"48: last block", 48, 45, 44, from(15, 14)},
        {"64: 4 x 4 blocks", 64, 63, 0, from(15, 0)},
        {"64: inside a block", 64, 9, 10, from(2, 2)},
    };
    TrayItem item = numbered();
    for (const Row& row : rows) {
        std::vector<uint32> argb = tezu::qt::iconArgb(item, row.size, asIndex);
        // Must stop the test on a wrong size, since the next line indexes by row and column
        // without a bounds check.
        ASSERT_EQ(argb.size(), size_t(row.size * row.size)) << row.name;
        EXPECT_EQ(argb[size_t(row.y * row.size + row.x)], row.expected) << row.name;
    }
}

TEST(TrayIconSizes, AShortCanvasIsTransparentWhereNothingWasDrawn) {
    // The canvas claims 16 x 16 but holds only two pixels. At 32 each one is two wide, so argb[0]
    // shows the first, argb[2] the second, and argb[4] would need a third that is not there. Such
    // pixels have to come out clear, up to the very last one.
    TrayItem item{1, "Tezu", 16, 16, {3, 4}};
    std::vector<uint32> argb = tezu::qt::iconArgb(item, 32, asIndex);
    EXPECT_EQ(argb[0], 0xFF000003u);
    EXPECT_EQ(argb[2], 0xFF000004u);
    EXPECT_EQ(argb[4], kClear);
    EXPECT_EQ(argb[32 * 31 + 31], kClear);
}

TEST(StatusTray, PixmapsAreArgbInNetworkByteOrder) {
    // Alpha comes first whatever the machine's own byte order: a plain memory copy on a
    // little-endian machine would give 33 22 11 80 instead.
    tezu::qt::NotifierPixmap p = tezu::qt::notifierPixmap({0x80112233u, 0}, 2, 1);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(p.bytes, (std::vector<uint8>{0x80, 0x11, 0x22, 0x33, 0, 0, 0, 0}));
}

// Writes the 16 x 16 picture of `item` as hicolor's NAME.png under `icons`.
void install(const std::filesystem::path& icons, const std::string& name, const TrayItem& item) {
    auto dir = icons / "hicolor" / "16x16" / "apps";
    std::filesystem::create_directories(dir);
    // A fatal failure here leaves only this helper; the calling test runs on and then fails at its
    // theme checks.
    ASSERT_TRUE(tezu::qt::iconImage(item, 16).save(
        QString::fromStdString((dir / (name + ".png")).string())));
}

TEST(StatusTray, TheLookHasEverySizeAndAThemedNameOnlyForTheSamePicture) {
    TrayItem on{1,
                "Tezu",
                16,
                16,
                std::vector<uint8>(256, 32),
                "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, page 4 Memory"};
    TrayItem off = on;
    off.pixels.assign(256, 37);
    // One clear pixel makes the saved picture carry transparency, so the match with the theme has
    // to survive alpha going through a PNG file.
    off.pixels[0] = B_TRANSPARENT_MAGIC_CMAP8;

    tezu::qt::NotifierLook plain = tezu::qt::notifierLook(on, {});
    EXPECT_EQ(plain.title, "Tezu");
    EXPECT_EQ(plain.toolTip, on.toolTip);
    // Guards the loop below, which uses the same index for the pixmaps and the size table.
    ASSERT_EQ(plain.pixmaps.size(), 6u);
    for (size_t i = 0; i < plain.pixmaps.size(); ++i) {
        int size = tezu::qt::kTrayIconSizes[i];
        EXPECT_EQ(plain.pixmaps[i].width, size);
        EXPECT_EQ(plain.pixmaps[i].bytes.size(), size_t(size * size * 4));
    }
    EXPECT_EQ(plain.pixmaps[3], tezu::qt::notifierPixmap(
                                    tezu::qt::iconArgb(on, 32, tezu::kit::colorForIndex), 32, 32));
    EXPECT_EQ(plain.iconName, "") << "no theme installed: pixmaps alone";
    EXPECT_EQ(plain.iconThemePath, "");

    testkit::TempDir prefix;
    auto icons = prefix.path() / "share" / "icons";
    install(icons, "tezu", on);
    // A theme counts only when both pictures are there; with one missing, the whole of it is
    // refused and its path stays empty.
    EXPECT_TRUE(tezu::qt::loadIconTheme(icons.string()).path.empty()) << "tezu-off is missing";
    install(icons, "tezu-off", off);
    tezu::qt::IconTheme theme = tezu::qt::loadIconTheme(icons.string());
    ASSERT_EQ(theme.icons.size(), 2u);

    struct Row {
        const char* name;
        TrayItem item;
        std::string iconName;
    };
    // Differs from the "on" picture in a single pixel, (4, 6), which is enough to lose the themed
    // name.
    TrayItem other = on;
    other.pixels[100] = 0;
    const Row rows[] = {
        {"module on", on, "tezu"},
        {"module off", off, "tezu-off"},
        {"a picture the theme does not have", other, ""},
    };
    for (const Row& row : rows) {
        tezu::qt::NotifierLook look = tezu::qt::notifierLook(row.item, theme);
        EXPECT_EQ(look.iconName, row.iconName) << row.name;
        EXPECT_EQ(look.iconThemePath, row.iconName.empty() ? "" : theme.path) << row.name;
        EXPECT_EQ(look.pixmaps.size(), 6u) << row.name << ": the pixmaps go along anyway";
    }
}

MenuEntry entry(const std::string& label, bool marked = false, bool enabled = true,
                bool radio = false) {
    MenuEntry e;
    e.label = label;
    e.marked = marked;
    e.enabled = enabled;
    e.radio = radio;
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.separator = true;
    return e;
}

MenuEntry submenu(const std::string& label, std::vector<MenuEntry> children) {
    MenuEntry e;
    e.label = label;
    e.isSubmenu = true;
    e.radio = true;
    e.children = std::move(children);
    return e;
}

// About..., ---, LCD on (disabled), Pause (marked, radio menu),
// Settings > (Delay > 3 sec, 5 sec (marked)), ---, Exit_now.
std::vector<MenuEntry> smallTree() {
    // Marked and radio are set in different mixtures here, because the toggle type depends on
    // both: "Pause" has both, "5 sec" is only marked, "About..." is only radio.
    return {
        entry("About...", false, true, true),
        separator(),
        entry("LCD on", false, false, true),
        entry("Pause", true, true, true),
        submenu("Settings", {submenu("Delay", {entry("3 sec"), entry("5 sec", true)})}),
        separator(),
        entry("Exit_now", false, true, true),
    };
}

// Ids are given in the order of a depth-first walk, with 0 for the root. "Settings" is 5 and its
// descendants take 6 to 8, so the root's children jump from 5 to 9.
TEST(ExportedMenu, NodesNumberedDepthFirstWithTheirProperties) {
    std::vector<tezu::qt::MenuNode> nodes = tezu::qt::menuNodes(smallTree());
    ASSERT_EQ(nodes.size(), 11u);
    EXPECT_TRUE(nodes[0].submenu);
    EXPECT_EQ(nodes[0].children, (std::vector<int32>{1, 2, 3, 4, 5, 9, 10}));
    struct Row {
        int32 id;
        // Positions from the top level down, with separators counted: "LCD on" is {2} because a
        // separator comes before it.
        std::vector<int> path;
        bool separator;
        std::string label;
        bool enabled;
        std::string toggle;
        bool submenu;
    };
    // A toggle type appears only on a marked entry: "radio" in a radio menu, otherwise
    // "checkmark". The underscore in "Exit_now" is doubled, since a single one in a D-Bus menu
    // label marks the access key and would not be shown.
    const Row rows[] = {
        {1, {0}, false, "About...", true, "", false},
        {2, {1}, true, "", true, "", false},
        {3, {2}, false, "LCD on", false, "", false},
        {4, {3}, false, "Pause", true, "radio", false},
        {5, {4}, false, "Settings", true, "", true},
        {6, {4, 0}, false, "Delay", true, "", true},
        {7, {4, 0, 0}, false, "3 sec", true, "", false},
        {8, {4, 0, 1}, false, "5 sec", true, "checkmark", false},
        {9, {5}, true, "", true, "", false},
        {10, {6}, false, "Exit__now", true, "", false},
    };
    for (const Row& row : rows) {
        // Works because a node's id is also its position in the list.
        const tezu::qt::MenuNode& n = nodes[size_t(row.id)];
        EXPECT_EQ(n.id, row.id);
        EXPECT_EQ(n.path, row.path) << row.id;
        EXPECT_EQ(n.separator, row.separator) << row.id;
        EXPECT_EQ(n.label, row.label) << row.id;
        EXPECT_EQ(n.enabled, row.enabled) << row.id;
        EXPECT_EQ(n.toggleType, row.toggle) << row.id;
        EXPECT_EQ(n.submenu, row.submenu) << row.id;
    }
    EXPECT_EQ(nodes[5].children, (std::vector<int32>{6}));
    EXPECT_EQ(nodes[6].children, (std::vector<int32>{7, 8}));
    // Built again from the same entries: the same ids.
    EXPECT_EQ(tezu::qt::menuNodes(smallTree()), nodes);
    EXPECT_EQ(tezu::qt::menuNodes({}).size(), 1u) << "the root alone";
}

// A choice is checked against the tree as it is now, by position and by the labels along the way.
// Position alone is not enough: {0} still exists when the panel says "Exit", but it leads to
// "About...", and the wrong entry would be carried out.
TEST(ExportedMenu, APanelsChoiceCountsOnlyWhileItLeadsToTheSameChoosableEntry) {
    std::vector<MenuEntry> now = smallTree();
    struct Row {
        const char* name;
        std::vector<int> path;
        std::vector<std::string> labels;
        bool chosen;
    };
    const Row rows[] = {
        {"a plain entry", {0}, {"About..."}, true},
        {"deep in submenus", {4, 0, 1}, {"Settings", "Delay", "5 sec"}, true},
        {"a marked entry", {3}, {"Pause"}, true},
        {"disabled now", {2}, {"LCD on"}, false},
        {"a separator", {1}, {""}, false},
        {"a submenu", {4}, {"Settings"}, false},
        {"the tree changed under it", {0}, {"Exit"}, false},
        {"beyond the tree", {9}, {"Exit"}, false},
        {"beyond a submenu", {4, 0, 7}, {"Settings", "Delay", "20 sec"}, false},
        {"no path", {}, {}, false},
    };
    for (const Row& row : rows) {
        tezu::display::MenuChoice choice = tezu::qt::matchChoice(now, row.path, row.labels);
        EXPECT_EQ(choice.has_value(), row.chosen) << row.name;
        if (choice) {
            EXPECT_EQ(*choice, row.path) << row.name;
        }
    }
    EXPECT_EQ(tezu::qt::labelsAt(now, {4, 0, 0}),
              (std::vector<std::string>{"Settings", "Delay", "3 sec"}));
    // The top level ends at position 6, so a path beyond it gives no labels at all.
    EXPECT_TRUE(tezu::qt::labelsAt(now, {8}).empty());
}

}  // namespace
