// A tray item's canvas of colour-map indices as the picture the tray shows.
#pragma once

#include <QImage>
#include <functional>

#include "platform/Display.h"

namespace tezu::qt {

// The item's width x height pixels in ARGB: each index in the colour the
// palette gives it, the transparent index fully transparent (the tray's own
// background shows through). Missing pixels of a short canvas count as
// transparent. Pure: tests call it.
QImage iconImage(const display::TrayItem& item, const std::function<rgb_color(uint8)>& colourOf);
// The same with the kit's palette.
QImage iconImage(const display::TrayItem& item);

}  // namespace tezu::qt
