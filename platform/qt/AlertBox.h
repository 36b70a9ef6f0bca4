// An alert as a modal QMessageBox: the title, the text as plain text, the
// kind's icon and the buttons as given (the last one the default, as the
// kit's alerts have it). Shown without a nested event loop; the caller
// learns the index of the pressed button through `done`.
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>

#include "platform/Display.h"

namespace tezu::qt {

QMessageBox::Icon alertIcon(int32 type);

class AlertBox {
public:
    using Done = std::function<void(int32)>;

    AlertBox(const display::AlertRequest& request, Done done);
    ~AlertBox();
    AlertBox(const AlertBox&) = delete;
    AlertBox& operator=(const AlertBox&) = delete;

    // Shows the box in the middle of the primary screen and gives it the
    // keyboard, so it is found and answered without a window manager too.
    void show();
    QMessageBox* box() const { return box_.get(); }
    bool finished() const { return finished_; }

private:
    void finish(int32 index);

    std::unique_ptr<QMessageBox> box_;
    std::vector<QAbstractButton*> buttons_;
    Done done_;
    bool finished_ = false;
};

}  // namespace tezu::qt
