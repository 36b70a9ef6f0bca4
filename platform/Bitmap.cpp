/*
 * Stores a zero-filled image, one byte per pixel, rows without padding.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>

BBitmap::BBitmap(BRect bounds, color_space space, bool, bool)
    : bounds_(bounds), space_(space), width_(bounds.IntegerWidth() + 1) {
    // Bounds include both edges: an integer height of 15 means 16 rows.
    int32 height = bounds.IntegerHeight() + 1;
    if (width_ < 0 || height < 0) {
        width_ = 0;
        height = 0;
    }
    bits_.assign(size_t(width_) * size_t(height), 0);
}

void BBitmap::SetBits(const void* data, int32 length, int32 offset, color_space space) {
    if (!data || length <= 0 || offset < 0 || space != space_ || offset >= int32(bits_.size())) {
        return;
    }
    // With 100 bytes, offset 90 and length 20, 10 bytes are copied.
    size_t count = std::min(size_t(length), bits_.size() - size_t(offset));
    std::memcpy(bits_.data() + offset, data, count);
}
