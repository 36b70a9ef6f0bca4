// The bytes page 9 sends, for the end-to-end tests to look for on the
// module's line, and helpers around the CL-Amp stand-in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "settings/SettingsFile.h"
#include "tests/support/testkit.h"

namespace titlewire {

using testkit::Bytes;

inline Bytes b(std::initializer_list<uint8_t> list) {
    return Bytes(list);
}

inline const Bytes kMarqueeOff = b({0x16, 0xFF, 0x01, 0x10});

// Cursor home and the four label lines of the page.
inline Bytes labels() {
    return testkit::concat(
        {b({0x01}), testkit::bytes("     ::title::      "), testkit::bytes("   time:            "),
         testkit::bytes("bitrate:            "), testkit::bytes(" status:            ")});
}

// drawString's three writes in a row.
inline Bytes drawn(int row, int column, const std::string& text) {
    return testkit::concat(
        {b({0x11, uint8_t(column), uint8_t(row)}), testkit::bytes(text), b({0x01})});
}

// A title of up to 20 bytes, centred on row 0.
inline Bytes centredTitle(const std::string& title) {
    size_t pad = (20 - title.size()) / 2;
    std::string row = std::string(pad, ' ') + title;
    row.resize(20, ' ');
    return testkit::concat({kMarqueeOff, drawn(0, 0, row)});
}

// A title longer than 20 bytes in the scrolling form: bytes 0 to 18 in
// columns 1 to 19, bytes 19 to 38 to the marquee, blanks for the rest.
inline Bytes scrollingTitle(const std::string& title) {
    std::string text = title.substr(0, 40);
    text.resize(40, ' ');
    Bytes block;
    for (int i = 0; i < 20; ++i) {
        block.insert(block.end(), {0x15, uint8_t(i), uint8_t(text[size_t(19 + i)])});
    }
    block.insert(block.end(), {0x16, 0x00, 0x01, 0x14});
    return testkit::concat({kMarqueeOff, drawn(0, 0, " "), drawn(0, 1, text.substr(0, 19)), block});
}

inline Bytes timeFigure(const std::string& cells) {
    return drawn(1, 9, cells);
}
inline Bytes rateFigure(const std::string& cells) {
    return drawn(2, 9, cells);
}
inline Bytes stateFigure(const std::string& cells) {
    return drawn(3, 9, cells);
}

inline bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A settings file with only page 9 in the cycle, at the given interval.
inline void writeTitleOnlySettings(const std::filesystem::path& file, int interval) {
    tezu::settings::Values values;
    values.toggletime = interval;
    values.pages[8] = true;
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(file, std::string(image.begin(), image.end()));
}

inline std::string standInPath() {
    return (testkit::binDir().parent_path() / "tests" / "tezu-clamp-standin").string();
}

// Replaces the stand-in's script in one step, so it never reads half of it.
inline void writeScript(const std::filesystem::path& file, const std::string& content) {
    auto temp = file;
    temp += ".new";
    testkit::writeFile(temp, content);
    std::filesystem::rename(temp, file);
}

// Every "m:ss/m:ss  " time figure in the bytes, as the current seconds.
inline std::vector<int> currentSeconds(const Bytes& wire) {
    std::vector<int> out;
    Bytes head = b({0x11, 0x09, 0x01});
    for (auto it = wire.begin();
         (it = std::search(it, wire.end(), head.begin(), head.end())) != wire.end(); ++it) {
        if (wire.end() - it < 3 + 11) {
            break;
        }
        std::string cells(it + 3, it + 3 + 11);
        if (cells[1] == ':' && cells[4] == '/' && cells[6] == ':') {
            out.push_back((cells[5] - '0') * 60 + (cells[7] - '0') * 10 + (cells[8] - '0'));
        }
    }
    return out;
}

}  // namespace titlewire
