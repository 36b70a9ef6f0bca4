/*
 * Keeps a view's line of text and reports real changes of it to the display backend.
 */
#include "platform/StringView.h"

#include "platform/Display.h"
#include "platform/Window.h"

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags), text_(text ? text : "") {}

void BStringView::SetText(const char* text) {
    // Null counts as empty, so null on an empty view changes nothing.
    std::string next = text ? text : "";
    if (next == text_) {
        return;
    }
    text_ = std::move(next);
    // The new text is stored first, so a backend that reads it during the call gets it.
    if (Window() && !Window()->IsHidden()) {
        tezu::display::backend().windowChanged(Window());
    }
}
