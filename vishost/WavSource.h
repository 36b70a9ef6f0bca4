// A WAV file as an audio source, read in bounded chunks: a buffer of frames
// at a time, never the whole file. A regular file is read at any position;
// anything else (a named pipe, a device, a terminal) is a stream, read
// forward only and waited on with the stop's descriptor in the poll set,
// so a pipe without a writer never holds a stop.
#pragma once

#include <memory>
#include <string>

#include "platform/File.h"
#include "vishost/AudioSource.h"
#include "vishost/WavFile.h"

namespace tezu::vishost {

class WavSource : public AudioSource {
public:
    // Opens and parses the file; on failure returns null and sets *error.
    // `stopFd` becomes readable when the program is asked to stop: every
    // wait for a stream's bytes ends then (an open that was stopped fails).
    static std::unique_ptr<WavSource> open(const std::string& path, int stopFd, std::string* error);
    ~WavSource() override;
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;

    long read(int16* out, size_t frames) override;
    uint32 sampleRate() const override { return info_.sampleRate; }
    bool paced() const override { return false; }
    const char* error() const override { return error_.c_str(); }
    const WavInfo& info() const { return info_; }

private:
    class Input;
    WavSource() = default;
    std::unique_ptr<Input> input_;
    WavInfo info_;
    size_t next_ = 0;  // frames handed out so far
    std::string error_;
};

}  // namespace tezu::vishost
