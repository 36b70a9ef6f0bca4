// A tray item's canvas of colour-map indices as the pictures a tray shows,
// scaled as every icon of Tezu's is (platform/IconScale.h).
#pragma once

#include <QIcon>
#include <QImage>
#include <array>
#include <functional>
#include <vector>

#include "platform/Display.h"

namespace tezu::qt {

// The sizes a tray is offered: small panels, large panels, hi-DPI.
constexpr std::array<int, 6> kTrayIconSizes = {16, 22, 24, 32, 48, 64};

// The canvas on a `size` x `size` square as 0xAARRGGBB values (straight
// alpha), row by row: enlarged by the largest whole factor that fits (at
// least 1), centred, transparent around it. Each index has the colour
// `colourOf` gives it; the transparent index and pixels missing from a
// short canvas are fully transparent. Pure: tests call it.
std::vector<uint32> iconArgb(const display::TrayItem& item, int size,
                             const std::function<rgb_color(uint8)>& colourOf);

// The item's width x height pixels in ARGB, in the colours `colourOf` gives.
QImage iconImage(const display::TrayItem& item, const std::function<rgb_color(uint8)>& colourOf);
// The same with the kit's palette.
QImage iconImage(const display::TrayItem& item);
// The picture at one of the tray sizes, with the kit's palette.
QImage iconImage(const display::TrayItem& item, int size);
// The item as a QIcon that draws it at whatever size is asked, each time
// the largest whole enlargement that fits, centred: Qt never scales it
// itself. Its listed sizes are the tray sizes.
QIcon trayIcon(const display::TrayItem& item);

}  // namespace tezu::qt
