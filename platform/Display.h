// The display backend: what the interface kit needs from a screen. Two
// backends exist: the headless one (alerts on standard error, menus and
// windows driven by tezu-deskbar verbs) and the Qt one, loaded from its own
// shared library only when a display is present.
//
// Every call may come from any looper thread. The blocking calls (alert,
// pop-up menu) return only when the user is done; a backend serialises
// them, so a second request waits for the first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/View.h"

class BWindow;

namespace tezu::display {

struct AlertRequest {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    int32 type = 1;  // alert_type
};

// A menu as the backend shows it: labels, marks, enabled states and
// separators, children for submenus.
struct MenuEntry {
    std::string label;
    bool separator = false;
    bool marked = false;
    bool enabled = true;
    // True when the menu holding this entry is in radio mode (one mark).
    bool radio = false;
    std::vector<MenuEntry> children{};  // a submenu when non-empty or isSubmenu
    bool isSubmenu = false;
};

struct MenuRequest {
    std::string title;
    std::vector<MenuEntry> entries;
    BPoint where;  // screen coordinates
    bool radio = false;
    // The serial of the tray click whose MouseDown opens this menu (see
    // TrayClick); 0 when no tray click led to it.
    uint64 click = 0;
};

// The chosen entry as indices from the top level down; nullopt: dismissed.
using MenuChoice = std::optional<std::vector<int>>;

// An item in the tray: its name, current canvas (colour-map indices) and
// the tool tip its view publishes (empty: none, the tray shows the name).
struct TrayItem {
    int32 id = 0;
    std::string name;
    int32 width = 16;
    int32 height = 16;
    std::vector<uint8> pixels;
    std::string toolTip{};  // empty: the item has none
};

// A click on a tray item as the backend hands it to the item. The view's
// MouseDown gets `where`; a menu opened there goes to `screen` when the
// backend knew it, however long the click waited in the item's queue.
struct TrayClick {
    BPoint where;            // in the item's view
    BPoint screen;           // the same point on the screen
    bool onScreen = false;   // whether `screen` is known
    uint64 serial = 0;       // the backend's number for it, 0 when none
};
using ClickHandler = std::function<void(const TrayClick&)>;

class TEZU_EXPORT Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;

    virtual int32 showAlert(const AlertRequest& request) = 0;
    virtual MenuChoice runPopUp(const MenuRequest& request) = 0;

    // Tray items: added, changed (drawn anew, a new tool tip), removed.
    // `click` is what the backend calls when the user clicks an item.
    virtual void trayItemAdded(const TrayItem& item, ClickHandler click) = 0;
    virtual void trayItemChanged(const TrayItem& item) = 0;
    virtual void trayItemRemoved(int32 id) = 0;

    // Windows: shown (after Show), changed (a view's text or state), closed.
    virtual void windowShown(BWindow* window) = 0;
    virtual void windowChanged(BWindow* window) = 0;
    virtual void windowClosed(BWindow* window) = 0;

    // Before the program ends: answers every waiting alert and menu as if
    // the user had closed it, and answers later ones at once.
    virtual void shutDown() {}
};

// The backend in use; the headless one until another is installed.
TEZU_EXPORT Backend& backend();
TEZU_EXPORT void setBackend(std::unique_ptr<Backend> backend);

// Whether DISPLAY or WAYLAND_DISPLAY names a display.
TEZU_EXPORT bool displayPresent();
// Loads the desktop backend (libtezu-qt.so, found with the kit's add-on
// finder) and installs it. The library stays loaded for the life of the
// process. False, with the reason in *why, when there is no display or the
// library does not load; the backend in use then stays.
TEZU_EXPORT bool installDesktopBackend(std::string* why);

}  // namespace tezu::display
