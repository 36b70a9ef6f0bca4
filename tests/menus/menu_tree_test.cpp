// The menu tree that a click builds: its entries, its marks and enabled
// states from the state record, and the item pointers the replicant keeps.
// A replicant that is not attached builds it; nothing is shown.
#include <gtest/gtest.h>
#include <malloc.h>

#include <set>

#include "platform/Menu.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/testkit.h"

namespace {

using tezu::display::MenuEntry;

// The tree as the menu verb prints it.
void print(const std::vector<MenuEntry>& entries, int depth, std::string* out) {
    // Goes depth first, with two spaces for each level, so a marked "com1" at depth 2 comes out as
    // four spaces and "[x] com1". A separator has neither box nor children and prints only its
    // dashes.
    for (const MenuEntry& e : entries) {
        std::string indent(size_t(2 * depth), ' ');
        if (e.separator) {
            *out += indent + "---\n";
            continue;
        }
        *out += indent + (e.marked ? "[x] " : "[ ] ") + e.label + (e.enabled ? "" : " (disabled)") +
                "\n";
        print(e.children, depth + 1, out);
    }
}

// Reads the tree that is already there, so buildMenu() must have run first.
std::string printed(Tezu& tezu) {
    std::string out;
    print(tezu.menu->describe(), 0, &out);
    return out;
}

// The labels of the marked items of a submenu.
std::vector<std::string> marked(const BMenu* menu) {
    // Looks at the direct items only, in menu order, and gives an empty vector when nothing is
    // marked. The tests compare whole vectors, so a surplus mark or a wrong order fails as well as
    // a missing one.
    std::vector<std::string> out;
    for (int32 i = 0; i < menu->CountItems(); ++i) {
        if (menu->ItemAt(i)->IsMarked()) {
            out.push_back(menu->ItemAt(i)->Label());
        }
    }
    return out;
}

// Adds to the caller's counters, which must start at zero. The menu passed in counts as one menu,
// and an item that opens a submenu counts as an item besides the menu it opens. Separators are
// left out.
void countTree(const BMenu* menu, int* menus, int* items) {
    ++*menus;
    for (int32 i = 0; i < menu->CountItems(); ++i) {
        BMenuItem* item = menu->ItemAt(i);
        if (item->isSeparator()) {
            continue;
        }
        ++*items;
        if (item->Submenu()) {
            countTree(item->Submenu(), menus, items);
        }
    }
}

class MenuTree : public ::testing::Test {
protected:
    // The state lives outside the fixture and the tests change it freely. It is set anew before
    // each test, so no test sees what another left behind.
    void SetUp() override {
        // The state of a running link with the default file's settings.
        setAttachDefaults();
        for (int page = 3; page <= 9; ++page) {
            pageFlag(page) = true;
        }
        // These come after setAttachDefaults(), so that whatever it sets cannot replace them.
        running = true;
        paused = false;
        dispState = 1;
    }
    // Constructed before SetUp runs. The tests call buildMenu() after setting the state, and that
    // call is what puts the state into the tree.
    Tezu tezu;
};

// The text is compared whole with the fixture file, so a change to a label, an order, a mark or an
// enabled state needs the file changed too.
TEST_F(MenuTree, TheWholeTreeOfARunningLink) {
    tezu.buildMenu();
    EXPECT_EQ(printed(tezu), testkit::readFile(testkit::fixture("menus/menu-running.txt")));
    EXPECT_STREQ(tezu.menu->Name(), "Tezu");
    EXPECT_TRUE(tezu.menu->IsRadioMode());
    EXPECT_TRUE(tezu.menu->IsLabelFromMarked());
    int menus = 0, items = 0;
    countTree(tezu.menu.get(), &menus, &items);
    // The eight are the pop-up, Settings and the six submenus of Settings.
    EXPECT_EQ(menus, 8);
    // The six submenus hold 4 + 2 + 21 + 21 + 10 + 10 = 68 items. Their six entries in Settings,
    // the entry for Settings itself and the six single items (About, LCD on, LCD off, Pause,
    // Other, Exit) make it 81.
    EXPECT_EQ(items, 81);
}

// The state is changed before buildMenu(), because the marks and enabled states are worked out
// while the tree is built.
TEST_F(MenuTree, TheWholeTreeOfALinkThatIsDown) {
    running = false;
    paused = true;
    dispState = 0;
    tezu.buildMenu();
    EXPECT_EQ(printed(tezu), testkit::readFile(testkit::fixture("menus/menu-link-down.txt")));
}

// With the link running, dispState 1 enables "LCD off" and "Pause", and dispState 0 enables "LCD
// on" alone. A link that is down disables all three whatever dispState says, and also hides the
// mark on "Pause": paused is true in the fifth row, yet no mark is expected.
TEST_F(MenuTree, TheModuleSwitchesFollowTheLink) {
    struct Row {
        const char* name;
        bool running;
        int32 dispState;
        bool paused;
        bool onEnabled, offEnabled, pauseEnabled, pauseMarked;
    } rows[] = {
        {"running, module on", true, 1, false, false, true, true, false},
        {"running, module on, paused", true, 1, true, false, true, true, true},
        {"running, module off", true, 0, true, true, false, false, true},
        {"running, module off, not paused", true, 0, false, true, false, false, false},
        {"link down", false, 0, true, false, false, false, false},
        {"link down though the state says on", false, 1, false, false, false, false, false},
    };
    for (auto& row : rows) {
        running = row.running;
        dispState = row.dispState;
        paused = row.paused;
        // Each build replaces the tree, so the item pointers must be read again from tezu after
        // it. One saved from an earlier row would point to freed memory.
        tezu.buildMenu();
        EXPECT_EQ(tezu.lcdOnItem->IsEnabled(), row.onEnabled) << row.name;
        EXPECT_EQ(tezu.lcdOffItem->IsEnabled(), row.offEnabled) << row.name;
        EXPECT_EQ(tezu.pauseItem->IsEnabled(), row.pauseEnabled) << row.name;
        EXPECT_EQ(tezu.pauseItem->IsMarked(), row.pauseMarked) << row.name;
        // Everything else works whatever the link does.
        for (BMenuItem* other : {tezu.aboutItem, tezu.otherItem, tezu.exitItem, tezu.comItems[1],
                                 tezu.delayItems[0], tezu.displayItems[9]}) {
            EXPECT_TRUE(other->IsEnabled()) << row.name << ": " << other->Label();
        }
    }
}

// A mark needs an exact match. Brightness 52 is not rounded to "50%", and 105 is not cut to
// "100%": both leave the submenu without a mark. The submenus are independent, so in the "port 0"
// row the port has no mark while the other four do.
TEST_F(MenuTree, EachSubmenuMarksTheCurrentValueOrNothing) {
    using Labels = std::vector<std::string>;
    struct Row {
        const char* name;
        int32 serialport, baudrate, brightness, contrast, toggletime;
        Labels com, baud, bright, contr, delay;
    } rows[] = {
        {"defaults", 1, 19200, 50, 55, 5, {"com1"}, {"19200 bps"}, {"50%"}, {"55%"}, {"5 sec"}},
        {"the ends", 4, 9600, 0, 100, 20, {"com4"}, {"9600 bps"}, {"0%"}, {"100%"}, {"20 sec"}},
        {"between the steps", 2, 19200, 52, 12, 12, {"com2"}, {"19200 bps"}, {}, {}, {}},
        {"out of range", 5, 4800, 105, -5, 2, {}, {}, {}, {}, {}},
        {"port 0", 0, 19200, 5, 95, 15, {}, {"19200 bps"}, {"5%"}, {"95%"}, {"15 sec"}},
        {"a hand-edited brightness",
         3,
         9600,
         452,
         55,
         10,
         {"com3"},
         {"9600 bps"},
         {},
         {"55%"},
         {"10 sec"}},
    };
    // All five values are set in each row, so none carries over from the row before.
    for (auto& row : rows) {
        serialport = row.serialport;
        baudrate = row.baudrate;
        brightness = row.brightness;
        contrast = row.contrast;
        toggletime = row.toggletime;
        tezu.buildMenu();
        EXPECT_EQ(marked(tezu.comMenu), row.com) << row.name;
        EXPECT_EQ(marked(tezu.baudMenu), row.baud) << row.name;
        EXPECT_EQ(marked(tezu.brightnessMenu), row.bright) << row.name;
        EXPECT_EQ(marked(tezu.contrastMenu), row.contr) << row.name;
        EXPECT_EQ(marked(tezu.delayMenu), row.delay) << row.name;
    }
}

// Unlike the other settings, the pages may be on together, so this submenu can have from none to
// ten marks.
TEST_F(MenuTree, DisplayChecksEveryEnabledPage) {
    const char* labels[10] = {"Custom",
                              "Custom2",
                              "System",
                              "Memory",
                              "Performance (percent)",
                              "Performance (bargraph)",
                              "Diskspace (percent)",
                              "Diskspace (bargraph)",
                              "CL-Amp - Title",
                              "VU-Meter"};
    struct Row {
        const char* name;
        std::set<int> pages;
    } rows[] = {{"none", {}},
                {"all", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                {"the ends", {1, 10}},
                {"some", {2, 5, 9}}};
    for (auto& row : rows) {
        for (int page = 1; page <= 10; ++page) {
            // All ten flags are written, which also clears pages 3 to 9 that SetUp turned on.
            pageFlag(page) = row.pages.count(page) > 0;
        }
        tezu.buildMenu();
        std::vector<std::string> expected;
        for (int page : row.pages) {
            // Pages count from 1 and labels from 0, so {2, 5, 9} gives "Custom2", "Performance
            // (percent)" and "CL-Amp - Title". The set is walked in ascending order, which is the
            // menu order that marked() returns.
            expected.push_back(labels[page - 1]);
        }
        EXPECT_EQ(marked(tezu.displayMenu), expected) << row.name;
    }
}

// The kept pointers must lead to the items of the current tree. Labels alone would not prove that,
// so the links to the parent menus are checked too.
TEST_F(MenuTree, TheKeptPointersNameTheirItems) {
    tezu.buildMenu();
    EXPECT_STREQ(tezu.aboutItem->Label(), "About...");
    EXPECT_STREQ(tezu.lcdOnItem->Label(), "LCD on");
    EXPECT_STREQ(tezu.lcdOffItem->Label(), "LCD off");
    EXPECT_STREQ(tezu.pauseItem->Label(), "Pause");
    EXPECT_STREQ(tezu.otherItem->Label(), "Other...");
    EXPECT_STREQ(tezu.exitItem->Label(), "Exit");
    EXPECT_EQ(tezu.exitItem->Menu(), tezu.menu.get());
    EXPECT_EQ(tezu.otherItem->Menu(), tezu.settingsMenu);
    EXPECT_STREQ(tezu.settingsMenu->Name(), "Settings");
    EXPECT_EQ(tezu.settingsMenu->Superitem()->Menu(), tezu.menu.get());
    struct Group {
        const char* name;
        BMenu* menu;
        BMenuItem* const* items;
        int count;
    } groups[] = {
        {"Comport", tezu.comMenu, tezu.comItems, 4},
        {"Baudrate", tezu.baudMenu, tezu.baudItems, 2},
        {"Brightness", tezu.brightnessMenu, tezu.brightnessItems, 21},
        {"Contrast", tezu.contrastMenu, tezu.contrastItems, 21},
        {"Delay", tezu.delayMenu, tezu.delayItems, 10},
        {"Display", tezu.displayMenu, tezu.displayItems, 10},
    };
    std::set<BMenuItem*> all;
    for (auto& g : groups) {
        // Asserted because the lines below go through the pointer. The item count is asserted for
        // the same reason, before the loop uses ItemAt.
        ASSERT_NE(g.menu, nullptr) << g.name;
        EXPECT_STREQ(g.menu->Name(), g.name);
        EXPECT_FALSE(g.menu->IsRadioMode()) << g.name;
        EXPECT_EQ(g.menu->Layout(), B_ITEMS_IN_COLUMN) << g.name;
        EXPECT_EQ(g.menu->Superitem()->Menu(), tezu.settingsMenu) << g.name;
        ASSERT_EQ(g.menu->CountItems(), g.count) << g.name;
        for (int i = 0; i < g.count; ++i) {
            // The index in the kept array must equal the index in the menu, so adding an item to a
            // submenu means extending its array in the same order.
            EXPECT_EQ(g.items[i], g.menu->ItemAt(i)) << g.name << " item " << i;
            // The items carry no message, so a choice cannot be recognised by one.
            EXPECT_EQ(g.items[i]->Message(), nullptr) << g.name << " item " << i;
            all.insert(g.items[i]);
        }
    }
    // 4 + 2 + 21 + 21 + 10 + 10 = 68. A pointer kept in two places would make the set smaller.
    EXPECT_EQ(all.size(), 68u) << "every kept item is its own";
}

// Measures the heap with one tree and with none, then again after many builds. The difference
// between the first two is the size of a tree, so the limit needs no fixed number of bytes.
TEST_F(MenuTree, EachClickBuildsAFreshTreeAndFreesTheLastOne) {
    tezu.buildMenu();
    size_t oneTree = mallinfo2().uordblks;
    // Frees the tree, and the item pointers kept in tezu are stale until the next buildMenu().
    tezu.menu.reset();
    size_t noTree = mallinfo2().uordblks;
    for (int i = 0; i < 200; ++i) {
        tezu.buildMenu();
    }
    size_t afterMany = mallinfo2().uordblks;
    // The new tree is whole and its pointers point into it.
    EXPECT_EQ(tezu.exitItem->Menu(), tezu.menu.get());
    // These checks stand before the sanitizer skip, so they run in those builds as well.
    EXPECT_EQ(tezu.comItems[0]->Menu(), tezu.comMenu);
    EXPECT_EQ(tezu.comMenu->Superitem()->Menu(), tezu.settingsMenu);
    EXPECT_EQ(tezu.settingsMenu->Superitem()->Menu(), tezu.menu.get());
    // Two hundred builds hold as much memory as one: each frees the last.
    // Under the sanitizers the allocator keeps its own books (and the leak
    // checker watches instead).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "mallinfo2 does not count the sanitizer's allocations";
#endif
    // Both sizes are unsigned, so the subtraction below would wrap to a huge value if the first
    // were the smaller.
    ASSERT_GT(oneTree, noTree);
    size_t treeSize = oneTree - noTree;
    // Half a tree is left for other changes in the heap. If a tree took 40000 bytes, the limit
    // would be 20000 above oneTree, and a single tree left unfreed would already pass it.
    EXPECT_LT(afterMany, oneTree + treeSize / 2) << "one tree is " << treeSize << " bytes";
}

}  // namespace
