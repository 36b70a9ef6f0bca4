// LCDd (Debian's lcdproc) as a peer of tezu-lcd in end-to-end tests: its
// CFontz driver on a tezu-lcd pty, listening on a free loopback port, with a
// configuration written for the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lcdd {

inline const std::filesystem::path PROGRAM = "/usr/sbin/LCDd";

// The folder of LCDd's drivers when LCDd and its CFontz driver are installed.
inline std::optional<std::filesystem::path> driverPath() {
    if (!std::filesystem::exists(PROGRAM)) {
        return std::nullopt;
    }
    std::error_code ec;
    for (const auto& lib : std::filesystem::directory_iterator("/usr/lib", ec)) {
        if (std::filesystem::exists(lib.path() / "lcdproc" / "CFontz.so")) {
            return lib.path() / "lcdproc";
        }
    }
    return std::nullopt;
}

// 127.0.0.1:`port`; port 0 lets bind() pick a free one.
inline sockaddr_in loopback(int port = 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// A port nobody listens on right now.
inline int freePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback();
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

// Whether something takes connections on 127.0.0.1:`port`.
inline bool listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopback(port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

// LCDd.conf for a 20 x 4 CFontz module on `device`, in the foreground, as
// this user, on 127.0.0.1:`port`. `server` holds further [server] lines.
// The old firmware's character set is ASCII, as the virtual module's is; the
// new one moves braces and backslashes to the CrystalFontz ROM's own codes.
inline std::string config(const std::filesystem::path& drivers, const std::filesystem::path& device,
                          int port, const std::string& server, bool newFirmware) {
    const passwd* me = getpwuid(getuid());
    return "[server]\nDriverPath=" + drivers.string() +
           "/\nDriver=CFontz\nBind=127.0.0.1\nPort=" + std::to_string(port) +
           "\nReportToSyslog=no\nUser=" + std::string(me ? me->pw_name : "root") +
           "\nForeground=yes\n" + server + "\n[CFontz]\nDevice=" + device.string() +
           "\nSize=20x4\nSpeed=9600\nNewFirmware=" + (newFirmware ? "yes" : "no") +
           "\nContrast=560\nBrightness=1000\nOffBrightness=0\nReboot=no\n";
}

// Row `index` of a module's screen file, without its line feed.
inline std::string row(const std::string& screen, int index) {
    size_t start = 0;
    for (int i = 0; i < index && start != std::string::npos; ++i) {
        start = screen.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos) {
        return {};
    }
    return screen.substr(start, screen.find('\n', start) - start);
}

// The cells of a screen file, one UTF-8 character each, its rows run together.
inline std::vector<std::string> cells(const std::string& screen) {
    std::vector<std::string> out;
    for (size_t i = 0; i < screen.size();) {
        if (screen[i] == '\n') {
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < screen.size() &&
               (static_cast<unsigned char>(screen[i + n]) & 0xC0) == 0x80) {
            ++n;
        }
        out.push_back(screen.substr(i, n));
        i += n;
    }
    return out;
}

// Lit pixel columns of a bar cell as the driving module's text form draws the
// module's bar command, 6 columns a cell; -1 for a cell that is no bar.
inline int barColumns(const std::string& cell) {
    static const std::map<std::string, int> table = {{" ", 0}, {"▏", 1}, {"▍", 2}, {"▌", 3},
                                                     {"▋", 4}, {"▉", 5}, {"█", 6}};
    auto it = table.find(cell);
    return it == table.end() ? -1 : it->second;
}

// The pixels LCDd 0.5 draws of an hbar `length` pixels long from column `x`
// (from 1) of a row `width` cells wide: the server makes the length
// thousandths of the rest of the row, and the driver's bar (lib_hbar_static)
// makes them pixels again, each rounded down, so some lengths lose a pixel
// (2 to 6, 11 and 12 from column 7 of 20).
inline int drawnBarPixels(int length, int x, int width, int cellWidth) {
    const int cells = width - x + 1;
    const long promille =
        length / cellWidth >= cells ? 1000 : 1000L * length / (long(cellWidth) * cells);
    return int((2L * cells * cellWidth + 1) * promille / 2000);
}

// What a virtual module behind LCDd's CFontz driver shows for the screen a
// mirror of `screen` sent: the text as it is, and each bar drawn as LCDd
// draws its length. The driver's cells are 6 pixels wide; its bar pieces
// are custom characters of which the module shows the right 5 columns, so a
// piece of k pixels shows k - 1 of them, and a full cell all 5.
inline std::vector<std::string> serverCells(const std::string& screen, int width = 20) {
    constexpr int kCellWidth = 6;
    static const char* const kPiece[kCellWidth] = {" ", " ", "▏", "▍", "▌", "▊"};
    std::vector<std::string> out = cells(screen);
    for (size_t start = 0; start < out.size(); start += size_t(width)) {
        for (size_t c = start; c < start + size_t(width) && c < out.size(); ++c) {
            if (barColumns(out[c]) <= 0) {
                continue;
            }
            // A bar lights whole cells from its first column, then one part.
            size_t end = c;
            int length = 0;
            for (int lit; end < start + size_t(width) && (lit = barColumns(out[end])) > 0;) {
                length += lit;
                ++end;
                if (lit < kCellWidth) {
                    break;
                }
            }
            int drawn = drawnBarPixels(length, int(c - start) + 1, width, kCellWidth);
            for (size_t i = c; i < end; ++i, drawn -= kCellWidth) {
                out[i] = drawn >= kCellWidth ? "█" : kPiece[drawn > 0 ? drawn : 0];
            }
            c = end - 1;
        }
    }
    return out;
}

}  // namespace lcdd
