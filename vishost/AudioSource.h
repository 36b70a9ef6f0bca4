// Where the host's audio comes from: a WAV file or the sound server.
#pragma once

#include <cstddef>

#include "platform/SupportDefs.h"

namespace tezu::vishost {

// One buffer as the host hands it to a plug-in: 512 stereo frames.
constexpr size_t kBufferFrames = 512;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills `out` with up to `frames` interleaved stereo frames. Returns the
    // frames given (fewer only at the end), 0 at the end and -1 on a failure,
    // which error() then describes.
    virtual long read(int16* out, size_t frames) = 0;
    // Frames a second.
    virtual uint32 sampleRate() const = 0;
    // True when read() itself waits for the sound (a live stream); a file
    // is paced by the host's clock instead.
    virtual bool paced() const = 0;
    virtual const char* error() const { return ""; }
};

}  // namespace tezu::vishost
