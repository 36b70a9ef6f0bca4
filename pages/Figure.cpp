/*
 * Rewrites a changing figure in place and blanks what a longer predecessor left behind. drawFigure
 * keeps one end column per row in figureEnds, and figureOverTail turns it into padding.
 */
#include "pages/Figure.h"

#include <algorithm>

#include "lcd/Commands.h"
#include "replicant/Tezu.h"

namespace tezu::pages {

std::string figureOverTail(const std::string& figure, int column, int previousEnd) {
    int end = column + int(figure.size());
    int tail = std::min(previousEnd, tezu::lcd::kColumns) - end;
    if (tail <= 0) {
        return figure;
    }
    return figure + std::string(size_t(tail), ' ');
}

}  // namespace tezu::pages

void Tezu::drawFigure(int row, int column, const std::string& figure) {
    // figureEnds is not indexed for a row outside the display.
    if (row < 0 || row >= tezu::lcd::kRows) {
        drawString(row, column, figure.data(), int(figure.size()));
        return;
    }
    std::string cells = tezu::pages::figureOverTail(figure, column, figureEnds[row]);
    drawString(row, column, cells.data(), int(cells.size()));
    // The end excludes the padding, so blanks already written are not covered again.
    figureEnds[row] = column + int(figure.size());
}
