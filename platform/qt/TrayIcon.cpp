#include "platform/qt/TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cctype>

#include "platform/Palette.h"
#include "platform/qt/DBusMenu.h"
#include "platform/qt/IconImage.h"

namespace tezu::qt {

namespace {

QString toolTipOf(const display::TrayItem& item) {
    return QString::fromStdString(item.toolTip.empty() ? item.name : item.toolTip);
}

}  // namespace

BPoint positionInView(QPoint cursor, QRect iconArea, int32 width, int32 height) {
    if (!iconArea.isValid() || width <= 0 || height <= 0) {
        return BPoint(0, 0);
    }
    // A 16x16 picture in a 40x36 area at (100, 0) gets factor 2, left 104 and top 2, so a cursor
    // at x 121 lands on pixel 8. In an area smaller than the picture the division gives 0, and the
    // factor is held at 1.
    int factor =
        std::max(1, std::min(iconArea.width() / int(width), iconArea.height() / int(height)));
    int left = iconArea.left() + std::max(0, (iconArea.width() - int(width) * factor) / 2);
    int top = iconArea.top() + std::max(0, (iconArea.height() - int(height) * factor) / 2);
    int x = std::clamp((cursor.x() - left) / factor, 0, int(width) - 1);
    int y = std::clamp((cursor.y() - top) / factor, 0, int(height) - 1);
    return BPoint(float(x), float(y));
}

NotifierLook notifierLook(const display::TrayItem& item, const IconTheme& theme) {
    NotifierLook look;
    look.title = item.name;
    look.toolTip = item.toolTip;
    for (int size : kTrayIconSizes) {
        look.pixmaps.push_back(
            notifierPixmap(iconArgb(item, size, kit::colorForIndex), size, size));
    }
    if (!theme.path.empty()) {
        // The 16-pixel picture alone decides the match; without one the name and path stay empty
        // and the panel has only the pixmaps.
        look.iconName = themedName(theme, iconImage(item, 16));
        if (!look.iconName.empty()) {
            look.iconThemePath = theme.path;
        }
    }
    return look;
}

TrayIcon::TrayIcon(const display::TrayItem& item, const IconTheme& theme, Hooks hooks)
    : item_(item), theme_(theme), hooks_(std::move(hooks)) {
    std::string id = item.name;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    StatusNotifierItem::Handlers handlers;
    handlers.activated = [this](QPoint at) { activate(at); };
    handlers.menuOpening = [this] {
        if (hooks_.menuWanted) {
            hooks_.menuWanted();
        }
    };
    handlers.menuChosen = [this](const std::vector<int>& path) {
        if (hooks_.chosen && notifier_) {
            hooks_.chosen(path, labelsAt(notifier_->menu(), path));
        }
    };
    notifier_ =
        StatusNotifierItem::create(item.id, id, notifierLook(item, theme_), std::move(handlers));
    if (notifier_) {
        return;
    }
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setToolTip(toolTipOf(item));
    icon_->setIcon(trayIcon(item));
    // Every button opens what the item opens: the replicant's MouseDown
    // does not look at the button. The call is made from a zero-length
    // timer, outside the activation, so the tray's own handling of the
    // button is over before a menu grabs the pointer.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason) {
                         QTimer::singleShot(0, icon_.get(), [this] { activate(); });
                     });
    icon_->show();
}

TrayIcon::~TrayIcon() {
    if (icon_) {
        icon_->hide();
    }
}

void TrayIcon::update(const display::TrayItem& item) {
    item_ = item;
    if (notifier_) {
        notifier_->setLook(notifierLook(item, theme_));
        return;
    }
    QString before = icon_->toolTip();
    QString tip = toolTipOf(item);
    icon_->setToolTip(tip);
    // Qt leaves a tip on show as it was shown: while the pointer rests on
    // the icon, the state it tells would stay old. The tip on show is the
    // icon's when it shows the icon's last text.
    if (tip != before && QToolTip::isVisible() && QToolTip::text() == before) {
        QPoint pointer = QCursor::pos();
        QToolTip::showText(pointer, tip, QApplication::widgetAt(pointer));
    }
    icon_->setIcon(trayIcon(item));
}

void TrayIcon::setMenu(const std::vector<display::MenuEntry>& entries) {
    if (notifier_) {
        notifier_->setMenu(entries);
    }
}

void TrayIcon::activate(std::optional<QPoint> panelPoint) {
    QPoint cursor = QCursor::pos();
    // A panel that names no point gives (0, 0): the pointer is where the click was.
    QPoint screen = panelPoint && !panelPoint->isNull() ? *panelPoint : cursor;
    // The status tray form leaves the area invalid, so its clicks report (0, 0) in the view.
    QRect area = icon_ ? icon_->geometry() : QRect();
    BPoint inView = positionInView(cursor, area, item_.width, item_.height);
    if (hooks_.clicked) {
        hooks_.clicked(screen, inView);
    }
}

}  // namespace tezu::qt
