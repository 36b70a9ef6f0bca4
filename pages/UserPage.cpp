#include "pages/UserPage.h"

#include "lcd/Commands.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

constexpr char kBlankRow[21] = "                    ";

}  // namespace

void Tezu::displayUser() {
    write(&tezu::lcd::CURSOR_HOME, 1);
    for (int row = 0; row < 4; ++row) {
        write(kBlankRow, 20);
    }
    const char* lines[4] = {line1, line2, line3, line4};
    for (int row = 0; row < 4; ++row) {
        drawString(row, 0, lines[row], kLineLength);
    }
}

void Tezu::displayUser2() {
    write(&tezu::lcd::CURSOR_HOME, 1);
    for (int row = 0; row < 4; ++row) {
        write(kBlankRow, 20);
    }
    const char* lines[4] = {line5, line6, line7, line8};
    for (int row = 0; row < 4; ++row) {
        drawString(row, 0, lines[row], kLineLength);
    }
}
