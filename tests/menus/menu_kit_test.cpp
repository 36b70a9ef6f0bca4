// The menu kit: ownership of items and submenus, radio mode, the tree the
// display backend gets, and BPopUpMenu::Go answered through the headless
// backend from another thread, as the tezu-deskbar menu verb answers it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/Headless.h"
#include "platform/Menu.h"
#include "platform/OS.h"
#include "tests/menus/mailbox.h"

namespace {

using tezu::display::MenuChoice;
using tezu::display::MenuRequest;

// Items that count how many of them are alive, to see who frees them.
struct CountedItem : BMenuItem {
    // The count is static and is not reset between tests, so a test that uses it needs every
    // earlier instance freed before it starts.
    static inline std::atomic<int> alive{0};
    explicit CountedItem(const char* label) : BMenuItem(label, nullptr) { ++alive; }
    ~CountedItem() override { --alive; }
};

// Submenus are counted apart from items, so a failed count tells which of the two kinds was not
// freed.
struct CountedMenu : BMenu {
    static inline std::atomic<int> alive{0};
    explicit CountedMenu(const char* title) : BMenu(title) { ++alive; }
    ~CountedMenu() override { --alive; }
};

// Gives a reference so that callers need no null check. Without the backend it throws, and on the
// test's own thread gtest reports that as a failure of the running test.
tezu::display::HeadlessBackend& headless() {
    auto* backend = tezu::display::headless();
    if (!backend) {
        throw std::runtime_error("the tests need the headless backend");
    }
    return *backend;
}

// Runs Go on this thread while another thread answers the pop-up with
// `choice`; gives back what the backend was asked to show.
struct GoResult {
    // Points into the menu that was passed to Go, which frees its items, so it may be used only
    // while that menu lives. Null means that Go gave back no item.
    BMenuItem* item = nullptr;
    // Stays empty if no pop-up came up within the wait, which callers check before they read the
    // request.
    std::optional<MenuRequest> shown;
};
// The answering thread has to start before Go, because a synchronous Go holds this thread until
// the pop-up is answered. With sampleMenu() and the choice {2, 0}, the answer leads to entry 2,
// "Sub", and its entry 0, so item is "One".
GoResult goAndAnswer(BPopUpMenu& menu, MenuChoice choice, bool delivers = false) {
    GoResult result;
    std::thread answerer([&] {
        // The wait has a limit, so a Go that shows nothing ends with an empty result and not with
        // a thread that waits forever.
        result.shown = headless().waitForPopUp(5000000);
        if (result.shown) {
            headless().answerPopUp(choice);
        }
    });
    // The last argument is false for a synchronous Go, which returns the chosen item. The
    // asynchronous form returns null at once.
    result.item = menu.Go(BPoint(40, 50), delivers, false, false);
    // The thread writes into the local result by reference, so it must end before result is read
    // or returned. Destroying a thread that is still joinable would also end the program.
    answerer.join();
    return result;
}

// A small tree: "Open", separator, "Sub" > ("One", "Two"), "Off" (disabled), "Empty" > ().
std::unique_ptr<BPopUpMenu> sampleMenu() {
    // The tests below address these entries by index: 0 "Open", 1 the separator, 2 "Sub", 3 "Off",
    // 4 "Empty". The separator takes up an index too, so adding or moving an entry here changes
    // the paths and the entry counts they expect.
    auto menu = std::make_unique<BPopUpMenu>("Sample");
    menu->AddItem(new BMenuItem("Open", nullptr));
    menu->AddSeparatorItem();
    auto* sub = new BMenu("Sub");
    sub->AddItem(new BMenuItem("One", nullptr));
    sub->AddItem(new BMenuItem("Two", nullptr));
    menu->AddItem(sub);
    auto* off = new BMenuItem("Off", nullptr);
    off->SetEnabled(false);
    menu->AddItem(off);
    menu->AddItem(new BMenu("Empty"));
    return menu;
}

// The menus and items are nested three levels deep, so the destructor of the top menu has to reach
// everything through its submenus.
TEST(MenuKit, AMenuFreesItsItemsAndTheirSubmenus) {
    {
        auto menu = std::make_unique<BPopUpMenu>("Top");
        auto* sub = new CountedMenu("Sub");
        sub->AddItem(new CountedItem("a"));
        auto* subsub = new CountedMenu("Deeper");
        subsub->AddItem(new CountedItem("b"));
        sub->AddItem(subsub);
        menu->AddItem(sub);
        menu->AddItem(new CountedItem("c"));
        // The three are "a", "b" and "c". The items that hold the two submenus in their parents
        // are made by the kit, not as CountedItem, and so do not add to the count.
        EXPECT_EQ(CountedItem::alive, 3);
        EXPECT_EQ(CountedMenu::alive, 2);
        EXPECT_EQ(sub->Superitem()->Menu(), menu.get());
        EXPECT_STREQ(sub->Superitem()->Label(), "Sub");
        EXPECT_EQ(menu->FindItem("b")->Menu(), subsub) << "FindItem looks into submenus";
    }
    // Only the top menu was destroyed by leaving the block. Both counts return to zero only if it
    // freed the whole tree, and a second free of one object would push them below zero.
    EXPECT_EQ(CountedItem::alive, 0);
    EXPECT_EQ(CountedMenu::alive, 0);
}

// A menu frees the items it holds, so an item accepted by two menus would be freed twice. The
// second AddItem must refuse it and leave its link to the first menu as it was.
TEST(MenuKit, AnItemBelongsToOneMenu) {
    BMenu first("first"), second("second");
    auto* item = new BMenuItem("x", nullptr);
    EXPECT_TRUE(first.AddItem(item));
    EXPECT_FALSE(second.AddItem(item));
    EXPECT_FALSE(second.AddItem(static_cast<BMenuItem*>(nullptr)));
    EXPECT_EQ(second.CountItems(), 0);
    EXPECT_EQ(item->Menu(), &first);
}

// The items of each menu share one label, so they are told apart by pointer. Both menus get the
// same marks in the same order, and only the radio mode differs.
TEST(MenuKit, RadioModeKeepsOneMarkOtherMenusKeepThemAll) {
    BMenu radio("radio"), check("check");
    radio.SetRadioMode(true);
    BMenuItem* r[3];
    BMenuItem* c[3];
    for (int i = 0; i < 3; ++i) {
        radio.AddItem(r[i] = new BMenuItem("r", nullptr));
        check.AddItem(c[i] = new BMenuItem("c", nullptr));
    }
    r[0]->SetMarked(true);
    r[2]->SetMarked(true);
    c[0]->SetMarked(true);
    c[2]->SetMarked(true);
    EXPECT_FALSE(r[0]->IsMarked());
    EXPECT_TRUE(r[2]->IsMarked());
    EXPECT_EQ(radio.FindMarked(), r[2]);
    EXPECT_TRUE(c[0]->IsMarked());
    EXPECT_TRUE(c[2]->IsMarked());
    // Radio mode allows no mark at all: unmarking the marked item does not move the mark to
    // another.
    r[2]->SetMarked(false);
    EXPECT_EQ(radio.FindMarked(), nullptr);

    // A marked item that joins a radio menu takes the mark.
    r[1]->SetMarked(true);
    // The item is marked before it belongs to a menu, so SetMarked has no siblings to clear.
    // AddItem has to take the mark from r[1] when the item joins.
    auto* late = new BMenuItem("late", nullptr);
    late->SetMarked(true);
    radio.AddItem(late);
    EXPECT_FALSE(r[1]->IsMarked());
    EXPECT_EQ(radio.FindMarked(), late);
}

TEST(MenuKit, ThePopUpsDefaultsAreRadioAndLabelFromMarked) {
    BPopUpMenu defaults("d");
    EXPECT_TRUE(defaults.IsRadioMode());
    EXPECT_TRUE(defaults.IsLabelFromMarked());
    BPopUpMenu plain("p", false, false, B_ITEMS_IN_ROW);
    EXPECT_FALSE(plain.IsRadioMode());
    EXPECT_FALSE(plain.IsLabelFromMarked());
    EXPECT_EQ(plain.Layout(), B_ITEMS_IN_ROW);
}

TEST(MenuKit, DescribeGivesTheTreeAsTheBackendShowsIt) {
    auto menu = sampleMenu();
    menu->FindItem("Two")->SetMarked(true);
    auto entries = menu->describe();
    // The size is asserted, not just expected, because the lines below index into the vector and
    // would read past its end if it were shorter.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].label, "Open");
    EXPECT_TRUE(entries[0].radio) << "the pop-up is in radio mode";
    EXPECT_TRUE(entries[1].separator);
    EXPECT_TRUE(entries[2].isSubmenu);
    ASSERT_EQ(entries[2].children.size(), 2u);
    EXPECT_FALSE(entries[2].children[0].marked);
    EXPECT_TRUE(entries[2].children[1].marked);
    EXPECT_FALSE(entries[2].children[1].radio) << "a BMenu is not in radio mode unless asked";
    EXPECT_FALSE(entries[3].enabled);
    EXPECT_TRUE(entries[4].isSubmenu) << "an empty submenu is still a submenu";
    EXPECT_TRUE(entries[4].children.empty());

    // The request carries the menu's name as its title and the given point unchanged, next to the
    // radio mode.
    auto request = menu->request(BPoint(3, 4));
    EXPECT_EQ(request.title, "Sample");
    EXPECT_EQ(request.where, BPoint(3, 4));
    EXPECT_TRUE(request.radio);
}

// Each number in a path is an index at one level: {2, 1} takes entry 2 of the pop-up, "Sub", then
// entry 1 in it, "Two". A bad index, a step below a plain item or an empty path gives null. A
// separator is found and has an empty label, which is not the same as null.
TEST(MenuKit, ItemAtPath) {
    auto menu = sampleMenu();
    struct Row {
        const char* name;
        std::vector<int> path;
        const char* label;  // null: no item
    } rows[] = {
        {"top item", {0}, "Open"},
        {"separator", {1}, ""},
        {"submenu's item", {2, 1}, "Two"},
        {"submenu itself", {2}, "Sub"},
        {"past the end", {9}, nullptr},
        {"negative", {-1}, nullptr},
        {"below a plain item", {0, 0}, nullptr},
        {"past a submenu's end", {2, 2}, nullptr},
        {"empty path", {}, nullptr},
    };
    for (auto& row : rows) {
        BMenuItem* item = menu->itemAtPath(row.path);
        if (!row.label) {
            EXPECT_EQ(item, nullptr) << row.name;
        } else {
            ASSERT_NE(item, nullptr) << row.name;
            EXPECT_STREQ(item->Label(), row.label) << row.name;
        }
    }
}

// Go is stricter than itemAtPath: the paths {1} and {2} lead to items there, but Go gives null for
// a separator, a submenu's own entry or a disabled item. The caller therefore gets only items that
// can be chosen.
TEST(MenuKit, GoReturnsTheChosenItemOrNothing) {
    auto menu = sampleMenu();
    struct Row {
        const char* name;
        MenuChoice choice;
        const char* label;  // null: Go gives nothing
    } rows[] = {
        {"a top item", std::vector<int>{0}, "Open"},
        {"an item of a submenu", std::vector<int>{2, 0}, "One"},
        {"dismissed", std::nullopt, nullptr},
        {"a separator", std::vector<int>{1}, nullptr},
        {"a disabled item", std::vector<int>{3}, nullptr},
        {"a submenu's own entry", std::vector<int>{2}, nullptr},
        {"a path that is not there", std::vector<int>{7, 1}, nullptr},
    };
    for (auto& row : rows) {
        // One menu serves all the rows, so Go must also leave it fit to be shown again after a
        // dismissal or a refused choice.
        GoResult r = goAndAnswer(*menu, row.choice);
        ASSERT_TRUE(r.shown.has_value()) << row.name << ": the backend was asked";
        EXPECT_EQ(r.shown->title, "Sample") << row.name;
        EXPECT_EQ(r.shown->where, BPoint(40, 50)) << row.name;
        EXPECT_EQ(r.shown->entries.size(), 5u) << row.name;
        if (row.label) {
            ASSERT_NE(r.item, nullptr) << row.name;
            EXPECT_STREQ(r.item->Label(), row.label) << row.name;
        } else {
            EXPECT_EQ(r.item, nullptr) << row.name;
        }
    }
}

TEST(MenuKit, ChoosingAnItemDoesNotMarkIt) {
    auto menu = sampleMenu();
    GoResult r = goAndAnswer(*menu, std::vector<int>{0});
    ASSERT_NE(r.item, nullptr);
    EXPECT_FALSE(r.item->IsMarked()) << "marks are the program's, even in radio mode";
}

// Go gives back the chosen item in all three calls. Only the third both asks for delivery and
// picks an item with a target, so just one message may arrive.
TEST(MenuKit, GoDeliversTheItemsMessageWhenAsked) {
    menustest::Mailbox* box = new menustest::Mailbox();
    box->Run();
    BPopUpMenu menu("m");
    auto* withTarget = new BMenuItem("sends", new BMessage(fourcc("mnu1")));
    withTarget->SetTarget(box->messenger());
    auto* withoutTarget = new BMenuItem("silent", new BMessage(fourcc("mnu2")));
    menu.AddItem(withTarget);
    menu.AddItem(withoutTarget);

    EXPECT_EQ(goAndAnswer(menu, std::vector<int>{0}, false).item, withTarget);
    EXPECT_EQ(goAndAnswer(menu, std::vector<int>{1}, true).item, withoutTarget);
    EXPECT_EQ(goAndAnswer(menu, std::vector<int>{0}, true).item, withTarget);
    auto got = box->waitFor(1);
    // The first message is already in by now. The pause gives a wrongly sent second one time to
    // arrive before the messages are read again and counted.
    snooze(100000);
    got = box->received();
    ASSERT_EQ(got.size(), 1u) << "only the delivering Go with a target sends";
    EXPECT_EQ(got[0].what, fourcc("mnu1"));
    // The message was made without fields, so this one can only have been added on the way to the
    // target.
    EXPECT_TRUE(got[0].HasField("when"));
    box->stop();
}

// No second thread is needed here: Go returns before the choice, and the test itself then answers
// the pop-up.
TEST(MenuKit, AnAsynchronousGoReturnsAtOnceAndDeliversLater) {
    menustest::Mailbox* box = new menustest::Mailbox();
    box->Run();
    {
        BPopUpMenu menu("async");
        auto* item = new BMenuItem("later", new BMessage(fourcc("mnu3")));
        item->SetTarget(box->messenger());
        menu.AddItem(item);
        // Null here means that nothing is chosen yet, not that the user dismissed the pop-up.
        EXPECT_EQ(menu.Go(BPoint(0, 0), true, false, true), nullptr);
    }  // the menu is gone before the user chooses
    // The item and its menu are freed by now, so the title and the later message must come from
    // something that outlives them.
    auto shown = headless().waitForPopUp(5000000);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->title, "async");
    EXPECT_TRUE(headless().answerPopUp(std::vector<int>{0}));
    auto got = box->waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, fourcc("mnu3"));
    box->stop();
}

