#include "platform/qt/AlertBox.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "platform/Alert.h"

namespace tezu::qt {

QMessageBox::Icon alertIcon(int32 type) {
    switch (type) {
        case B_EMPTY_ALERT:
            return QMessageBox::NoIcon;
        case B_WARNING_ALERT:
            return QMessageBox::Warning;
        case B_STOP_ALERT:
            return QMessageBox::Critical;
        default:  // info and idea
            return QMessageBox::Information;
    }
}

AlertBox::AlertBox(const display::AlertRequest& request, Done done)
    : box_(std::make_unique<QMessageBox>()), done_(std::move(done)) {
    box_->setWindowTitle(QString::fromStdString(request.title));
    box_->setTextFormat(Qt::PlainText);
    box_->setText(QString::fromStdString(request.text));
    box_->setIcon(alertIcon(request.type));
    box_->setWindowModality(Qt::ApplicationModal);
    std::vector<std::string> labels = request.buttons;
    if (labels.empty()) {
        labels.push_back("OK");
    }
    for (auto& label : labels) {
        buttons_.push_back(box_->addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
    }
    box_->setDefaultButton(static_cast<QPushButton*>(buttons_.back()));
    // With one button, Escape answers it as Enter does; with more, Escape
    // does nothing, as in the kit, where an alert has no escape key of its own.
    if (buttons_.size() == 1) {
        box_->setEscapeButton(buttons_.front());
    }
    QObject::connect(box_.get(), &QMessageBox::buttonClicked, box_.get(),
                     [this](QAbstractButton* b) {
                         for (size_t i = 0; i < buttons_.size(); ++i) {
                             if (buttons_[i] == b) {
                                 finish(int32(i));
                                 return;
                             }
                         }
                     });
    // The close box of a window manager ends it as the escape button does.
    QObject::connect(box_.get(), &QDialog::finished, box_.get(), [this](int) { finish(0); });
}

AlertBox::~AlertBox() {
    if (!finished_) {
        finish(0);
    }
}

void AlertBox::show() {
    box_->show();
    // Qt sizes the box while showing it; centre it afterwards, on the
    // primary screen, which is where a box without a parent belongs.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        QRect frame = box_->frameGeometry();
        box_->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    box_->raise();
    box_->activateWindow();
}

void AlertBox::finish(int32 index) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (done_) {
        auto done = std::move(done_);
        done_ = nullptr;
        done(index);
    }
}

}  // namespace tezu::qt
