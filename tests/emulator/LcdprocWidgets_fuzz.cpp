// Outside input on both sides of the mirror: random module bytes turned into
// widget commands for a display size the input picks, and random server
// lines through the parsers. Whatever comes off the pty, every command is
// one line of printable ASCII, so no byte can start a command of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "emulator/LcdprocWidgets.h"

namespace {

void checkLine(const std::string& command) {
    if (command.empty()) {
        __builtin_trap();
    }
    for (unsigned char c : command) {
        if (c < 0x20 || c > 0x7E) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    emulator::parseConnect(text);
    emulator::classifyReply(text);
    emulator::parseServerAddress(text);
    if (size < 2) {
        return 0;
    }
    emulator::ServerDisplay display{data[0] % 41 + 1, data[1] % 9 + 1, data[0] % 8 + 1,
                                    data[1] % 16 + 1};
    emulator::LcdModel model([] { return std::chrono::milliseconds(0); });
    emulator::ServerScreen shown;
    for (const std::string& command : emulator::setupCommands(display)) {
        checkLine(command);
    }
    // Two halves, so that the second batch is a change from the first.
    const size_t half = 2 + (size - 2) / 2;
    for (auto [from, to] : {std::pair{size_t(2), half}, std::pair{half, size}}) {
        model.feed(data + from, to - from);
        for (const std::string& command :
             emulator::mirrorCommands(emulator::screenState(model), display, shown)) {
            checkLine(command);
        }
    }
    // The same state again changes nothing.
    if (!emulator::mirrorCommands(emulator::screenState(model), display, shown).empty()) {
        __builtin_trap();
    }
    return 0;
}
