// Parsing of RIFF WAVE files: PCM, 16 bits a sample, mono or stereo, any
// rate. The file comes from outside, so every size is checked against the
// bytes that are really there; a data chunk that claims more than the file
// holds (as streaming writers leave it) is cut to what is present.
//
// The parser reads only chunk headers and the fmt chunk's first bytes, and
// skips over everything else, so a header costs no memory whatever the
// file's size; it works on bytes in memory, on a file it may read anywhere
// and on a stream (a pipe, a device) that it reads only forward.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/SupportDefs.h"

namespace tezu::vishost {

struct WavInfo {
    uint16 channels = 0;    // 1 or 2
    uint32 sampleRate = 0;  // frames a second, never 0
    size_t dataOffset = 0;  // where the first frame starts in the file
    size_t frameCount = 0;  // whole frames present in the data chunk (for a
                            // stream: the most it claims; its end may come first)
};

struct WavResult {
    bool ok = false;
    WavInfo info;
    std::string error;  // a sentence for the user when !ok
};

// Where the parser's bytes come from.
class WavInput {
public:
    virtual ~WavInput() = default;
    // Copies up to `size` bytes from `offset` on; fewer only at the end (or
    // when the input fails or is stopped). A stream is asked only for
    // offsets at or after the end of what it gave before.
    virtual size_t readAt(size_t offset, uint8* out, size_t size) = 0;
    // The input's whole size when it is known (bytes, a file), else nullopt.
    virtual std::optional<size_t> size() const = 0;
};

WavResult parseWav(WavInput& input);
WavResult parseWav(const uint8* data, size_t size);

// Copies `frames` frames starting at frame `first` of the data as
// interleaved stereo int16 into `out` (2 * frames values); a mono frame is
// duplicated to both channels. Frames past the end are not read: the count
// copied is returned.
size_t readStereoFrames(const WavInfo& info, const uint8* data, size_t size, size_t first,
                        size_t frames, int16* out);

}  // namespace tezu::vishost
