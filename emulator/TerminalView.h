// The live view in a terminal: the 4 x 20 screen in a frame, with the
// backlight and contrast levels under it.
//
//   tezu-lcd  /dev/pts/7
//   ┌────────────────────┐
//   │ ================== │
//   │        Tezu        │
//   │        V0.4        │
//   │ ================== │
//   └────────────────────┘
//   backlight 100%  contrast  50%
#pragma once

#include <string>

#include "emulator/LcdModel.h"

namespace emulator {

// The frame's lines without terminal control sequences, each ended by '\n'.
// While the display is hidden the screen is blank with "display off" on it.
std::string frameText(const LcdModel& model, const std::string& title);

// The same frame as bytes for the terminal: drawn from the top-left corner,
// each line cleared to its end, the screen cells on the backlight's colour.
std::string frameAnsi(const LcdModel& model, const std::string& title);

}  // namespace emulator
