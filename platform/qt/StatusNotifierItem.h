// One tray item as a StatusNotifierItem, the protocol of the panels that
// have no XEmbed tray or prefer this one (xfce4-panel's status tray, KDE
// Plasma, GNOME with the AppIndicator extension), with its pop-up menu also
// exported as com.canonical.dbusmenu for panels that draw the menu
// themselves.
//
// The item has a bus connection of its own, driven by the GUI thread's
// event loop, so every handler runs on the GUI thread, and closing the
// connection is what takes the item off the panel. It owns the name
// org.kde.StatusNotifierItem-PID-N, the object /StatusNotifierItem and the
// menu /MenuBar, and registers with the watcher again whenever a new one
// appears (a panel that restarts).
#pragma once

#include <sys/types.h>

#include <QPoint>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DBusConnection.h"
#include "platform/DBusObject.h"
#include "platform/Display.h"
#include "platform/qt/DBusMenu.h"

namespace tezu::qt {

// An IconPixmap entry: width, height and ARGB32 pixels in network byte
// order (A, R, G, B for each pixel), as the protocol has them.
struct NotifierPixmap {
    int32 width = 0;
    int32 height = 0;
    std::vector<uint8> bytes;
    bool operator==(const NotifierPixmap&) const = default;
};

// 0xAARRGGBB values as an IconPixmap entry. Pure: tests call it.
NotifierPixmap notifierPixmap(const std::vector<uint32>& argb, int32 width, int32 height);

// What the panel shows of the item.
struct NotifierLook {
    std::string title;     // Title, and the tool tip's title
    std::string toolTip;   // empty: the title alone
    std::string iconName;  // a themed name; empty when the theme has none
    std::string iconThemePath;
    std::vector<NotifierPixmap> pixmaps;
    bool operator==(const NotifierLook&) const = default;
};

class StatusNotifierItem {
public:
    struct Handlers {
        // Activate, SecondaryActivate and ContextMenu: a click by the user
        // at the point the panel gives, (0, 0) when it gives none.
        std::function<void(QPoint)> activated;
        // The panel is about to show the exported menu.
        std::function<void()> menuOpening;
        // The user chose the entry at this path in the panel's menu.
        std::function<void(const std::vector<int>&)> menuChosen;
    };

    // The item on the session bus, registered with the watcher; null when
    // no StatusNotifierItem host is there (no watcher, or one without a
    // host), which is when a tray has to be an XEmbed one. `number` makes
    // the bus name unique within the process; `id` is the protocol's Id.
    static std::unique_ptr<StatusNotifierItem> create(int32 number, const std::string& id,
                                                      const NotifierLook& look, Handlers handlers);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Tells the panel what changed (NewTitle, NewIcon, NewToolTip).
    void setLook(const NotifierLook& look);
    // The exported menu; a different tree goes out with a new revision.
    void setMenu(const std::vector<display::MenuEntry>& entries);

    const std::string& service() const { return service_; }
    const NotifierLook& look() const { return look_; }
    const std::vector<display::MenuEntry>& menu() const { return entries_; }

private:
    StatusNotifierItem(std::unique_ptr<dbus::Connection> bus, std::string id, NotifierLook look,
                       Handlers handlers);
    bool start(const std::string& service);
    void describeItem();
    void describeMenu();
    void registerWithWatcher();
    // Reads and dispatches what the connection has, then waits for more.
    void pump();
    void rearm();
    void announce(const char* member);

    // The menu's calls from the panel.
    void getLayout(const dbus::Message& call);
    void getGroupProperties(const dbus::Message& call);
    void getProperty(const dbus::Message& call);
    void eventGroup(const dbus::Message& call);

    // A menu event from the panel: "clicked" chooses, "opened" on the root
    // asks for a fresh tree.
    void menuEvent(int32 id, const std::string& event);

    std::unique_ptr<dbus::Connection> bus_;
    dbus::Object itemObject_;
    dbus::Object menuObject_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    QTimer timer_;
    bool lost_ = false;
    std::string id_;
    std::string service_;
    NotifierLook look_;
    Handlers handlers_;
    std::vector<display::MenuEntry> entries_;
    std::vector<MenuNode> nodes_;
    uint32 revision_ = 1;
};

}  // namespace tezu::qt
