// Page 4, Memory: physical memory in kilobytes, in all, in use and free.
//
//   +--------------------+
//   |     ::memory::     |
//   | total: 1.048.576kB |
//   |  used: 131.072kB   |
//   |  free: 917.504kB   |
//   +--------------------+
//
// The "." groups thousands; it is no decimal point. Every figure starts at
// column 8 and is written with its own number of characters; a refresh
// that writes a figure shorter than the one before it on its row follows it
// with spaces over the old one's tail.
#pragma once

#include <string>

#include "platform/SupportDefs.h"

struct system_info;
class Tezu;

namespace tezu::pages {

constexpr int kMemoryFigureColumn = 8;

// Total, used and free kilobytes of a reading (4 kB to a page). Worked out
// in 64 bits: 32-bit kilobytes would overflow on machines of 2 TiB.
struct MemoryFigures {
    int64 total = 0;
    int64 used = 0;
    int64 free = 0;
};
MemoryFigures memoryFigures(const system_info& info);

// At least four digits with a "." before the last three: "0.512kB",
// "40.000kB", "131.072kB", "1.048.576kB".
//
// From 10,000,000 kB (about 9.5 GB, common on today's machines) seven
// digits no longer hold the figure, and the row has room for eleven
// characters at most before the figure would run into the right edge.
// The figure is then given in megabytes (1024 kB) in the same grouping:
// "9.765MB", "24.102MB", "2.097.151MB" (the largest a 32-bit page count
// gives), which keeps it inside 11 cells and still reads like its kB
// neighbours. A negative figure counts as 0.
std::string formatGroupedKB(int64 kilobytes);

// Like the grouped form from 1,000 up; below that without leading zeros or
// separator: "4kB", "96kB", "996kB", "4.000kB".
std::string formatCompactKB(int64 kilobytes);

// The three figures of one reading, as the draw and the refresh write them:
// total at row 1, used at row 2, free at row 3.
void drawMemoryFigures(Tezu& view, const system_info& info);

}  // namespace tezu::pages
