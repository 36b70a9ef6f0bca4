// The sound server's output, as a live audio source: a monitor source
// through the PulseAudio simple API, which PipeWire's pulse server offers
// as well. 44100 Hz, signed 16-bit little-endian stereo.
#pragma once

#include <memory>
#include <string>

#include "vishost/AudioSource.h"

struct pa_simple;

namespace tezu::vishost {

// The monitor of whatever the server plays to by default.
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";
constexpr uint32 kCaptureRate = 44100;

class CaptureSource : public AudioSource {
public:
    // Connects to the server and starts recording from `sourceName`; on
    // failure returns null and sets *error.
    static std::unique_ptr<CaptureSource> open(const std::string& sourceName, std::string* error);
    ~CaptureSource() override;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    long read(int16* out, size_t frames) override;
    uint32 sampleRate() const override { return kCaptureRate; }
    bool paced() const override { return true; }
    const char* error() const override { return error_.c_str(); }

private:
    CaptureSource() = default;
    pa_simple* stream_ = nullptr;
    std::string error_;
};

}  // namespace tezu::vishost
