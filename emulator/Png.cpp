/*
 * Builds a PNG in memory: the image is checked, its rows are laid out as one stream of filter
 * bytes and pixels, that stream is deflated in a single call, and the result is wrapped in chunks.
 * Each chunk is appended to the same output vector, so the order of the calls is the order in the
 * file, header first and end marker last. No state is kept between calls.
 */
#include "emulator/Png.h"

#include <zlib.h>

#include <string_view>

namespace emulator {

namespace {

// Most significant byte first, as PNG stores its integers: 300 (0x12C) becomes 00 00 01 2C.
void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A chunk: length, type, data, and the CRC over type and data.
void putChunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
    putBig32(out, static_cast<uint32_t>(data.size()));
    // An offset, not a pointer, because the inserts below may reallocate the vector. Starting here
    // keeps the length out of the CRC.
    const size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    putBig32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> encodePng(const Image& image) {
    // The row copies below rely on this exact size and check nothing further.
    if (image.width <= 0 || image.height <= 0 || (image.channels != 3 && image.channels != 4) ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * image.channels) {
        return {};
    }
    // Each scanline starts with filter type 0 (none); the picture is flat
    // colour, which deflate packs well without filtering.
    const size_t stride = static_cast<size_t>(image.width) * image.channels;
    std::vector<uint8_t> raw;
    // One extra byte a row for the filter type: a 2 x 2 RGB image has a stride of 6 and takes 14
    // bytes.
    raw.reserve((stride + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        const uint8_t* row = image.rgb.data() + y * stride;
        raw.insert(raw.end(), row, row + stride);
    }
    // The worst-case size, so the output fits even when the data does not shrink; compress2 then
    // overwrites it with the length really written.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        return {};
    }
    packed.resize(packedSize);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, static_cast<uint32_t>(image.width));
    putBig32(header, static_cast<uint32_t>(image.height));
    // 8 bits, RGB (2) or RGBA (6), deflate, no filter, no interlace
    const uint8_t colorType = image.channels == 4 ? 6 : 2;
    header.insert(header.end(), {8, colorType, 0, 0, 0});
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace emulator
