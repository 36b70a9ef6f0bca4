/*
 * Holds a field's text together with a flag for edits not yet committed: typing raises the flag,
 * and a commit reads it to decide whether a loss of focus goes on to Invoke.
 */
#include "platform/TextControl.h"

#include "platform/Display.h"
#include "platform/Window.h"

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text,
                           BMessage* message, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags),
      BInvoker(message),
      label_(label ? label : ""),
      text_(text ? text : "") {}

void BTextControl::SetText(const char* text) {
    std::string next = text ? text : "";
    // Lowered even when the text is the same, so an edit pending before this call no longer sends
    // on focus loss.
    changed_ = false;
    if (next != text_) {
        text_ = std::move(next);
        tellBackend();
    }
}

status_t BTextControl::Invoke() {
    return invokeWith(Window() ? BMessenger(nullptr, Window()) : BMessenger());
}

void BTextControl::userEdit(const std::string& text) {
    if (text != text_) {
        text_ = text;
        changed_ = true;
    }
}

bool BTextControl::commit(tezu::controls::CommitReason reason) {
    if (reason == tezu::controls::CommitReason::FocusLost && !changed_) {
        return false;
    }
    // Lowered before sending, so a failed Invoke is not repeated by a later focus loss without a
    // new edit.
    changed_ = false;
    return Invoke() == B_OK;
}

void BTextControl::tellBackend() {
    if (Window() && !Window()->IsHidden()) {
        tezu::display::backend().windowChanged(Window());
    }
}
