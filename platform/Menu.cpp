/*
 * Builds menus as trees of items and turns the user's choice into a message. A pop-up describes
 * its tree as plain entries, hands them to the display backend and gets back a path of indices,
 * one for each level. That path leads to the chosen item, whose message is copied, stamped and
 * sent to its target. Go does this either on the caller's thread, using the live menu, or on a
 * thread of its own, using a snapshot.
 */
#include "platform/Menu.h"

#include <functional>
#include <thread>

#include "platform/OS.h"

// Items.

BMenuItem::BMenuItem(const char* label, BMessage* message, char, uint32)
    : label_(label ? label : ""), message_(message) {}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : label_(submenu ? submenu->Name() : ""), message_(message), submenu_(submenu) {
    if (submenu_) {
        submenu_->superitem_ = this;
    }
}

BMenuItem::~BMenuItem() = default;

void BMenuItem::SetMarked(bool marked) {
    // Only marking an item in a radio menu touches its siblings; removing a mark can leave such a
    // menu with none.
    if (marked && menu_ && menu_->IsRadioMode()) {
        for (auto& sibling : menu_->items_) {
            if (sibling.get() != this) {
                sibling->marked_ = false;
            }
        }
    }
    marked_ = marked;
}

// Menus.

BMenu::BMenu(const char* title, menu_layout layout) : title_(title ? title : ""), layout_(layout) {}

BMenu::~BMenu() = default;

bool BMenu::AddItem(BMenuItem* item) {
    // An item belongs to one menu at most. After a refusal the caller still owns the item; after
    // success the menu does.
    if (!item || item->menu_) {
        return false;
    }
    // Must come before SetMarked below, which finds the siblings through menu_.
    item->menu_ = this;
    items_.emplace_back(item);
    // A marked item joining a radio menu takes the mark from the others.
    if (item->marked_ && radio_) {
        item->SetMarked(true);
    }
    return true;
}

bool BMenu::AddItem(BMenu* submenu) {
    // A submenu hangs under a single item, so one that already has a superitem is refused.
    if (!submenu || submenu->superitem_) {
        return false;
    }
    return AddItem(new BMenuItem(submenu));
}

bool BMenu::AddSeparatorItem() {
    return AddItem(new BSeparatorItem());
}

BMenuItem* BMenu::ItemAt(int32 index) const {
    return index >= 0 && index < CountItems() ? items_[size_t(index)].get() : nullptr;
}

BMenuItem* BMenu::FindItem(const char* label) const {
    if (!label) {
        return nullptr;
    }
    // Depth first and in order: an item is compared before its submenu is searched, and that whole
    // submenu before the next sibling. With equal labels the first in this order wins.
    for (auto& item : items_) {
        if (!item->isSeparator() && item->label_ == label) {
            return item.get();
        }
        if (item->Submenu()) {
            if (BMenuItem* found = item->Submenu()->FindItem(label)) {
                return found;
            }
        }
    }
    return nullptr;
}

BMenuItem* BMenu::FindMarked() const {
    // Looks at this level only; marks inside submenus are not found.
    for (auto& item : items_) {
        if (item->marked_) {
            return item.get();
        }
    }
    return nullptr;
}

