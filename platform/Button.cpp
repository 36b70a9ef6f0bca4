/*
 * Implements a push button whose message goes to its window unless a target was set, and which
 * reports a changed state to the display backend.
 */
#include "platform/Button.h"

#include "platform/Display.h"
#include "platform/Window.h"

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), BInvoker(message), label_(label ? label : "") {}

void BButton::SetEnabled(bool enabled) {
    // Setting the same state again causes no redraw notice.
    if (enabled != enabled_) {
        enabled_ = enabled;
        changed();
    }
}

status_t BButton::Invoke() {
    if (!enabled_) {
        return B_NOT_ALLOWED;
    }
    return invokeWith(Window() ? BMessenger(nullptr, Window()) : BMessenger());
}

void BButton::changed() {
    if (Window() && !Window()->IsHidden()) {
        tezu::display::backend().windowChanged(Window());
    }
}
