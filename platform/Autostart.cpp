#include "platform/Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/File.h"

namespace tezu::kit {

namespace {

// The characters that make the format want an argument in double quotes.
constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";

// A value as the file writes it: every backslash twice. (The other escapes
// are for control characters, which no value here holds.)
std::string escapedValue(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        escaped += c;
        if (c == '\\') {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string autostartDirectory() {
    return settingsDirectory() + "/autostart";
}

std::string desktopExecValue(const std::vector<std::string>& argv) {
    std::string value;
    for (const std::string& arg : argv) {
        for (unsigned char c : arg) {
            if (c < 0x20 || c == 0x7f) {
                return {};
            }
        }
        bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
        std::string word;
        for (char c : arg) {
            // Inside quotes these four take a backslash.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                word += '\\';
            }
            // A lone percent sign would start a field code.
            if (c == '%') {
                word += '%';
            }
            word += c;
        }
        if (quote) {
            word = "\"" + word + "\"";
        }
        // The file's own escape on top.
        if (!value.empty()) {
            value += ' ';
        }
        value += escapedValue(word);
    }
    return value;
}

std::string autostartEntryText(const std::string& name, const std::string& comment,
                               const std::string& execValue, const std::string& program) {
    // A path with a control character has no Exec value, and so no entry.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Comment=" +
           comment +
           "\n"
           "TryExec=" +
           escapedValue(program) +
           "\n"
           "Exec=" +
           execValue +
           "\n"
           "Icon=tezu\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

status_t addAutostartEntry(const std::string& file, const std::string& text, bool* written) {
    *written = false;
    std::string dir = autostartDirectory();
    std::string path = dir + "/" + file;
    struct stat st {};
    // lstat does not follow links, so even a dangling symlink counts as an existing entry.
    if (lstat(path.c_str(), &st) == 0) {
        return B_OK;  // the user's own, or ours from before: kept as it is
    }
    if (status_t s = makePrivateFolders(dir); s != B_OK) {
        return s;
    }
    // The temporary file sits in the same folder because rename cannot cross file systems; a
    // leftover from an interrupted run is truncated and reused.
    std::string temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return B_FROM_ERRNO(errno);
    }
    ssize_t n = write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as EIO.
    int err = n == ssize_t(text.size()) ? 0 : n < 0 ? errno : EIO;
    // close can report a delayed write error; an earlier error takes precedence.
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        unlink(temp.c_str());
        return B_FROM_ERRNO(err);
    }
    *written = true;
    return B_OK;
}

status_t removeAutostartEntry(const std::string& file) {
    std::string path = autostartDirectory() + "/" + file;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return B_FROM_ERRNO(errno);
    }
    return B_OK;
}

}  // namespace tezu::kit
