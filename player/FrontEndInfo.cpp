/*
 * Converts the player's state between a FrontEndInfo and a flat record of fixed layout. Both
 * directions use the same offsets and little-endian helpers, so a field that moves or is added has
 * to change in the table, in the parser and in the writer together.
 */
#include "player/FrontEndInfo.h"

#include <cstring>

namespace {

// Field offsets in the record; the record has no padding of its own.
constexpr size_t kSpare0 = 0;
constexpr size_t kCurrTime = 4;
constexpr size_t kTotTime = 8;
constexpr size_t kTitle = 12;
constexpr size_t kIsPlaying = 92;
constexpr size_t kIsPaused = 93;
constexpr size_t kSpare94 = 94;
constexpr size_t kPosition = 96;
constexpr size_t kFrequency = 100;
constexpr size_t kBitRate = 104;
constexpr size_t kVolume = 108;
constexpr size_t kSpeed = 110;
constexpr size_t kPanning = 112;
constexpr size_t kStereo = 114;
constexpr size_t kFading = 115;
// The title's 80 bytes run from 12 to 91, right up to the first flag. These two checks stop the
// build if the title or the record size changes without the offsets.
static_assert(kTitle + sizeof(FrontEndInfo::title) == kIsPlaying);
static_assert(kFading + 1 == kFrontEndInfoSize);

// Little-endian whatever the machine: assembled byte by byte.
int32 readInt32(const uint8* p) {
    // Each byte is widened to uint32 before the shift, since a top byte of 128 or more would
    // otherwise be shifted into an int's sign bit. Bytes 0x10 0x27 0 0 give 10000.
    return int32(uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24);
}
int16 readInt16(const uint8* p) {
    // Going through uint16 keeps the sign: bytes 0xFF 0xFF make 65535, which becomes -1.
    return int16(uint16(p[0] | p[1] << 8));
}

void writeInt32(uint8* p, int32 value) {
    uint32 v = uint32(value);
    p[0] = uint8(v);
    p[1] = uint8(v >> 8);
    p[2] = uint8(v >> 16);
    p[3] = uint8(v >> 24);
}
void writeInt16(uint8* p, int16 value) {
    uint16 v = uint16(value);
    p[0] = uint8(v);
    p[1] = uint8(v >> 8);
}

}  // namespace

// Returns false and leaves *info untouched when a pointer is null or the data is short. A longer
// record is accepted and its extra bytes are ignored.
bool parseFrontEndInfo(const void* data, size_t size, FrontEndInfo* info) {
    if (!data || !info || size < kFrontEndInfoSize) {
        return false;
    }
    auto* p = static_cast<const uint8*>(data);
    FrontEndInfo r;
    r.spare0 = readInt32(p + kSpare0);
    r.currTime = readInt32(p + kCurrTime);
    r.totTime = readInt32(p + kTotTime);
    // Copies all 80 bytes as they come, with or without a terminating zero; Refresh in the front
    // end sets the last byte to zero.
    std::memcpy(r.title, p + kTitle, sizeof r.title);
    // A flag is any nonzero byte, as the player writes it.
    r.isPlaying = p[kIsPlaying] != 0;
    r.isPaused = p[kIsPaused] != 0;
    std::memcpy(r.spare94, p + kSpare94, sizeof r.spare94);
    r.position = readInt32(p + kPosition);
    r.frequency = readInt32(p + kFrequency);
    r.bitRate = readInt32(p + kBitRate);
    r.volume = readInt16(p + kVolume);
    r.speed = readInt16(p + kSpeed);
    r.panning = readInt16(p + kPanning);
    r.stereo = p[kStereo] != 0;
    r.fading = p[kFading] != 0;
    *info = r;
    return true;
}

// Writes the layout that parseFrontEndInfo reads. Flags come out as 0 or 1, so a flag byte of 7
// that was parsed and written again becomes 1.
std::array<uint8, kFrontEndInfoSize> flattenFrontEndInfo(const FrontEndInfo& info) {
    std::array<uint8, kFrontEndInfoSize> out{};
    uint8* p = out.data();
    writeInt32(p + kSpare0, info.spare0);
    writeInt32(p + kCurrTime, info.currTime);
    writeInt32(p + kTotTime, info.totTime);
    std::memcpy(p + kTitle, info.title, sizeof info.title);
    p[kIsPlaying] = info.isPlaying ? 1 : 0;
    p[kIsPaused] = info.isPaused ? 1 : 0;
    // The spare bytes are carried through in both directions, so a parsed record keeps them when
    // it is written again.
    std::memcpy(p + kSpare94, info.spare94, sizeof info.spare94);
    writeInt32(p + kPosition, info.position);
    writeInt32(p + kFrequency, info.frequency);
    writeInt32(p + kBitRate, info.bitRate);
    writeInt16(p + kVolume, info.volume);
    writeInt16(p + kSpeed, info.speed);
    writeInt16(p + kPanning, info.panning);
    p[kStereo] = info.stereo ? 1 : 0;
    p[kFading] = info.fading ? 1 : 0;
    return out;
}
