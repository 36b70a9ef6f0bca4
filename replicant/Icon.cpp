// The tray icon: two 16 x 16 images in the 8-bit system colour map, one
// for a module that is off (image 0) and one for a module that is on
// (image 1). T is the transparent index.

#include "platform/Bitmap.h"
#include "replicant/Icon.h"
#include "replicant/Tezu.h"

namespace {
constexpr uint8 T = B_TRANSPARENT_MAGIC_CMAP8;
}  // namespace

// Each image is 16 rows of 16 one-byte indices, so image 1 starts at byte 256; Draw depends on
// that order and size. The array is const yet visible to other files because replicant/Icon.h,
// included above, declares it extern.
const uint8 dispIcon[512] = {
    // Image 0: the module off.
    T, T, 8, 8, 8, T, T, T, T, T, T, T, T, T, T, T,
    T, 0, 5, 21, 21, 8, 8, T, T, T, T, T, T, T, T, T,
    T, 0, 37, 3, 21, 21, 21, 8, 8, T, T, T, T, T, T, T,
    T, 0, 37, 3, 3, 3, 21, 21, 21, 8, 8, T, T, T, T, T,
    T, 0, 37, 37, 3, 3, 3, 3, 21, 21, 21, 8, 8, T, T, T,
    T, 0, 37, 37, 37, 37, 3, 3, 3, 3, 21, 21, 18, 8, T, T,
    T, 0, 37, 37, 37, 37, 37, 37, 3, 3, 3, 3, 8, 8, T, T,
    T, 0, 37, 37, 37, 37, 37, 37, 37, 37, 37, 3, 8, 8, T, T,
    T, 0, 37, 37, 37, 37, 37, 37, 37, 37, 37, 3, 8, 8, T, T,
    T, 0, 3, 37, 37, 37, 37, 37, 37, 37, 37, 3, 8, 8, T, T,
    T, 0, 0, 3, 3, 37, 37, 37, 37, 37, 37, 3, 8, 8, T, T,
    T, T, T, 0, 0, 3, 3, 37, 37, 37, 37, 3, 8, 8, T, T,
    T, T, T, T, T, 0, 0, 3, 3, 37, 37, 3, 8, 8, T, T,
    T, T, T, T, T, T, T, 0, 0, 3, 3, 3, 0, 0, T, T,
    T, T, T, T, T, T, T, T, T, 0, 0, 0, 0, T, T, T,
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,
    // Image 1: the module on.
    T, T, 8, 8, 8, T, T, T, T, T, T, T, T, T, T, T,
    T, 0, 5, 21, 21, 8, 8, T, T, T, T, T, T, T, T, T,
    T, 0, 8, 3, 21, 21, 21, 8, 8, T, T, T, T, T, T, T,
    T, 0, 32, 3, 3, 3, 21, 21, 21, 8, 8, T, T, T, T, T,
    T, 0, 32, 32, 3, 3, 3, 3, 21, 21, 21, 8, 8, T, T, T,
    T, 0, 32, 25, 32, 32, 3, 3, 3, 3, 21, 21, 18, 8, T, T,
    T, 0, 32, 32, 32, 25, 32, 32, 3, 3, 3, 3, 8, 8, T, T,
    T, 0, 32, 32, 32, 32, 25, 25, 32, 32, 32, 3, 8, 8, T, T,
    T, 0, 32, 32, 25, 32, 32, 32, 32, 25, 32, 3, 8, 8, T, T,
    T, 0, 3, 32, 32, 32, 25, 32, 32, 32, 32, 3, 8, 8, T, T,
    T, 0, 0, 3, 3, 32, 32, 32, 25, 32, 32, 3, 8, 8, T, T,
    T, T, T, 0, 0, 3, 3, 32, 32, 32, 32, 3, 8, 8, T, T,
    T, T, T, T, T, 0, 0, 3, 3, 32, 32, 3, 8, 8, T, T,
    T, T, T, T, T, T, T, 0, 0, 3, 3, 3, 0, 0, T, T,
    T, T, T, T, T, T, T, T, T, 0, 0, 0, 0, T, T, T,
    T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T,
};

// Draws the whole icon whatever update rectangle it is given, and reads dispState anew on each
// call.
void Tezu::Draw(BRect) {
    // The bitmap is made on the first draw and kept, so later draws only replace its pixels.
    if (!iconBitmap) {
        // BRect bounds are inclusive: 0 to 15 spans 16 pixels each way.
        iconBitmap = std::make_unique<BBitmap>(BRect(0, 0, 15, 15), B_CMAP8, false, false);
    }
    // Only the value 1 selects the second image and every other state falls back to image 0. The
    // offset below is therefore 0 or 256, and a copy of 256 bytes ends within the 512 entries.
    int image = dispState == 1 ? 1 : 0;
    iconBitmap->SetBits(dispIcon + 256 * image, 256, 0, B_CMAP8);
    DrawBitmap(iconBitmap.get());
}
