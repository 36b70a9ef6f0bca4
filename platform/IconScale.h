// Icons are pixel art: a larger picture of one is its canvas enlarged by a
// whole factor, each pixel a square block, never smoothed. The tray's
// pictures (platform/qt) and the installed icons (packaging) both come from
// here, so the two never differ.
#pragma once

#include <span>
#include <vector>

#include "platform/SupportDefs.h"

namespace tezu::kit {

// A `width` x `height` canvas of colour-map indices (row by row) on a
// `toWidth` x `toHeight` picture: enlarged by the largest whole factor that
// fits (at least 1), centred. Each pixel of the picture is the index it
// shows, B_TRANSPARENT_MAGIC_CMAP8 around the canvas and where a short
// canvas has no pixel; a canvas larger than the picture keeps its middle.
TEZU_EXPORT std::vector<uint8> scaledIcon(std::span<const uint8> canvas, int width, int height,
                                          int toWidth, int toHeight);

}  // namespace tezu::kit
