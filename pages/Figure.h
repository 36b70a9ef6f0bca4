// A figure that a page's refresh rewrites in place. The module keeps every
// cell that a write does not cover, so when a figure gets shorter (free
// memory falling below 100,000 kB, the used memory passing from its kB form
// to its MB form) the old figure's last characters would stay behind it:
// "9.765MB96kB". The new figure is therefore followed by as many spaces as
// the old one reached further on its row; a figure of the same length or
// longer goes out exactly as it is.
#pragma once

#include <string>

namespace tezu::pages {

// `figure` to be written at `column`, followed by spaces up to
// `previousEnd`, the column after the figure written there before (0 when
// none), but never past the row's last column.
std::string figureOverTail(const std::string& figure, int column, int previousEnd);

}  // namespace tezu::pages
