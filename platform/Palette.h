// The 8-bit system colour map: what colour each index of B_CMAP8 data
// stands for. The icon's images are drawn in these indices; a backend that
// shows them on a true-colour screen looks each one up here.
//
//   0 - 31    greys from black (0) up to white (31)
//   32 - 63   a blue ramp from pale (32) to deep (63)
//   64 - 95   a red ramp, bright to dark
//   96 - 127  a green ramp, bright to dark
//   128 - 252 a 5 x 5 x 5 colour cube (red slowest, blue fastest)
//   253, 254  the pale yellow and light blue of tool tips and selections
//   255       B_TRANSPARENT_MAGIC_CMAP8: no pixel at all
#pragma once

#include <array>

#include "platform/View.h"

namespace tezu::kit {

// The colour behind a colour-map index. The transparent index comes back
// with alpha 0 (its colour channels mean nothing); every other one is opaque.
TEZU_EXPORT rgb_color colorForIndex(uint8 index);

// The whole map, index by index.
const std::array<rgb_color, 256>& systemColorMap();

}  // namespace tezu::kit
