// Any bytes as a WAV file: the parser ends, reads nothing outside the
// input, and what it accepts can be read frame by frame to its end.
#include <cstdlib>
#include <vector>

#include "vishost/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tezu::vishost::WavResult r = tezu::vishost::parseWav(data, size);
    if (!r.ok) {
        if (r.error.empty()) {
            std::abort();
        }
        return 0;
    }
    const auto& info = r.info;
    if ((info.channels != 1 && info.channels != 2) || info.sampleRate == 0 ||
        info.dataOffset > size || info.frameCount * info.channels * 2 > size - info.dataOffset) {
        std::abort();
    }
    std::vector<int16_t> buffer(512 * 2);
    size_t total = 0;
    while (size_t got =
               tezu::vishost::readStereoFrames(info, data, size, total, 512, buffer.data())) {
        total += got;
    }
    if (total != info.frameCount) {
        std::abort();
    }
    return 0;
}
