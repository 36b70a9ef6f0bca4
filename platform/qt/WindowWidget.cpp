/*
 * Turns a flat list of view descriptions into a tree of Qt widgets and keeps their texts in step
 * with later descriptions. The constructor creates the widgets and files them by token and by
 * name; update() finds them again by token and passes them to showText, which the constructor uses
 * as well. User input travels the other way, from signals and event overrides into the
 * WindowActions callbacks. One shared closing flag, set first in the destructor, lets the close
 * event through and silences the close and focus callbacks during teardown.
 */
#include "platform/qt/WindowWidget.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <vector>

#include "platform/Box.h"
#include "platform/Window.h"

namespace tezu::qt {

namespace {

// The window itself: its close box asks the looper, which decides, and
// Escape does what the close box does (a window without one ignores it).
// Keys reach it from the field or button that has the focus, which pass
// Escape on.
class TopWidget : public QWidget {
public:
    TopWidget(std::function<void()> closeRequested, std::shared_ptr<bool> closing, bool closable)
        : closeRequested_(std::move(closeRequested)), closing_(std::move(closing)), closable_(closable) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Only a bare Escape counts: with a modifier such as Shift it goes to QWidget like other
        // keys. The event is accepted even while closing, so it travels no further.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && closable_) {
            event->accept();
            if (!*closing_ && closeRequested_) {
                closeRequested_();
            }
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        // The destructor's own close() arrives here too. It must be accepted without a callback,
        // because the owner is already destroying the window.
        if (*closing_) {
            event->accept();
            return;
        }
        // The widget goes when the window quits, not before.
        event->ignore();
        if (closeRequested_) {
            closeRequested_();
        }
    }

private:
    std::function<void()> closeRequested_;
    std::shared_ptr<bool> closing_;
    bool closable_;
};

// A text field that reports the focus leaving it. The window losing the
// keyboard to another window (an alert) leaves the focus where it is, as
// the kit's windows do, so that does not count.
class TextField : public QLineEdit {
public:
    TextField(QWidget* parent, std::function<void()> focusLost, std::shared_ptr<bool> closing)
        : QLineEdit(parent), focusLost_(std::move(focusLost)), closing_(std::move(closing)) {}

protected:
    void focusOutEvent(QFocusEvent* event) override {
        // QLineEdit handles the event first, so its own focus-out work is done before the callback
        // runs.
        QLineEdit::focusOutEvent(event);
        // Closing the window can take the focus from the field; without the flag test that would
        // count as a commit. A popup, such as the field's context menu, takes the focus only for a
        // while.
        if (*closing_ || event->reason() == Qt::ActiveWindowFocusReason ||
            event->reason() == Qt::PopupFocusReason) {
            return;
        }
        if (focusLost_) {
            focusLost_();
        }
    }

private:
    std::function<void()> focusLost_;
    std::shared_ptr<bool> closing_;
};

QColor qColor(rgb_color c) {
    return QColor(c.red, c.green, c.blue, c.alpha);
}

// Picks the text or border to show by the widget's real class. A plain QWidget matches no branch
// and is left unchanged.
void showText(QWidget* widget, const controls::ViewInfo& view) {
    if (auto* field = dynamic_cast<QLineEdit*>(widget)) {
        QString text = QString::fromStdString(view.text);
        // setText moves the cursor to the end and drops the selection and undo history, so equal
        // text is not set again.
        if (field->text() != text) {
            int cursor = field->cursorPosition();
            field->setText(text);
            // Keeps the cursor where it was as far as the new text reaches: from position 8, a
            // text of 5 characters puts it at 5.
            field->setCursorPosition(std::min(cursor, int(text.size())));
        }
    } else if (auto* button = dynamic_cast<QPushButton*>(widget)) {
        button->setText(QString::fromStdString(view.label));
    } else if (auto* label = dynamic_cast<QLabel*>(widget)) {
        label->setText(QString::fromStdString(view.text));
    } else if (auto* frame = dynamic_cast<QFrame*>(widget)) {
        // QLabel derives from QFrame, so the label test has to come before this one; otherwise
        // labels would get a border and no text.
        switch (view.border) {
            case B_PLAIN_BORDER:
                frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                break;
            case B_NO_BORDER:
                frame->setFrameStyle(QFrame::NoFrame);
                break;
            default:  // fancy: the engraved frame
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
                break;
        }
    }
}

}  // namespace

