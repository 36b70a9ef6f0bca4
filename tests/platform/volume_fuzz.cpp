// Feeds arbitrary text to the mountinfo parser and the choice of volumes:
// nothing may crash or read past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/VolumeSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto mounts = tezu::kit::parseMountInfo(text);
    auto chosen = tezu::kit::selectVolumeMounts(mounts);
    for (const auto& m : chosen) {
        (void)tezu::kit::volumeName(m, {});
    }
    (void)tezu::kit::decodeLabel(text);
    return 0;
}
