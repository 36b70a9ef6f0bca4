// Tezu's icons as an installed icon theme has them: "tezu" (the module on)
// and "tezu-off" (the module off) under share/icons/hicolor/NxN/apps/ of
// the prefix the programs run from. A panel that knows a themed name draws
// it at its own size from the theme; the name goes out only when the
// installed 16 x 16 file shows exactly what the item draws now, so a stale
// or partial install never shows the wrong state.
#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace tezu::qt {

struct ThemedIcon {
    std::string name;
    QImage picture;  // its 16 x 16 file, in ARGB
};

struct IconTheme {
    std::string path;  // the folder of themes (".../share/icons"); empty when none is installed
    std::vector<ThemedIcon> icons;
};

// The theme folder `iconsDir` with the hicolor files of both names, or an
// empty theme when either is missing or unreadable.
IconTheme loadIconTheme(const std::string& iconsDir);
// The icons of the prefix the running program belongs to (bin/../share/icons).
IconTheme installedIconTheme();
// The themed name whose file shows `picture` (16 x 16), or "".
std::string themedName(const IconTheme& theme, const QImage& picture);

}  // namespace tezu::qt