Qt::WindowFlags windowFlags(int32 look, uint32 flags) {
    Qt::WindowFlags out;
    switch (look) {
        case B_FLOATING_WINDOW_LOOK:
            out = Qt::Tool;
            break;
        case B_MODAL_WINDOW_LOOK:
            out = Qt::Dialog;
            break;
        default:
            out = Qt::Window;
            break;
    }
    // A borderless window has no title bar to put buttons in, so the close, zoom and minimise
    // flags are not looked at.
    if (look == B_NO_BORDER_WINDOW_LOOK) {
        return out | Qt::FramelessWindowHint;
    }
    // CustomizeWindowHint switches off Qt's default decorations, so that a button left out below
    // really is absent. The default look with only B_NOT_ZOOMABLE set gets a title, close and
    // minimise.
    out |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (!(flags & B_NOT_CLOSABLE)) {
        out |= Qt::WindowCloseButtonHint;
    }
    if (!(flags & B_NOT_ZOOMABLE)) {
        out |= Qt::WindowMaximizeButtonHint;
    }
    if (!(flags & B_NOT_MINIMIZABLE) && look != B_FLOATING_WINDOW_LOOK &&
        look != B_MODAL_WINDOW_LOOK) {
        out |= Qt::WindowMinimizeButtonHint;
    }
    return out;
}

// A kit rectangle's right and bottom are the last pixels inside it, hence the + 1: (10, 20, 109,
// 44) becomes x 10, y 20, width 100, height 25.
QRect pixelRect(const BRect& frame) {
    return QRect(int(frame.left), int(frame.top), frame.IntegerWidth() + 1,
                 frame.IntegerHeight() + 1);
}

