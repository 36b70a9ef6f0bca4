// Menus: BMenuItem, BSeparatorItem, BMenu and BPopUpMenu. A menu owns its
// items; an item owns its submenu. BPopUpMenu::Go shows the tree through
// the display backend and returns the chosen item.
//
// A menu in radio mode keeps at most one of its items marked: marking one
// unmarks the others. Nothing marks an item behind the caller's back, not
// even choosing it, so a mark always says what the program set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/Message.h"
#include "platform/View.h"

class BMenu;

class TEZU_EXPORT BMenuItem {
public:
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    // An item that opens a submenu; the item takes the menu.
    explicit BMenuItem(BMenu* submenu, BMessage* message = nullptr);
    virtual ~BMenuItem();
    BMenuItem(const BMenuItem&) = delete;
    BMenuItem& operator=(const BMenuItem&) = delete;

    const char* Label() const { return label_.c_str(); }
    void SetLabel(const char* label) { label_ = label ? label : ""; }
    void SetMarked(bool marked);
    bool IsMarked() const { return marked_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }
    BMenu* Submenu() const { return submenu_.get(); }
    BMenu* Menu() const { return menu_; }
    BMessage* Message() const { return message_.get(); }
    // Where the item's message goes when a pop-up delivers it; an item
    // without a valid target sends nothing.
    void SetTarget(const BMessenger& target) { target_ = target; }
    const BMessenger& Messenger() const { return target_; }
    virtual bool isSeparator() const { return false; }

private:
    friend class BMenu;
    std::string label_;
    std::unique_ptr<BMessage> message_;
    std::unique_ptr<BMenu> submenu_;
    BMessenger target_;
    BMenu* menu_ = nullptr;
    bool marked_ = false;
    bool enabled_ = true;
};

class TEZU_EXPORT BSeparatorItem : public BMenuItem {
public:
    BSeparatorItem() : BMenuItem("", nullptr) {}
    bool isSeparator() const override { return true; }
};

enum menu_layout : int32 { B_ITEMS_IN_ROW = 0, B_ITEMS_IN_COLUMN = 1, B_ITEMS_IN_MATRIX = 2 };

class TEZU_EXPORT BMenu {
public:
    explicit BMenu(const char* title, menu_layout layout = B_ITEMS_IN_COLUMN);
    virtual ~BMenu();
    BMenu(const BMenu&) = delete;
    BMenu& operator=(const BMenu&) = delete;

    bool AddItem(BMenuItem* item);
    bool AddItem(BMenu* submenu);
    bool AddSeparatorItem();
    int32 CountItems() const { return int32(items_.size()); }
    BMenuItem* ItemAt(int32 index) const;
    BMenuItem* FindItem(const char* label) const;
    BMenuItem* FindMarked() const;
    BMenuItem* Superitem() const { return superitem_; }
    const char* Name() const { return title_.c_str(); }

    void SetRadioMode(bool on) { radio_ = on; }
    bool IsRadioMode() const { return radio_; }
    void SetLabelFromMarked(bool on) { labelFromMarked_ = on; }
    bool IsLabelFromMarked() const { return labelFromMarked_; }
    menu_layout Layout() const { return layout_; }

    // The tree below this menu as the display backend shows it.
    std::vector<tezu::display::MenuEntry> describe() const;
    // The item at a path of indices below this menu, or null.
    BMenuItem* itemAtPath(const std::vector<int>& path) const;

private:
    friend class BMenuItem;
    std::string title_;
    menu_layout layout_;
    std::vector<std::unique_ptr<BMenuItem>> items_;
    BMenuItem* superitem_ = nullptr;
    bool radio_ = false;
    bool labelFromMarked_ = false;
};

class TEZU_EXPORT BPopUpMenu : public BMenu {
public:
    BPopUpMenu(const char* title, bool radioMode = true, bool labelFromMarked = true,
               menu_layout layout = B_ITEMS_IN_COLUMN);
    ~BPopUpMenu() override;

    // Shows the menu at `where` (screen coordinates) and waits for the
    // user; returns the chosen item, or null when the menu was dismissed
    // (a disabled entry, a separator or a submenu's own entry count as
    // dismissing). With `deliversMessage` the chosen item's message is also
    // sent to its target. `asynchronous` returns null at once and delivers
    // the message later, from a snapshot of the tree, so the menu may go
    // away meanwhile. `openAnyway` changes nothing here: a menu always stays
    // open until the user is done with it.
    BMenuItem* Go(BPoint where, bool deliversMessage = false, bool openAnyway = false,
                  bool asynchronous = false);

    // The request the display backend gets for this menu at `where`.
    tezu::display::MenuRequest request(BPoint where) const;
};

namespace tezu::kit {

// The tray click whose MouseDown runs on this thread now (0 when none): a
// pop-up opened during it answers that click, and its request says so.
uint64 currentClick();

class ClickScope {
public:
    explicit ClickScope(uint64 serial);
    ~ClickScope();
    ClickScope(const ClickScope&) = delete;
    ClickScope& operator=(const ClickScope&) = delete;

private:
    uint64 previous_;
};

}  // namespace tezu::kit
