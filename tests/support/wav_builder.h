// Builds WAV files byte by byte for the tests: a RIFF header, chunks in any
// order, any sizes, so good files and broken ones come from one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavbuilder {

inline void put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += char((v >> (8 * i)) & 0xFF);
    }
}

// A chunk with its id, the size it claims (the body's by default) and the body.
inline std::string chunk(const std::string& id, const std::string& body, int64_t claimed = -1) {
    std::string out = id;
    put32(out, claimed < 0 ? uint32_t(body.size()) : uint32_t(claimed));
    out += body;
    if (body.size() % 2 == 1 && claimed < 0) {
        out += '\0';
    }
    return out;
}

inline std::string fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                           int blockAlign = -1) {
    std::string b;
    uint16_t align = blockAlign < 0 ? uint16_t(channels * bits / 8) : uint16_t(blockAlign);
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    return b;
}

// An extensible fmt body; `pcm` chooses the PCM sub-format or IEEE float.
inline std::string extensibleBody(uint16_t channels, uint32_t rate, bool pcm) {
    std::string b = fmtBody(0xFFFE, channels, rate, 16);
    put16(b, 22);
    put16(b, 16);
    put32(b, channels == 2 ? 3 : 4);
    const unsigned char guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::string g(reinterpret_cast<const char*>(guid), 16);
    if (!pcm) {
        g[0] = 0x03;
    }
    return b + g;
}

inline std::string samples(const std::vector<int16_t>& values) {
    std::string out;
    for (int16_t v : values) {
        put16(out, uint16_t(v));
    }
    return out;
}

inline std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    put32(out, uint32_t(4 + chunks.size()));
    return out + "WAVE" + chunks;
}

// A plain 16-bit PCM file.
inline std::string wav(uint16_t channels, uint32_t rate, const std::vector<int16_t>& values) {
    return riff(chunk("fmt ", fmtBody(1, channels, rate, 16)) + chunk("data", samples(values)));
}

}  // namespace wavbuilder
