// BBox: a frame that groups views, with a border and an optional label.
#pragma once

#include <string>

#include "platform/View.h"

enum border_style : int32 {
    B_PLAIN_BORDER = 0,
    B_FANCY_BORDER = 1,  // the engraved, bevelled frame
    B_NO_BORDER = 2,
};

class TEZU_EXPORT BBox : public BView {
public:
    BBox(BRect frame, const char* name = nullptr,
         uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
         uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP,
         border_style border = B_FANCY_BORDER);

    border_style Border() const { return border_; }
    void SetLabel(const char* label);
    const char* Label() const { return label_.c_str(); }

private:
    void changed();
    border_style border_;
    std::string label_;
};
