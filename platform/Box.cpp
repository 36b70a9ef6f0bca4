/*
 * Keeps a box's label, null counting as empty, and notifies the display backend only when the text
 * differs and the box's window is not hidden.
 */
#include "platform/Box.h"

#include "platform/Display.h"
#include "platform/Window.h"

BBox::BBox(BRect frame, const char* name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags), border_(border) {}

void BBox::SetLabel(const char* label) {
    std::string next = label ? label : "";
    if (next != label_) {
        label_ = std::move(next);
        changed();
    }
}

void BBox::changed() {
    if (Window() && !Window()->IsHidden()) {
        tezu::display::backend().windowChanged(Window());
    }
}
