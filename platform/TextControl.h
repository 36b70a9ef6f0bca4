// BTextControl: a single-line text field with an optional label. It sends
// its message when its text is committed: on Enter, or when the focus leaves
// the field after the user changed it. The target defaults to the window.
#pragma once

#include <string>

#include "platform/Controls.h"
#include "platform/View.h"

class TEZU_EXPORT BTextControl : public BView, public BInvoker {
public:
    BTextControl(BRect frame, const char* name, const char* label, const char* text,
                 BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

    // The program's own change: the backend is told, nothing is sent, and
    // the field counts as unchanged by the user.
    void SetText(const char* text);
    const char* Text() const { return text_.c_str(); }
    const char* Label() const { return label_.c_str(); }

    // Sends the message (on the window's thread).
    virtual status_t Invoke();

    // Kit side, for the display backend's requests (on the window's thread):
    // the user typed `text` (the backend shows it already, so it is not
    // told again) ...
    void userEdit(const std::string& text);
    // ... and committed it: Enter always invokes, the focus leaving only
    // after a change since the last commit. True when the message went out.
    bool commit(tezu::controls::CommitReason reason);
    bool changedSinceCommit() const { return changed_; }

private:
    void tellBackend();
    std::string label_;
    std::string text_;
    bool changed_ = false;
};
