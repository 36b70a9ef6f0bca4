// The bytes of each write the module primitives make.
#include "lcd/Commands.h"

namespace tezu::lcd {

namespace {

// The array reference takes only literals of exactly 20 characters plus the terminator, so a
// start-up row of the wrong length fails to compile. The terminator is not copied.
constexpr Row makeRow(const char (&text)[kColumns + 1]) {
    Row row{};
    for (int i = 0; i < kColumns; ++i) {
        row[i] = text[i];
    }
    return row;
}

char digit(int value) {
    return static_cast<char>('0' + value);
}

}  // namespace

Cursor cursorCommand(int row, int column) {
    return {SET_CURSOR, static_cast<uint8>(column), static_cast<uint8>(row)};
}

// Nothing is clamped here: a level of 101 yields no command, so setBrightness and setContrast
// write nothing.
std::optional<Level> levelCommand(uint8 command, int level) {
    if (level < 0 || level > 100) {
        return std::nullopt;
    }
    return Level{command, static_cast<uint8>(level)};
}

// All four cells are filled whatever the value, so drawing 7 over an earlier 100 gives "7%  " and
// leaves no old digits behind.
std::array<char, 4> percentField(int percent) {
    std::array<char, 4> cells{' ', ' ', ' ', ' '};
    if (percent < 0) {
        percent = 0;
    }
    if (percent >= 100) {
        cells = {'1', '0', '0', '%'};
    } else if (percent >= 10) {
        cells[0] = digit(percent / 10);
        cells[1] = digit(percent % 10);
        cells[2] = '%';
    } else {
        cells[0] = digit(percent);
        cells[1] = '%';
    }
    return cells;
}

std::array<char, 8> detailedPercentField(int whole, int thousandths) {
    std::array<char, 8> cells{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (whole < 0) {
        whole = 0;
    }
    if (thousandths > 999) {
        thousandths = 999;
    } else if (thousandths < 0) {
        thousandths = 0;
    }
    // From 100 up the thousandths are dropped: 100 and 250 still give "100.000%".
    if (whole >= 100) {
        cells = {'1', '0', '0', '.', '0', '0', '0', '%'};
        return cells;
    }
    int at = 0;
    if (whole >= 10) {
        cells[at++] = digit(whole / 10);
    }
    cells[at++] = digit(whole % 10);
    cells[at++] = '.';
    cells[at++] = digit(thousandths / 100);
    cells[at++] = digit(thousandths / 10 % 10);
    cells[at++] = digit(thousandths % 10);
    cells[at] = '%';
    return cells;
}

int32 bargraphLength(int first, int last, int percent) {
    if (percent >= 100) {
        percent = 100;
    } else if (percent <= 0) {
        percent = 0;
    }
    // The product is formed in 64 bits so that absurd column numbers cannot
    // overflow; for the columns of the module it equals the 32-bit result.
    int64 steps = (int64(last) - int64(first) + 1) * percent * kBarStepsPerColumn / 100;
    // Multiplying before dividing keeps the fraction until the end, which is then cut off: columns
    // 2 to 19 at 50 percent give 18 * 50 * 6 / 100 = 54 steps, and at 1 percent 108 / 100 = 1.
    return static_cast<int32>(steps);
}

Bargraph bargraphCommand(int row, int first, int last, int percent) {
    return {HORIZONTAL_BARGRAPH,      BARGRAPH_FIXED_1,
            BARGRAPH_FIXED_2,         static_cast<uint8>(first),
            static_cast<uint8>(last), static_cast<uint8>(bargraphLength(first, last, percent)),
            static_cast<uint8>(row)};
}

MarqueeSwitch marqueeOff() {
    return {MARQUEE_SWITCH, MARQUEE_ALL_ROWS, MARQUEE_OFF_1, MARQUEE_OFF_2};
}

void filterMarqueeText(char* text) {
    for (int i = 0; i < kMarqueeBufferSize; ++i) {
        // As a signed byte, 0x80 and above is negative, so one comparison catches those and the
        // control codes. A terminating zero becomes a space too, and the loop runs on past it, so
        // callers must carry the length separately.
        if (static_cast<int8>(text[i]) <= 31) {
            text[i] = ' ';
        }
    }
}

MarqueeBlock marqueeBlock(int row, const char* text) {
    MarqueeBlock block{};
    size_t at = 0;
    for (int i = 0; i < kColumns; ++i) {
        block[at++] = MARQUEE_CHAR;
        block[at++] = static_cast<uint8>(i);
        // Starts at byte 19 because drawMarquee has already put bytes 0 to 18 on the row; the last
        // pass reads byte 38.
        block[at++] = static_cast<uint8>(text[kColumns - 1 + i]);
    }
    block[at++] = MARQUEE_SWITCH;
    block[at++] = static_cast<uint8>(row);
    block[at++] = MARQUEE_ON_1;
    block[at++] = MARQUEE_ON_2;
    return block;
}

Row centredRow(const char* text, int length) {
    Row row;
    row.fill(' ');
    // An odd space left over goes to the right: length 5 gives a pad of 7, with 8 spaces after the
    // text. A length of 24 gives -2, so the row shows bytes 2 to 21.
    int pad = (kColumns - length) / 2;
    for (int i = 0; i < kColumns; ++i) {
        if (i >= pad && i - pad < length) {
            row[i] = text[i - pad];
        }
    }
    return row;
}

const std::array<Row, kRows>& startupScreen() {
    // Static storage keeps the returned reference valid after the call.
    static constexpr std::array<Row, kRows> screen{
        makeRow(" ================== "),
        makeRow("        Tezu        "),
        makeRow("        V0.4        "),
        makeRow(" ================== "),
    };
    return screen;
}

}  // namespace tezu::lcd
