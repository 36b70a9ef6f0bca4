// A minimal PNG writer for the module's picture (8-bit RGB) and for icons
// (8-bit RGBA): no interlace, one IDAT chunk compressed with zlib.
#pragma once

#include <cstdint>
#include <vector>

namespace emulator {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 3;          // 3: RGB, 4: RGB and alpha
    std::vector<uint8_t> rgb;  // width * height * channels bytes, rows top to bottom
};

// The PNG file's bytes; empty when the image is malformed or zlib fails.
std::vector<uint8_t> encodePng(const Image& image);

}  // namespace emulator