WindowWidget::WindowWidget(const controls::WindowInfo& info, WindowActions actions)
    : closing_(std::make_shared<bool>(false)) {
    // The flag is passed as a shared pointer because the members go in reverse order: closing_ is
    // released before top_ deletes the widgets, and their own copies keep the flag alive until
    // then.
    top_ = std::make_unique<TopWidget>(actions.closeRequested, closing_, !(info.flags & B_NOT_CLOSABLE));
    top_->setWindowFlags(windowFlags(info.look, info.flags));
    top_->setWindowTitle(QString::fromStdString(info.title));
    QRect frame = pixelRect(info.frame);
    top_->setGeometry(frame);
    if (info.flags & B_NOT_RESIZABLE) {
        top_->setFixedSize(frame.size());
    }

    // The walk lists parents before their children: the last view seen at
    // each depth is the parent of the next one a level deeper.
    std::vector<QWidget*> parents{top_.get()};
    for (const controls::ViewInfo& view : info.views) {
        // Depth 0 hangs on the window itself. A view that skips a level is dropped without
        // touching the parents, so deeper views right after it are dropped too.
        if (view.depth < 0 || size_t(view.depth) >= parents.size()) {
            continue;  // a walk out of order: nothing to hang it on
        }
        // Only ever shortens the list or leaves it as it is. With window, A and B in it, a view of
        // depth 1 cuts it to window and A, becomes a child of A and is then appended in B's place.
        parents.resize(size_t(view.depth) + 1);
        QWidget* parent = parents.back();
        QWidget* widget = nullptr;
        // The callbacks below capture this name by value, since they run long after the
        // description may be gone.
        std::string name = view.name;
        if (view.kind == "BStringView") {
            widget = new QLabel(parent);
        } else if (view.kind == "BBox") {
            auto* box = new QFrame(parent);
            if (!view.label.empty()) {
                auto* label = new QLabel(QString::fromStdString(view.label), box);
                label->move(6, 0);
            }
            widget = box;
        } else if (view.kind == "BTextControl") {
            // The holder covers the view's whole frame, with the label at its left and the field
            // in the rest. At width 200 with a label 60 wide, the field starts at 64 and is 136
            // wide.
            QRect area = pixelRect(view.frame);
            auto* holder = new QWidget(parent);
            holder->setGeometry(area);
            int fieldLeft = 0;
            if (!view.label.empty()) {
                auto* label = new QLabel(QString::fromStdString(view.label), holder);
                // A new child widget has a default size; it must be fitted to its text before its
                // width can place the field.
                label->adjustSize();
                label->setGeometry(0, 0, label->width(), area.height());
                fieldLeft = label->width() + 4;
            }
            auto* field = new TextField(
                holder,
                [a = actions.committed, name] {
                    if (a) {
                        a(name, controls::CommitReason::FocusLost);
                    }
                },
                closing_);
            field->setGeometry(fieldLeft, 0, area.width() - fieldLeft, area.height());
            // textEdited fires for the user's changes but not for setText, so texts shown by the
            // program are not reported back as edits.
            QObject::connect(field, &QLineEdit::textEdited, field,
                             [a = actions.edited, name](const QString& t) {
                                 if (a) {
                                     a(name, t.toStdString());
                                 }
                             });
            QObject::connect(field, &QLineEdit::returnPressed, field,
                             [a = actions.committed, name] {
                                 if (a) {
                                     a(name, controls::CommitReason::Enter);
                                 }
                             });
            field->setObjectName(QString::fromStdString(name));
            showText(field, view);
            // The field is registered, not its holder: showText needs the QLineEdit to update the
            // text, and viewWidget() hands out the same field.
            byToken_[view.token] = field;
            if (!name.empty()) {
                byName_[name] = field;
            }
            // Children of the view hang on the holder, which has the view's frame, so their
            // coordinates stay relative to the view.
            parents.push_back(holder);
            continue;
        } else if (view.kind == "BButton") {
            auto* button = new QPushButton(parent);
            QObject::connect(button, &QPushButton::clicked, button, [a = actions.pressed, name] {
                if (a) {
                    a(name);
                }
            });
            widget = button;
        } else {
            widget = new QWidget(parent);
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, qColor(view.viewColor));
            widget->setPalette(palette);
            // A child widget does not paint its palette's background by itself; without this the
            // view colour would not show.
            widget->setAutoFillBackground(true);
        }
        widget->setObjectName(QString::fromStdString(name));
        widget->setGeometry(pixelRect(view.frame));
        showText(widget, view);
        byToken_[view.token] = widget;
        // Unnamed views can be reached by token only. When two views share a name, the later one
        // in the walk is found.
        if (!name.empty()) {
            byName_[name] = widget;
        }
        parents.push_back(widget);
    }
}

// The flag has to be set before close(), or closeEvent would refuse and ask the looper again.
// Deleting top_ afterwards deletes the child widgets; the maps hold plain pointers and own
// nothing.
WindowWidget::~WindowWidget() {
    *closing_ = true;
    top_->close();
}

void WindowWidget::show() {
    top_->show();
    top_->raise();
    top_->activateWindow();
}

// Refreshes the title, texts, button labels and box borders of widgets that exist. Positions and
// colours stay as built, and views with an unknown token are passed over.
void WindowWidget::update(const controls::WindowInfo& info) {
    top_->setWindowTitle(QString::fromStdString(info.title));
    for (const controls::ViewInfo& view : info.views) {
        auto it = byToken_.find(view.token);
        if (it != byToken_.end()) {
            showText(it->second, view);
        }
    }
}

// The pointer stays owned by the window and is valid no longer than this object.
QWidget* WindowWidget::viewWidget(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

}  // namespace tezu::qt
