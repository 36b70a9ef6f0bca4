#include "platform/qt/TrayIcon.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <algorithm>

#include "platform/qt/IconImage.h"

namespace tezu::qt {

BPoint positionInView(QPoint cursor, QRect iconArea, int32 width, int32 height) {
    if (!iconArea.isValid() || width <= 0 || height <= 0) {
        return BPoint(0, 0);
    }
    // Qt never scales a picture up: a small one sits in the middle of the
    // tray's slot.
    int left = iconArea.left() + std::max(0, (iconArea.width() - width) / 2);
    int top = iconArea.top() + std::max(0, (iconArea.height() - height) / 2);
    int x = std::clamp(cursor.x() - left, 0, int(width) - 1);
    int y = std::clamp(cursor.y() - top, 0, int(height) - 1);
    return BPoint(float(x), float(y));
}

TrayIcon::TrayIcon(const display::TrayItem& item, Click click, Clicked clicked)
    : item_(item),
      click_(std::move(click)),
      clicked_(std::move(clicked)),
      icon_(std::make_unique<QSystemTrayIcon>()) {
    icon_->setToolTip(QString::fromStdString(item.name));
    icon_->setIcon(QIcon(QPixmap::fromImage(iconImage(item))));
    // Every button opens what the item opens: the replicant's MouseDown
    // does not look at the button. The call is made from a zero-length
    // timer, outside the activation: with a StatusNotifierItem host the
    // activation is a bus call that must be answered before a menu grabs
    // the pointer.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason) {
                         QTimer::singleShot(0, icon_.get(), [this] { activate(); });
                     });
    icon_->show();
}

TrayIcon::~TrayIcon() {
    icon_->hide();
}

void TrayIcon::update(const display::TrayItem& item) {
    item_ = item;
    icon_->setToolTip(QString::fromStdString(item.name));
    icon_->setIcon(QIcon(QPixmap::fromImage(iconImage(item))));
}

void TrayIcon::activate() {
    TrayClick click;
    click.id = item_.id;
    click.screen = QCursor::pos();
    click.inView = positionInView(click.screen, icon_->geometry(), item_.width, item_.height);
    if (clicked_) {
        clicked_(click);
    }
    if (click_) {
        click_(click.inView);
    }
}

}  // namespace tezu::qt
