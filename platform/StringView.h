// BStringView: a line of text that the user reads and cannot change.
#pragma once

#include <string>

#include "platform/View.h"

class TEZU_EXPORT BStringView : public BView {
public:
    BStringView(BRect frame, const char* name, const char* text,
                uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);

    // Changing the text tells the display backend when the window is on show.
    void SetText(const char* text);
    const char* Text() const { return text_.c_str(); }

private:
    std::string text_;
};
