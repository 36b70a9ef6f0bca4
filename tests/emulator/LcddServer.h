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
#include <optional>
#include <string>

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

}  // namespace lcdd
