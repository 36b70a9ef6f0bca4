// A BWindow on the screen: a top-level QWidget built from the description
// of the window's views (platform/Controls.h). Labels are QLabels, boxes
// QFrames with their border, text controls QLineEdits, buttons
// QPushButtons, other views plain widgets in their view colour. What the
// user does goes back through `WindowActions`; the window's looper keeps the
// texts, and the widget only shows them.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Controls.h"

class QLineEdit;

namespace tezu::qt {

struct WindowActions {
    // The user changed a text control's text (every keystroke).
    std::function<void(const std::string& view, const std::string& text)> edited;
    // Enter in a text control, or the focus leaving it.
    std::function<void(const std::string& view, controls::CommitReason reason)> committed;
    std::function<void(const std::string& view)> pressed;
    // The close box.
    std::function<void()> closeRequested;
};

// The window's look and flags as Qt window flags: floating looks are tool
// windows, modal ones dialogs; no maximise button when not zoomable, no
// close button when not closable. Pure: tests call it.
Qt::WindowFlags windowFlags(int32 look, uint32 flags);
// A kit rectangle's size in pixels: both edges count.
QRect pixelRect(const BRect& frame);

class WindowWidget {
public:
    WindowWidget(const controls::WindowInfo& info, WindowActions actions);
    ~WindowWidget();
    WindowWidget(const WindowWidget&) = delete;
    WindowWidget& operator=(const WindowWidget&) = delete;

    // Shows the window and gives it the keyboard (without a window manager
    // nobody else would).
    void show();
    // The program changed texts or labels: show them. Text the user is
    // typing into a field is left alone when it already reads the same.
    void update(const controls::WindowInfo& info);

    QWidget* widget() const { return top_.get(); }
    // The widget of a named view, or null.
    QWidget* viewWidget(const std::string& name) const;

private:
    std::unique_ptr<QWidget> top_;
    std::map<uint64, QWidget*> byToken_;
    std::map<std::string, QWidget*> byName_;
    std::shared_ptr<bool> closing_;  // the widgets' hooks fall silent once set
};

}  // namespace tezu::qt
