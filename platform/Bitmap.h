// BBitmap: an off-screen image. Only the 8-bit colour-map space is needed.
#pragma once

#include <vector>

#include "platform/View.h"

enum color_space : uint32 {
    B_NO_COLOR_SPACE = 0,
    B_CMAP8 = 0x0004,
    B_RGBA32 = 0x2008,
};

class TEZU_EXPORT BBitmap {
public:
    BBitmap(BRect bounds, color_space space, bool acceptsViews = false, bool needsContiguous = false);
    ~BBitmap() = default;

    status_t InitCheck() const { return space_ == B_CMAP8 ? B_OK : B_BAD_VALUE; }
    BRect Bounds() const { return bounds_; }
    color_space ColorSpace() const { return space_; }
    int32 BytesPerRow() const { return width_; }
    int32 BitsLength() const { return int32(bits_.size()); }
    void* Bits() { return bits_.data(); }
    const uint8* Bits() const { return bits_.data(); }
    // Copies `length` bytes of `data` in colour space `space` into the
    // bitmap from byte `offset`; the part that would not fit is dropped.
    void SetBits(const void* data, int32 length, int32 offset, color_space space);

private:
    BRect bounds_;
    color_space space_;
    int32 width_;
    std::vector<uint8> bits_;
};