std::vector<tezu::display::MenuEntry> BMenu::describe() const {
    std::vector<tezu::display::MenuEntry> entries;
    entries.reserve(items_.size());
    for (auto& item : items_) {
        tezu::display::MenuEntry entry;
        entry.radio = radio_;
        // A separator still yields an entry, so an entry's position equals its item's index.
        // itemAtPath relies on this when it follows a path the backend chose from these entries.
        if (item->isSeparator()) {
            entry.separator = true;
            entries.push_back(std::move(entry));
            continue;
        }
        entry.label = item->label_;
        entry.marked = item->marked_;
        entry.enabled = item->enabled_;
        if (BMenu* sub = item->Submenu()) {
            entry.isSubmenu = true;
            entry.children = sub->describe();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

BMenuItem* BMenu::itemAtPath(const std::vector<int>& path) const {
    const BMenu* menu = this;
    BMenuItem* item = nullptr;
    // The path {2, 0} means the third item here, then the first item of its submenu. An empty
    // path, an index out of range, or a step below an item without a submenu gives null.
    for (size_t depth = 0; depth < path.size(); ++depth) {
        if (!menu) {
            return nullptr;
        }
        item = menu->ItemAt(path[depth]);
        if (!item) {
            return nullptr;
        }
        menu = item->Submenu();
    }
    return item;
}

// The click being handled.

namespace {
// Each thread has its own value, 0 while no ClickScope is open on it.
thread_local uint64 clickOnThisThread = 0;
}  // namespace

uint64 tezu::kit::currentClick() { return clickOnThisThread; }

// Scopes nest: each one puts back the serial it found, so it has to end on the thread that opened
// it.
tezu::kit::ClickScope::ClickScope(uint64 serial) : previous_(clickOnThisThread) {
    clickOnThisThread = serial;
}

tezu::kit::ClickScope::~ClickScope() { clickOnThisThread = previous_; }

// Pop-up menus.

BPopUpMenu::BPopUpMenu(const char* title, bool radioMode, bool labelFromMarked, menu_layout layout)
    : BMenu(title, layout) {
    SetRadioMode(radioMode);
    SetLabelFromMarked(labelFromMarked);
}

BPopUpMenu::~BPopUpMenu() = default;

tezu::display::MenuRequest BPopUpMenu::request(BPoint where) const {
    tezu::display::MenuRequest r;
    r.title = Name();
    r.entries = describe();
    r.where = where;
    r.radio = IsRadioMode();
    r.click = tezu::kit::currentClick();
    return r;
}

namespace {

// Only a plain, enabled item can be chosen; anything else closes the menu
// as dismissing it does.
bool choosable(const BMenuItem* item) {
    return item && !item->isSeparator() && item->IsEnabled() && !item->Submenu();
}

// An item's message goes to its target, stamped with the time of choosing.
void deliver(const BMessage& message, const BMessenger& target) {
    if (!target.IsValid()) {
        return;
    }
    // The stamp goes on a copy, so the item's own message does not gather one more "when" with
    // each choice.
    BMessage copy(message);
    copy.AddInt64("when", system_time());
    target.SendMessage(&copy, BMessenger(), B_INFINITE_TIMEOUT);
}

}  // namespace

BMenuItem* BPopUpMenu::Go(BPoint where, bool deliversMessage, bool, bool asynchronous) {
    // Built on the calling thread, before any other starts: the request carries currentClick,
    // which would read 0 on the new thread.
    tezu::display::MenuRequest r = request(where);
    if (asynchronous) {
        // A snapshot of what each item would send: the menu itself may be
        // gone by the time the user chooses.
        struct Delivery {
            std::vector<int> path;
            BMessage message;
            BMessenger target;
        };
        std::vector<Delivery> deliveries;
        std::vector<int> path;
        // A std::function because the lambda calls itself for submenus. All levels share `path`,
        // pushing an index on the way in and popping it on the way out; the item at index 0 of a
        // submenu at index 1 is stored as {1, 0}.
        std::function<void(const BMenu*)> collect = [&](const BMenu* menu) {
            for (int32 i = 0; i < menu->CountItems(); ++i) {
                BMenuItem* item = menu->ItemAt(i);
                path.push_back(int(i));
                if (item->Submenu()) {
                    collect(item->Submenu());
                } else if (choosable(item) && item->Message()) {
                    deliveries.push_back({path, *item->Message(), item->Messenger()});
                }
                path.pop_back();
            }
        };
        // Without delivery the list stays empty: the menu is still shown, but a choice sends
        // nothing.
        if (deliversMessage) {
            collect(this);
        }
        // Owns all it uses and captures neither `this` nor an item, since it may outlive both.
        std::thread([r = std::move(r), deliveries = std::move(deliveries)] {
            tezu::display::MenuChoice choice = tezu::display::backend().runPopUp(r);
            if (!choice) {
                return;
            }
            for (auto& d : deliveries) {
                // Separators, items disabled at the time of the snapshot and items without a
                // message were not collected, so choosing their path matches nothing.
                if (d.path == *choice) {
                    deliver(d.message, d.target);
                }
            }
        }).detach();
        // The choice is not known yet, so an asynchronous caller learns of it only through the
        // message.
        return nullptr;
    }

    tezu::display::MenuChoice choice = tezu::display::backend().runPopUp(r);
    if (!choice) {
        return nullptr;
    }
    // Looked up in the live menu, which must therefore outlast runPopUp. An item disabled while
    // the menu was open is refused here.
    BMenuItem* item = itemAtPath(*choice);
    if (!choosable(item)) {
        return nullptr;
    }
    if (deliversMessage && item->Message()) {
        deliver(*item->Message(), item->Messenger());
    }
    // The item still belongs to the menu, so the pointer is good only as long as the menu keeps
    // it.
    return item;
}
