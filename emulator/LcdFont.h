// The module's character generator: 5 x 8 dot shapes for the bytes it shows
// from its own table (ASCII, the full block and the substitute glyph).
#pragma once

#include <cstdint>

#include "emulator/LcdModel.h"

namespace emulator {

// The built-in shape of a byte: 0x20-0x7E as ASCII, 0xFF a full block and
// every other byte the substitute glyph (a hollow box). Custom characters
// 0x80-0x87 are not in this table; the model holds them.
const Glyph& romGlyph(uint8_t code);

// The shape of a cell's byte as the module draws it (custom characters from
// the model).
const Glyph& glyphFor(const LcdModel& model, uint8_t code);

}  // namespace emulator
