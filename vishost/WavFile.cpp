/*
 * Walks the chunks of a RIFF WAVE input through WavInput::readAt until it has one fmt and one data
 * chunk, then checks the format and returns the place and number of the frames. The byte-array
 * overload wraps its data in a MemoryInput and takes the same path. Offsets only grow during the
 * walk, which is what lets a stream serve as input. readStereoFrames uses the resulting WavInfo to
 * turn raw bytes into interleaved 16-bit stereo.
 */
#include "vishost/WavFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tezu::vishost {

namespace {

constexpr uint16 FORMAT_PCM = 0x0001;
constexpr uint16 FORMAT_EXTENSIBLE = 0xFFFE;
// The PCM sub-format of an extensible fmt chunk, as its bytes stand in the file.
constexpr uint8 kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16 le16(const uint8* p) {
    return static_cast<uint16>(p[0] | (p[1] << 8));
}

// The casts come before the shifts because a top byte of 0x80 or more moved by 24 would overflow a
// signed int. The bytes 44 AC 00 00 give 44100.
uint32 le32(const uint8* p) {
    return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24);
}

WavResult failure(std::string error) {
    WavResult r;
    r.error = std::move(error);
    return r;
}

// The pattern must hold exactly one conversion, for an unsigned value; text beyond 127 characters
// is cut.
std::string format(const char* pattern, unsigned value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

struct Format {
    uint16 tag = 0;
    uint16 channels = 0;
    uint32 sampleRate = 0;
    uint16 blockAlign = 0;
    uint16 bitsPerSample = 0;
    bool pcmSubFormat = false;
};

// Bytes in memory as an input.
class MemoryInput : public WavInput {
public:
    MemoryInput(const uint8* data, size_t size) : data_(data), size_(size) {}
    size_t readAt(size_t offset, uint8* out, size_t size) override {
        // Tested first so that size_ - offset below cannot wrap.
        if (offset >= size_) {
            return 0;
        }
        size_t n = std::min(size, size_ - offset);
        std::memcpy(out, data_ + offset, n);
        return n;
    }
    std::optional<size_t> size() const override { return size_; }

private:
    const uint8* data_;
    size_t size_;
};

}  // namespace

WavResult parseWav(const uint8* data, size_t size) {
    if (data == nullptr) {
        return failure("not a RIFF WAVE file");
    }
    MemoryInput input(data, size);
    return parseWav(input);
}

WavResult parseWav(WavInput& input) {
    uint8 riff[12];
    if (input.readAt(0, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return failure("not a RIFF WAVE file");
    }
    // The RIFF size is not trusted: chunks are read as far as the file goes.
    const std::optional<size_t> size = input.size();
    bool haveFormat = false;
    bool haveData = false;
    Format fmt;
    size_t dataOffset = 0;
    size_t dataBytes = 0;
    size_t pos = 12;
    // Ends once both chunks are found, so a stream is left standing right at its first frame.
    while (!(haveFormat && haveData)) {
        uint8 header[8];
        // pos can lie one past the end when an odd last chunk lacks its pad byte, so it is
        // compared before the subtraction, which would otherwise wrap.
        if ((size && (pos > *size || *size - pos < 8)) || input.readAt(pos, header, 8) != 8) {
            break;
        }
        size_t body = pos + 8;
        size_t length = le32(header + 4);
        // A stream's size is not known: its chunks run as far as it goes.
        size_t available = size ? *size - body : SIZE_MAX;
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
            // The fields used are in the first 40 bytes; the rest is skipped.
            uint8 f[40] = {};
            size_t wanted = std::min<size_t>(length, sizeof f);
            // A stream has no limit to compare the length with, so there only the short read
            // reveals a truncated chunk.
            if (length < 16 || length > available || input.readAt(body, f, wanted) != wanted) {
                return failure("the WAV file's fmt chunk is too short");
            }
            fmt.tag = le16(f);
            fmt.channels = le16(f + 2);
            fmt.sampleRate = le32(f + 4);
            fmt.blockAlign = le16(f + 12);
            fmt.bitsPerSample = le16(f + 14);
            // The 16 basic bytes and the 2-byte extension size are followed by 22 extension bytes,
            // 40 in all, with the sub-format in the last 16.
            if (fmt.tag == FORMAT_EXTENSIBLE && length >= 40 && le16(f + 16) >= 22) {
                fmt.pcmSubFormat = std::memcmp(f + 24, kPcmSubFormat, 16) == 0;
            }
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0 && !haveData) {
            if (!size && !haveFormat) {
                // The frames would be gone by the time the format came.
                return failure(
                    "the WAV stream has its data before its fmt chunk: play it from a file");
            }
            dataOffset = body;
            // With 1044 bytes in the file and the body at 44, a claimed 0xFFFFFFFF is cut to 1000
            // bytes, or 250 frames of 16-bit stereo.
            dataBytes = std::min(length, available);
            haveData = true;
        }
        if (length > available) {
            break;  // this chunk runs to the end of the file
        }
        pos = body + length + (length & 1);  // chunks are padded to even sizes
    }
    if (!haveFormat) {
        return failure("the WAV file has no fmt chunk");
    }
    if (!haveData) {
        return failure("the WAV file has no data chunk");
    }
    bool pcm = fmt.tag == FORMAT_PCM || (fmt.tag == FORMAT_EXTENSIBLE && fmt.pcmSubFormat);
    if (!pcm) {
        return failure(format("unsupported WAV encoding 0x%04X: only PCM can be played", fmt.tag));
    }
    if (fmt.bitsPerSample != 16) {
        return failure(
            format("unsupported WAV sample size of %u bits: 16 are needed", fmt.bitsPerSample));
    }
    if (fmt.channels != 1 && fmt.channels != 2) {
        return failure(
            format("unsupported WAV file with %u channels: 1 or 2 are needed", fmt.channels));
    }
    if (fmt.sampleRate == 0) {
        return failure("the WAV file gives a sample rate of 0");
    }
    // Past this check blockAlign is 2 or 4, so the division for frameCount cannot be by zero.
    if (fmt.blockAlign != fmt.channels * 2) {
        return failure(format("the WAV file's block size of %u bytes does not fit 16-bit frames",
                              fmt.blockAlign));
    }
    WavResult r;
    r.ok = true;
    r.info.channels = fmt.channels;
    r.info.sampleRate = fmt.sampleRate;
    r.info.dataOffset = dataOffset;
    r.info.frameCount = dataBytes / fmt.blockAlign;
    return r;
}

size_t readStereoFrames(const WavInfo& info, const uint8* data, size_t size, size_t first,
                        size_t frames, int16* out) {
    size_t frameBytes = size_t(info.channels) * 2;
    // The offset test keeps size - info.dataOffset below from wrapping, and the zero test guards
    // the division by frameBytes.
    if (frameBytes == 0 || first >= info.frameCount || info.dataOffset > size) {
        return 0;
    }
    // Never trust the info beyond the bytes really given.
    size_t present = std::min(info.frameCount, (size - info.dataOffset) / frameBytes);
    if (first >= present) {
        return 0;
    }
    // first is below present here, so the difference is at least 1; out receives 2 * count values.
    size_t count = std::min(frames, present - first);
    const uint8* p = data + info.dataOffset + first * frameBytes;
    for (size_t i = 0; i < count; ++i, p += frameBytes) {
        int16 left = static_cast<int16>(le16(p));
        int16 right = info.channels == 2 ? static_cast<int16>(le16(p + 2)) : left;
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    return count;
}

}  // namespace tezu::vishost