// The first Go runs on this thread and the second on a thread that the answerer starts once the
// first pop-up is shown. This fixes the order in which the two ask for the display.
TEST(MenuKit, OnePopUpAtATime) {
    auto first = sampleMenu();
    BPopUpMenu second("second");
    second.AddItem(new BMenuItem("only", nullptr));
    BMenuItem* secondChoice = nullptr;
    std::thread other;
    std::thread answerer([&] {
        auto a = headless().waitForPopUp(5000000);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->title, "Sample");
        // While the first is open, a second Go waits for it.
        other = std::thread([&] { secondChoice = second.Go(BPoint(0, 0)); });
        // Gives the second Go time to reach the display while the first pop-up is still open. The
        // answer below must still go to the first.
        snooze(100000);
        headless().answerPopUp(std::vector<int>{0});
        auto b = headless().waitForPopUp(5000000);
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->title, "second");
        headless().answerPopUp(std::vector<int>{0});
    });
    BMenuItem* firstChoice = first->Go(BPoint(0, 0));
    // The answerer assigns other, so it must be joined first. Joining other then makes
    // secondChoice ready to read.
    answerer.join();
    other.join();
    ASSERT_NE(firstChoice, nullptr);
    EXPECT_STREQ(firstChoice->Label(), "Open");
    ASSERT_NE(secondChoice, nullptr);
    EXPECT_STREQ(secondChoice->Label(), "only");
}

}  // namespace
