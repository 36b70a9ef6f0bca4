// Parsing of RIFF WAVE files: PCM, 16 bits a sample, mono or stereo, any
// rate. The file comes from outside, so every size is checked against the
// bytes that are really there; a data chunk that claims more than the file
// holds (as streaming writers leave it) is cut to what is present.
#pragma once

#include <cstddef>
#include <string>

#include "platform/SupportDefs.h"

namespace tezu::vishost {

struct WavInfo {
    uint16 channels = 0;    // 1 or 2
    uint32 sampleRate = 0;  // frames a second, never 0
    size_t dataOffset = 0;  // where the first frame starts in the file
    size_t frameCount = 0;  // whole frames present in the data chunk
};

struct WavResult {
    bool ok = false;
    WavInfo info;
    std::string error;  // a sentence for the user when !ok
};

WavResult parseWav(const uint8* data, size_t size);

// Copies `frames` frames starting at frame `first` of the data as
// interleaved stereo int16 into `out` (2 * frames values); a mono frame is
// duplicated to both channels. Frames past the end are not read: the count
// copied is returned.
size_t readStereoFrames(const WavInfo& info, const uint8* data, size_t size, size_t first,
                        size_t frames, int16* out);

}  // namespace tezu::vishost
