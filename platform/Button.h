// BButton: a push button that sends its message when pressed. The target
// defaults to the window that holds the button.
#pragma once

#include <string>

#include "platform/Controls.h"
#include "platform/View.h"

class TEZU_EXPORT BButton : public BView, public BInvoker {
public:
    BButton(BRect frame, const char* name, const char* label, BMessage* message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

    const char* Label() const { return label_.c_str(); }
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }

    // What a press does: sends the message (on the window's thread). A
    // disabled button does nothing (B_NOT_ALLOWED).
    virtual status_t Invoke();

private:
    void changed();
    std::string label_;
    bool enabled_ = true;
};
