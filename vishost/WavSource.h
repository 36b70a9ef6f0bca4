// A WAV file as an audio source. Regular files are mapped, not read whole,
// so a long recording costs no memory; anything else (a pipe) is read into
// memory first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vishost/AudioSource.h"
#include "vishost/WavFile.h"

namespace tezu::vishost {

class WavSource : public AudioSource {
public:
    // Opens and parses the file; on failure returns null and sets *error.
    static std::unique_ptr<WavSource> open(const std::string& path, std::string* error);
    ~WavSource() override;
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;

    long read(int16* out, size_t frames) override;
    uint32 sampleRate() const override { return info_.sampleRate; }
    bool paced() const override { return false; }
    const WavInfo& info() const { return info_; }

private:
    WavSource() = default;
    const uint8* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;  // munmap'ed at the end when set
    std::vector<uint8> copy_;
    WavInfo info_;
    size_t next_ = 0;
};

}  // namespace tezu::vishost
