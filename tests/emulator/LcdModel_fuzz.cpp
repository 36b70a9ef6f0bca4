// Random bytes into the decoder, fed in pieces whose sizes the input picks,
// with the clock moving; then every rendering of the result.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "emulator/LcdModel.h"
#include "emulator/LcdPicture.h"
#include "emulator/TerminalView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::chrono::milliseconds now{0};
    emulator::LcdModel model([&] { return now; });
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece is its length and the clock's step.
        const size_t piece = std::min<size_t>(size - at - 1, data[at] % 32 + 1);
        now += std::chrono::milliseconds(data[at]);
        model.feed(data + at + 1, piece);
        at += piece + 1;
    }
    // Four lines of 20 characters of 1 to 3 bytes each, whatever came in.
    const size_t length = model.text().size();
    if (length < 4 * 21 || length > 4 * 61) {
        __builtin_trap();
    }
    emulator::frameAnsi(model, "fuzz");
    emulator::renderPicture(model);
    return 0;
}
