#include "platform/qt/IconImage.h"

#include "platform/Palette.h"

namespace tezu::qt {

QImage iconImage(const display::TrayItem& item, const std::function<rgb_color(uint8)>& colourOf) {
    int width = std::max(0, int(item.width));
    int height = std::max(0, int(item.height));
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            size_t at = size_t(y) * size_t(width) + size_t(x);
            uint8 index = at < item.pixels.size() ? item.pixels[at] : B_TRANSPARENT_MAGIC_CMAP8;
            if (index == B_TRANSPARENT_MAGIC_CMAP8) {
                row[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            rgb_color c = colourOf(index);
            row[x] = qRgba(c.red, c.green, c.blue, c.alpha);
        }
    }
    return image;
}

QImage iconImage(const display::TrayItem& item) {
    return iconImage(item, kit::colorForIndex);
}

}  // namespace tezu::qt
