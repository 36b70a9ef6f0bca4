// Reads back the PNG files tezu-lcd writes (8-bit RGB, filter 0), checking
// every chunk's CRC, so tests can look at the pixels.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Png.h"

namespace pngreader {

// Turns the bytes of a PNG file into an emulator::Image in one walk over its chunks, then inflates
// the joined IDAT data and drops the filter byte in front of each row. Integers in the file are
// big-endian, which big32 decodes. The first failed check ends the read with nullopt and its
// reason in `error`; on success `error` is left as it was.
inline uint32_t big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The image, or nullopt with `error` saying what is wrong with the file.
inline std::optional<emulator::Image> readPng(const std::vector<uint8_t>& file,
                                              std::string& error) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) {
        error = "no PNG signature";
        return std::nullopt;
    }
    emulator::Image image;
    std::vector<uint8_t> packed;
    bool ended = false;
    size_t at = 8;
    // 12 bytes are the length, type and CRC fields, so this is the smallest possible chunk.
    while (at + 12 <= file.size()) {
        const uint32_t length = big32(&file[at]);
        if (at + 12 + length > file.size()) {
            error = "chunk runs past the end";
            return std::nullopt;
        }
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        uLong crc = crc32(0L, Z_NULL, 0);
        // The CRC covers the type and the data but not the length field, hence the start at `at +
        // 4`.
        crc = crc32(crc, &file[at + 4], length + 4);
        if (crc != big32(data + length)) {
            error = "bad CRC in " + type;
            return std::nullopt;
        }
        if (type == "IHDR") {
            if (length != 13 || data[8] != 8 || data[9] != 2 || data[12] != 0) {
                error = "not 8-bit RGB without interlace";
                return std::nullopt;
            }
            image.width = static_cast<int>(big32(data));
            image.height = static_cast<int>(big32(data + 4));
        } else if (type == "IDAT") {
            // IDAT chunks are pieces of one zlib stream, so they must be joined in file order
            // before inflating.
            packed.insert(packed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || image.width <= 0 || image.height <= 0) {
        error = "missing IHDR or IEND";
        return std::nullopt;
    }
    // One filter byte precedes the RGB bytes: a width of 507 gives 1522.
    const size_t stride = static_cast<size_t>(image.width) * 3 + 1;
    std::vector<uint8_t> raw(stride * image.height);
    uLongf rawSize = raw.size();
    // uncompress sets rawSize to the bytes written, so a stream that is too short fails the second
    // test.
    if (uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK ||
        rawSize != raw.size()) {
        error = "IDAT does not inflate to the image size";
        return std::nullopt;
    }
    for (int y = 0; y < image.height; ++y) {
        if (raw[y * stride] != 0) {
            error = "unexpected filter type";
            return std::nullopt;
        }
        image.rgb.insert(image.rgb.end(), raw.begin() + y * stride + 1,
                         raw.begin() + (y + 1) * stride);
    }
    return image;
}

}  // namespace pngreader
