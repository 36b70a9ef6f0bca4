// One tray item on the desktop. Where a StatusNotifierItem host is on the
// session bus (xfce4-panel's status tray, KDE Plasma, GNOME with the
// AppIndicator extension) the item is a StatusNotifierItem of ours, with
// its menu exported for panels that draw menus themselves; elsewhere it is
// a QSystemTrayIcon, which Qt docks in an XEmbed tray and docks again when
// the tray restarts. Either way it offers its picture at every tray size,
// pixel for pixel, and its tool tip.
#pragma once

#include <QPoint>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/qt/IconTheme.h"
#include "platform/qt/StatusNotifierItem.h"

namespace tezu::qt {

// Where a click at `cursor` lands in an item of `width` x `height` pixels
// shown in `iconArea`: the tray draws the picture enlarged by the largest
// whole factor that fits and centred; the point is clamped to the picture.
// An unknown area (a StatusNotifierItem host tells none) gives the
// picture's origin. Pure: tests call it.
BPoint positionInView(QPoint cursor, QRect iconArea, int32 width, int32 height);

// What a status tray shows of the item: its name, tool tip, the picture at
// every tray size and, when the installed theme shows the same picture, the
// themed name. Pure: tests call it.
NotifierLook notifierLook(const display::TrayItem& item, const IconTheme& theme);

class TrayIcon {
public:
    struct Hooks {
        // A click by the user with any button: the point on the screen and
        // in the item's view.
        std::function<void(QPoint screen, BPoint inView)> clicked;
        // A panel is about to show the exported menu: it wants the tree as
        // a click would build it now.
        std::function<void()> menuWanted;
        // The user chose an entry of the exported menu: its path and the
        // labels along it.
        std::function<void(const std::vector<int>& path, const std::vector<std::string>& labels)>
            chosen;
    };

    TrayIcon(const display::TrayItem& item, const IconTheme& theme, Hooks hooks);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void update(const display::TrayItem& item);
    // The tree the item's last click built, for the exported menu.
    void setMenu(const std::vector<display::MenuEntry>& entries);
    // What a click by the user does, from the GUI thread (tests call it
    // too). `panelPoint` is where a status tray says the click was.
    void activate(std::optional<QPoint> panelPoint = std::nullopt);

    const display::TrayItem& item() const { return item_; }
    // The XEmbed form, or null for a status tray item.
    QSystemTrayIcon* icon() const { return icon_.get(); }
    // The status tray form, or null for an XEmbed one.
    StatusNotifierItem* notifier() const { return notifier_.get(); }

private:
    display::TrayItem item_;
    const IconTheme& theme_;
    Hooks hooks_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<StatusNotifierItem> notifier_;
};

}  // namespace tezu::qt
