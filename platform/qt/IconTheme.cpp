/*
 * Loads the 16 x 16 pictures of an icon folder and finds, by comparing pixels, which of them a
 * given picture equals. Both sides are converted to ARGB32 first, so the format of a file does not
 * matter. With an empty theme the search finds nothing and gives an empty name.
 */
#include "platform/qt/IconTheme.h"

#include <filesystem>

#include "platform/Roster.h"

namespace tezu::qt {

namespace {

constexpr const char* kNames[] = {"tezu", "tezu-off"};

// Pixel for pixel; a fully transparent pixel is the same whatever colour
// the file keeps behind it.
bool samePicture(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // 0x00FFFFFF and 0x00000000 differ as numbers but are both invisible, so they count as
            // equal.
            if (p != q && (qAlpha(p) != 0 || qAlpha(q) != 0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

IconTheme loadIconTheme(const std::string& iconsDir) {
    IconTheme theme;
    for (const char* name : kNames) {
        QImage picture(QString::fromStdString(iconsDir + "/hicolor/16x16/apps/" + name + ".png"));
        if (picture.isNull() || picture.size() != QSize(16, 16)) {
            // One bad file rejects the whole folder, even when the other name was already loaded.
            return {};
        }
        theme.icons.push_back({name, picture.convertToFormat(QImage::Format_ARGB32)});
    }
    std::error_code ec;
    // Resolves the ".." of a path such as /usr/bin/../share/icons; on an error the path stays as
    // given.
    theme.path = std::filesystem::weakly_canonical(iconsDir, ec).string();
    if (ec) {
        theme.path = iconsDir;
    }
    return theme;
}

IconTheme installedIconTheme() {
    std::string programs = kit::programDirectory();
    return programs.empty() ? IconTheme{} : loadIconTheme(programs + "/../share/icons");
}

std::string themedName(const IconTheme& theme, const QImage& picture) {
    QImage wanted = picture.convertToFormat(QImage::Format_ARGB32);
    for (const ThemedIcon& icon : theme.icons) {
        if (samePicture(icon.picture, wanted)) {
            return icon.name;
        }
    }
    return {};
}

}  // namespace tezu::qt
