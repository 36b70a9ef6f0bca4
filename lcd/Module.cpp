// The module operations and drawing primitives of the replicant. Each
// write() is one Write call on the port with exactly the bytes of one
// command or one run of text; nothing is buffered between them, and no
// result is looked at: a module that is not there just misses the bytes.
#include <algorithm>
#include <iterator>

#include "lcd/Commands.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

using namespace tezu::lcd;

void Tezu::write(const void* bytes, size_t count) {
    // A zero-length run has nothing for the module; skip the call.
    if (!port || count == 0) {
        return;
    }
    port->Write(bytes, count);
}

void Tezu::setBrightness(int level) {
    if (auto command = levelCommand(SET_BACKLIGHT, level)) {
        write(command->data(), command->size());
    }
}

void Tezu::setContrast(int level) {
    if (auto command = levelCommand(SET_CONTRAST, level)) {
        write(command->data(), command->size());
    }
}

void Tezu::initDisplay() {
    setContrast(contrast);
    setBrightness(brightness);
    for (uint8 command : {RESTORE_DISPLAY, CURSOR_OFF, SCROLL_OFF, WRAP_OFF, CURSOR_HOME}) {
        write(&command, 1);
    }
    disableMarquee();
    for (const Row& row : startupScreen()) {
        write(row.data(), row.size());
    }
    dispState = 1;
    Invalidate();
}

void Tezu::standby() {
    paused = true;
    setBrightness(0);
    write(&HIDE_DISPLAY, 1);
    dispState = 0;
    Invalidate();
}

void Tezu::wakeup() {
    paused = false;
    setBrightness(brightness);
    write(&RESTORE_DISPLAY, 1);
    dispState = 1;
    Invalidate();
}

void Tezu::drawString(int row, int column, const char* text, int length) {
    Cursor cursor = cursorCommand(row, column);
    write(cursor.data(), cursor.size());
    // A negative length would become a huge byte count; it sends no text.
    if (length > 0) {
        write(text, static_cast<size_t>(length));
    }
    write(&CURSOR_HOME, 1);
}

void Tezu::drawChar(int row, int column, const char* character) {
    Cursor cursor = cursorCommand(row, column);
    write(cursor.data(), cursor.size());
    write(character, 1);
    write(&CURSOR_HOME, 1);
}

void Tezu::disableMarquee() {
    MarqueeSwitch off = marqueeOff();
    write(off.data(), off.size());
}

void Tezu::drawMarquee(int row, int /*unused*/, char* text, int length) {
    disableMarquee();
    // The caller's buffer is cleaned in place, so what it keeps is what the
    // module shows.
    filterMarqueeText(text);
    if (length > kColumns) {
        // Columns 0 to 19 hold a space and the first 19 bytes; the marquee
        // then scrolls bytes 19 to 38 through the row.
        drawString(row, 0, " ", 1);
        drawString(row, 1, text, kColumns - 1);
        MarqueeBlock block = marqueeBlock(row, text);
        write(block.data(), block.size());
    } else {
        Row centred = centredRow(text, length);
        drawString(row, 0, centred.data(), kColumns);
    }
}

void Tezu::drawPercent(int row, int column, int percent) {
    Cursor cursor = cursorCommand(row, column);
    write(cursor.data(), cursor.size());
    auto cells = percentField(percent);
    write(cells.data(), cells.size());
    write(&CURSOR_HOME, 1);
}

void Tezu::drawDetailedPercent(int row, int column, int whole, int thousandths) {
    Cursor cursor = cursorCommand(row, column);
    write(cursor.data(), cursor.size());
    auto cells = detailedPercentField(whole, thousandths);
    write(cells.data(), cells.size());
    write(&CURSOR_HOME, 1);
}

void Tezu::drawHorizontalBargraph(int row, int first, int last, int percent) {
    Bargraph bar = bargraphCommand(row, first, last, percent);
    write(bar.data(), bar.size());
    write(&CURSOR_HOME, 1);
}

void Tezu::drawScreen(const char (&rows)[kRows][kColumns + 1]) {
    std::fill(std::begin(figureEnds), std::end(figureEnds), 0);
    write(&CURSOR_HOME, 1);
    for (const char* row : rows) {
        write(row, kColumns);
    }
}
