// A minimal PNG writer for the module's picture: 8-bit RGB, no interlace,
// one IDAT chunk compressed with zlib.
#pragma once

#include <cstdint>
#include <vector>

namespace emulator {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
};

// The PNG file's bytes; empty when the image is malformed or zlib fails.
std::vector<uint8_t> encodePng(const Image& image);

}  // namespace emulator
