/*
 * Writes the bytes to a uniquely named temporary file, then renames it over the target; a failed
 * write, close or rename removes the temporary file and leaves the target as it was.
 */
#include "emulator/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {

std::string writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
    // Same directory, hence normally the same filesystem, which rename needs.
    std::string temp = path.string() + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return "cannot create " + temp + ": " + std::strerror(errno);
    }
    // mkstemp makes the file private; a screen file is for anyone to read.
    fchmod(fd, 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, so the loop cannot spin without progress.
        if (n <= 0) {
            // Built before close and unlink, which may change errno.
            std::string error = "cannot write " + temp + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return error;
        }
        done += static_cast<size_t>(n);
    }
    // Some filesystems report a write error only here.
    if (close(fd) != 0) {
        std::string error = "cannot write " + temp + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return error;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        std::string error =
            "cannot rename " + temp + " to " + path.string() + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return error;
    }
    return {};
}

}  // namespace emulator
