#include "platform/qt/IconImage.h"

#include <QIconEngine>
#include <QPainter>
#include <algorithm>

#include "platform/Palette.h"

namespace tezu::qt {

namespace {

uint32 argbOf(const display::TrayItem& item, int x, int y,
              const std::function<rgb_color(uint8)>& colourOf) {
    size_t at = size_t(y) * size_t(std::max(0, int(item.width))) + size_t(x);
    uint8 index = at < item.pixels.size() ? item.pixels[at] : B_TRANSPARENT_MAGIC_CMAP8;
    if (index == B_TRANSPARENT_MAGIC_CMAP8) {
        return 0;
    }
    rgb_color c = colourOf(index);
    return uint32(c.alpha) << 24 | uint32(c.red) << 16 | uint32(c.green) << 8 | uint32(c.blue);
}

QImage imageOf(const std::vector<uint32>& argb, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::copy_n(argb.begin() + long(y) * width, width, row);
    }
    return image;
}

}  // namespace

std::vector<uint32> iconArgb(const display::TrayItem& item, int size,
                             const std::function<rgb_color(uint8)>& colourOf) {
    size = std::max(0, size);
    std::vector<uint32> out(size_t(size) * size_t(size), 0);
    int width = std::max(0, int(item.width));
    int height = std::max(0, int(item.height));
    if (width == 0 || height == 0 || size == 0) {
        return out;
    }
    int factor = std::max(1, std::min(size / width, size / height));
    int left = (size - width * factor) / 2;
    int top = (size - height * factor) / 2;
    for (int y = 0; y < size; ++y) {
        int sy = y - top;
        if (sy < 0 || sy >= height * factor) {
            continue;
        }
        for (int x = 0; x < size; ++x) {
            int sx = x - left;
            if (sx < 0 || sx >= width * factor) {
                continue;
            }
            out[size_t(y) * size_t(size) + size_t(x)] =
                argbOf(item, sx / factor, sy / factor, colourOf);
        }
    }
    return out;
}

QImage iconImage(const display::TrayItem& item, const std::function<rgb_color(uint8)>& colourOf) {
    int width = std::max(0, int(item.width));
    int height = std::max(0, int(item.height));
    std::vector<uint32> argb(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            argb[size_t(y) * size_t(width) + size_t(x)] = argbOf(item, x, y, colourOf);
        }
    }
    return imageOf(argb, width, height);
}

QImage iconImage(const display::TrayItem& item) {
    return iconImage(item, kit::colorForIndex);
}

QImage iconImage(const display::TrayItem& item, int size) {
    return imageOf(iconArgb(item, size, kit::colorForIndex), size, size);
}

namespace {

class PixelArtEngine : public QIconEngine {
public:
    explicit PixelArtEngine(display::TrayItem item) : item_(std::move(item)) {}

    // On a screen with more device pixels than logical ones, the picture is
    // made for the device pixels, so the painter never enlarges it.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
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
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.drawImage((size.width() - side) / 2, (size.height() - side) / 2, square);
        painter.end();
        return QPixmap::fromImage(out);
    }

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
