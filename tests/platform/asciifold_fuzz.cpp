// Feeds arbitrary bytes to the fold of titles and volume names: nothing may
// crash, and what comes out is ASCII, and a volume's name printable too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/AsciiFold.h"
#include "platform/VolumeSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& folded :
         {tezu::kit::foldToAscii(text), tezu::kit::replaceBeyondAscii(text)}) {
        for (char c : folded) {
            if ((unsigned char)c >= 0x80) {
                std::abort();
            }
        }
    }
    for (char c : tezu::kit::printableVolumeName(text)) {
        if (c < 0x20 || c > 0x7E) {
            std::abort();
        }
    }
    return 0;
}
