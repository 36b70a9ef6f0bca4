// One tray item as a QSystemTrayIcon. Qt docks it in an XEmbed tray or
// registers it with a StatusNotifierItem host, whichever the session has,
// and docks it again when the tray restarts.
#pragma once

#include <QPoint>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "platform/Display.h"

namespace tezu::qt {

// A click as the backend remembers it: where it was on the screen and in
// the item's view.
struct TrayClick {
    int32 id = 0;
    QPoint screen;
    BPoint inView;
};

// Where a click at `cursor` lands in an item shown at `iconArea` whose
// picture is `width` x `height` pixels, centred in the area as the tray
// paints it; clamped to the picture. An unknown area (a StatusNotifierItem
// host tells none) gives the picture's origin. Pure: tests call it.
BPoint positionInView(QPoint cursor, QRect iconArea, int32 width, int32 height);

class TrayIcon {
public:
    using Click = std::function<void(BPoint)>;
    using Clicked = std::function<void(const TrayClick&)>;

    // `click` is the item's own callback; `clicked` tells the backend.
    TrayIcon(const display::TrayItem& item, Click click, Clicked clicked);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void update(const display::TrayItem& item);
    QSystemTrayIcon* icon() const { return icon_.get(); }
    const display::TrayItem& item() const { return item_; }
    // What a click by the user does, from the GUI thread (tests call it too).
    void activate();

private:
    display::TrayItem item_;
    Click click_;
    Clicked clicked_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tezu::qt
