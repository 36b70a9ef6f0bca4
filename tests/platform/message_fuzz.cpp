// Feeds arbitrary bytes to the message parser: it must refuse or accept
// without reading past the input, and what it accepts must survive a
// second round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BMessage m;
    if (m.Unflatten(data, size, ":1.5") != B_OK) {
        return 0;
    }
    std::vector<uint8> again;
    if (m.Flatten(&again, ":1.5") != B_OK) {
        std::abort();
    }
    BMessage back;
    if (back.Unflatten(again.data(), again.size(), ":1.5") != B_OK) {
        std::abort();
    }
    std::vector<uint8> third;
    back.Flatten(&third, ":1.5");
    if (third != again) {
        std::abort();
    }
    return 0;
}
