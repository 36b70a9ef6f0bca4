/*
 * Turns a tray item's colour indices into ARGB values, these into a QImage, and wraps the item as
 * a QIcon that makes its picture anew for each size asked. Scaling is done on the indices by
 * kit::scaledIcon, before colours are looked up. Some functions take the palette from the caller;
 * the icon itself uses the kit's.
 */
#include "platform/qt/IconImage.h"

#include <QIconEngine>
#include <QPainter>
#include <algorithm>

#include "platform/IconScale.h"
#include "platform/Palette.h"

namespace tezu::qt {

namespace {

// The indices in ARGB; the transparent one is fully transparent.
std::vector<uint32> argbOf(const std::vector<uint8>& indices,
                           const std::function<rgb_color(uint8)>& colourOf) {
    // Zero is a fully transparent pixel, so the transparent index is simply skipped below.
    std::vector<uint32> out(indices.size(), 0);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] != B_TRANSPARENT_MAGIC_CMAP8) {
            rgb_color c = colourOf(indices[i]);
            // Alpha 255, red 255, green 203, blue 0 gives 0xFFFFCB00, the layout of QRgb.
            out[i] =
                uint32(c.alpha) << 24 | uint32(c.red) << 16 | uint32(c.green) << 8 | uint32(c.blue);
        }
    }
    return out;
}

QImage imageOf(const std::vector<uint32>& argb, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Rows are copied one by one into the image's own storage; argb must hold width * height
        // values, as copy_n does not check.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::copy_n(argb.begin() + long(y) * width, width, row);
    }
    return image;
}

}  // namespace

std::vector<uint32> iconArgb(const display::TrayItem& item, int size,
                             const std::function<rgb_color(uint8)>& colourOf) {
    size = std::max(0, size);
    return argbOf(kit::scaledIcon(item.pixels, int(item.width), int(item.height), size, size),
                  colourOf);
}

QImage iconImage(const display::TrayItem& item, const std::function<rgb_color(uint8)>& colourOf) {
    int width = std::max(0, int(item.width));
    int height = std::max(0, int(item.height));
    return imageOf(argbOf(kit::scaledIcon(item.pixels, width, height, width, height), colourOf),
                   width, height);
}

QImage iconImage(const display::TrayItem& item) {
    return iconImage(item, kit::colorForIndex);
}

QImage iconImage(const display::TrayItem& item, int size) {
    return imageOf(iconArgb(item, size, kit::colorForIndex), size, size);
}

namespace {

// Keeps its own copy of the item, so the icon does not depend on the caller's. Mode and state are
// ignored, so a disabled or selected icon gets the same picture as a normal one.
class PixelArtEngine : public QIconEngine {
public:
    explicit PixelArtEngine(display::TrayItem item) : item_(std::move(item)) {}

    // On a screen with more device pixels than logical ones, the picture is
    // made for the device pixels, so the painter never enlarges it.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // In a 22 x 30 rectangle at scale 2, size is 22 and the picture is made 44 pixels wide;
        // the device pixel ratio makes it cover 22 logical units again. Centring stays in logical
        // units, here 4 down.
        int size = std::min(rect.width(), rect.height());
        QImage image = iconImage(item_, int(size * scale));
        image.setDevicePixelRatio(scale);
        QPoint at(rect.left() + (rect.width() - size) / 2, rect.top() + (rect.height() - size) / 2);
        painter->drawImage(at, image);
    }

    // Qt asks with the size in device pixels on a hi-DPI screen.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        int side = std::min(size.width(), size.height());
        QImage square = iconImage(item_, side);
        if (size.width() == size.height()) {
            return QPixmap::fromImage(square);
        }
        QImage out(size, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so the margins must be cleared. For 48 x 32 the side
        // is 32 and the square starts 8 pixels from the left.
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.drawImage((size.width() - side) / 2, (size.height() - side) / 2, square);
        painter.end();
        return QPixmap::fromImage(out);
    }

    // Every size is granted as asked, since the picture is made to fit it.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : kTrayIconSizes) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }

    QIconEngine* clone() const override { return new PixelArtEngine(item_); }
    QString key() const override { return QStringLiteral("tezu-pixel-art"); }

private:
    display::TrayItem item_;
};

}  // namespace

QIcon trayIcon(const display::TrayItem& item) {
    return QIcon(new PixelArtEngine(item));  // the icon owns its engine
}

}  // namespace tezu::qt
