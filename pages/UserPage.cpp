#include "pages/UserPage.h"

#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

constexpr char kBlankScreen[4][21] = {"                    ", "                    ", "                    ",
                                       "                    "};

}  // namespace

void Tezu::displayUser() {
    drawScreen(kBlankScreen);
    const char* lines[4] = {line1, line2, line3, line4};
    for (int row = 0; row < 4; ++row) {
        drawString(row, 0, lines[row], kLineLength);
    }
}

void Tezu::displayUser2() {
    drawScreen(kBlankScreen);
    const char* lines[4] = {line5, line6, line7, line8};
    for (int row = 0; row < 4; ++row) {
        drawString(row, 0, lines[row], kLineLength);
    }
}
