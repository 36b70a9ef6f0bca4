// A build tool: writes Tezu's two icons into an icon theme folder, drawn
// from the table the replicant itself draws (replicant/Icon.cpp) in the
// system colour map (platform/Palette.cpp), so the installed icons never
// drift from the one in the tray.
//
//   tezu-icon-export FOLDER
//
// makes FOLDER/<N>x<N>/apps/{tezu,tezu-off}.png for N = 16, 22, 24, 32, 48
// and 64, and FOLDER/scalable/apps/{tezu,tezu-off}.svg. "tezu" is image 1
// (the module on), "tezu-off" image 0, scaled as the tray's pictures are
// (platform/IconScale.h): sizes that are whole multiples of 16 make every
// pixel a square; 22 and 24 put the 16 x 16 image in the middle of a
// transparent canvas, since a pixel picture scaled by 1.5 loses its lines.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "emulator/Png.h"
#include "platform/IconScale.h"
#include "platform/Palette.h"
#include "replicant/Icon.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 16;
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

struct Named {
    const char* name;
    int image;
};
constexpr Named kIcons[] = {{"tezu", 1}, {"tezu-off", 0}};

uint8 pixelAt(int image, int x, int y) {
    return dispIcon[size_t(kSide * kSide * image + kSide * y + x)];
}

emulator::Image drawPng(int image, int size) {
    emulator::Image out;
    out.width = out.height = size;
    out.channels = 4;
    out.rgb.reserve(size_t(size * size * 4));
    std::span<const uint8> canvas(&dispIcon[size_t(kSide * kSide * image)], kSide * kSide);
    for (uint8 index : tezu::kit::scaledIcon(canvas, kSide, kSide, size, size)) {
        rgb_color c = tezu::kit::colorForIndex(index);
        out.rgb.insert(out.rgb.end(), {c.red, c.green, c.blue, c.alpha});
    }
    return out;
}

// One square per pixel, runs of one colour in a row joined into one rectangle.
std::string drawSvg(int image) {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 "
        "16\" "
        "shape-rendering=\"crispEdges\">\n";
    char rect[128];
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide;) {
            uint8 index = pixelAt(image, x, y);
            int run = 1;
            while (x + run < kSide && pixelAt(image, x + run, y) == index) {
                ++run;
            }
            rgb_color c = tezu::kit::colorForIndex(index);
            if (c.alpha != 0) {
                std::snprintf(rect, sizeof rect,
                              "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" "
                              "fill=\"#%02x%02x%02x\"/>\n",
                              x, y, run, c.red, c.green, c.blue);
                svg += rect;
            }
            x += run;
        }
    }
    return svg + "</svg>\n";
}

bool writeFile(const fs::path& path, const void* data, size_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) {
        std::fprintf(stderr, "tezu-icon-export: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // An option is never a folder: "--help" once wrote the icons into a folder of that name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: tezu-icon-export FOLDER\n");
        return 2;
    }
    fs::path root = argv[1];
    for (const Named& icon : kIcons) {
        for (int size : kSizes) {
            std::vector<uint8_t> png = emulator::encodePng(drawPng(icon.image, size));
            std::string folder = std::to_string(size) + "x" + std::to_string(size);
            if (png.empty() ||
                !writeFile(root / folder / "apps" / (std::string(icon.name) + ".png"), png.data(),
                           png.size())) {
                return 1;
            }
        }
        std::string svg = drawSvg(icon.image);
        if (!writeFile(root / "scalable" / "apps" / (std::string(icon.name) + ".svg"), svg.data(),
                       svg.size())) {
            return 1;
        }
    }
    return 0;
}
