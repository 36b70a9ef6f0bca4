/*
 * Records from a PulseAudio source with blocking reads when TEZU_HAVE_PULSE is defined; otherwise
 * opening fails with a message. A source object is made only after the connection succeeds, so
 * read() can use the stream without a check. The object owns that stream and frees it when
 * destroyed.
 */
#include "vishost/CaptureSource.h"

#ifdef TEZU_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

namespace tezu::vishost {

#ifdef TEZU_HAVE_PULSE

std::unique_ptr<CaptureSource> CaptureSource::open(const std::string& sourceName,
                                                   std::string* error) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16LE;
    format.rate = kCaptureRate;
    format.channels = 2;
    // One fragment is one buffer of 512 frames, so each read returns as soon
    // as a buffer's worth has been heard and the bars stay close to the sound.
    pa_buffer_attr attr{};
    // All ones leaves the choice to the server; only fragsize is set, to 512 * 2 * 2 = 2048 bytes.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(kBufferFrames * 2 * sizeof(int16));
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "tezu-vishost", PA_STREAM_RECORD, sourceName.c_str(),
                                      "VU meter", &format, nullptr, &attr, &code);
    if (stream == nullptr) {
        *error = "cannot record from \"" + sourceName + "\": " + pa_strerror(code);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<CaptureSource> source(new CaptureSource());
    source->stream_ = stream;
    return source;
}

CaptureSource::~CaptureSource() {
    if (stream_ != nullptr) {
        pa_simple_free(stream_);
    }
}

long CaptureSource::read(int16* out, size_t frames) {
    int code = 0;
    // Blocks until the full byte count has arrived, so success means all `frames` were filled.
    if (pa_simple_read(stream_, out, frames * 2 * sizeof(int16), &code) < 0) {
        error_ = std::string("the sound server stopped the recording: ") + pa_strerror(code);
        return -1;
    }
    return static_cast<long>(frames);
}

#else

std::unique_ptr<CaptureSource> CaptureSource::open(const std::string&, std::string* error) {
    *error = "this tezu-vishost was built without the PulseAudio client library (libpulse-dev)";
    return nullptr;
}

CaptureSource::~CaptureSource() = default;

// Needed because the base declares read() pure virtual; open() never yields an object to call it
// on.
long CaptureSource::read(int16*, size_t) {
    return -1;
}

#endif

}  // namespace tezu::vishost
