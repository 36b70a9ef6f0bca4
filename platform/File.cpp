// BDirectory, BFile and LineReader on POSIX descriptors, and the user's
// settings folder after the XDG base directory rules.
#include "platform/File.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int openFlags(uint32 mode) {
    int flags = O_CLOEXEC;
    switch (mode & 0x3) {
        case B_WRITE_ONLY:
            flags |= O_WRONLY;
            break;
        case B_READ_WRITE:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    if (mode & B_CREATE_FILE) {
        flags |= O_CREAT;
    }
    // Only an explicit request erases: settings files keep whatever follows
    // the part the program writes.
    if (mode & B_ERASE_FILE) {
        flags |= O_TRUNC;
    }
    if (mode & B_FAIL_IF_EXISTS) {
        flags |= O_EXCL;
    }
    if (mode & B_OPEN_AT_END) {
        flags |= O_APPEND;
    }
    return flags;
}

}  // namespace

BDirectory::BDirectory(const char* path) {
    if (!path || !*path) {
        status_ = B_BAD_VALUE;
        return;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        status_ = B_FROM_ERRNO(errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        status_ = B_FROM_ERRNO(ENOTDIR);
        return;
    }
    path_ = path;
    status_ = B_OK;
}

BFile::BFile(const char* path, uint32 openMode) {
    SetTo(path, openMode);
}

BFile::BFile(const BDirectory* dir, const char* leaf, uint32 openMode) {
    if (!dir || dir->InitCheck() != B_OK || !leaf || !*leaf) {
        status_ = dir && dir->InitCheck() != B_OK ? dir->InitCheck() : B_BAD_VALUE;
        return;
    }
    std::string path = dir->Path();
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += leaf;
    SetTo(path.c_str(), openMode);
}

BFile::~BFile() {
    Unset();
}

status_t BFile::SetTo(const char* path, uint32 openMode) {
    Unset();
    if (!path || !*path) {
        status_ = B_BAD_VALUE;
        return status_;
    }
    int fd = ::open(path, openFlags(openMode), 0666);
    if (fd < 0) {
        status_ = B_FROM_ERRNO(errno);
        return status_;
    }
    fd_ = fd;
    status_ = B_OK;
    return status_;
}

void BFile::Unset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    status_ = B_NO_INIT;
}

status_t BFile::GetSize(off_t* size) const {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    if (!size) {
        return B_BAD_VALUE;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        return B_FROM_ERRNO(errno);
    }
    *size = st.st_size;
    return B_OK;
}

ssize_t BFile::Read(void* buffer, size_t size) {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    while (true) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            return B_FROM_ERRNO(errno);
        }
    }
}

ssize_t BFile::Write(const void* buffer, size_t size) {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : B_FROM_ERRNO(errno);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) const {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    if (position < 0) {
        return B_BAD_VALUE;
    }
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd_, bytes + done, size - done, position + off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return done > 0 ? static_cast<ssize_t>(done) : B_FROM_ERRNO(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size) {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    if (position < 0) {
        return B_BAD_VALUE;
    }
    auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd_, bytes + done, size - done, position + off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : B_FROM_ERRNO(errno);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

off_t BFile::Seek(off_t position, uint32 mode) {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    int whence = mode == SEEK_FROM_CURRENT ? SEEK_CUR : mode == SEEK_FROM_END ? SEEK_END : SEEK_SET;
    off_t result = ::lseek(fd_, position, whence);
    return result < 0 ? B_FROM_ERRNO(errno) : result;
}

off_t BFile::Position() const {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    off_t result = ::lseek(fd_, 0, SEEK_CUR);
    return result < 0 ? B_FROM_ERRNO(errno) : result;
}

LineReader::LineReader(const char* path) {
    if (path) {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    }
    ended_ = fd_ < 0;
}

LineReader::~LineReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool LineReader::fill() {
    if (ended_) {
        return false;
    }
    while (true) {
        ssize_t n = ::read(fd_, chunk_, sizeof chunk_);
        if (n > 0) {
            chunkStart_ = 0;
            chunkEnd_ = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a failed read: either way the stream is done, so a
        // caller looping on getline always stops.
        ended_ = true;
        return false;
    }
}

bool LineReader::getline(char* buffer, size_t bufferSize, size_t* length) {
    // Room for the line's bytes; one byte is kept for the terminator.
    size_t capacity = bufferSize > 0 ? bufferSize - 1 : 0;
    size_t stored = 0;
    bool sawAny = false;
    bool endOfLine = false;
    while (!endOfLine) {
        if (chunkStart_ == chunkEnd_ && !fill()) {
            break;
        }
        const char* start = chunk_ + chunkStart_;
        size_t available = chunkEnd_ - chunkStart_;
        const void* feed = std::memchr(start, '\n', available);
        size_t lineBytes =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) : available;
        size_t take = std::min(lineBytes, capacity - stored);
        if (take > 0) {
            std::memcpy(buffer + stored, start, take);
            stored += take;
        }
        sawAny = true;
        // Bytes past the capacity are skipped; the line feed is consumed.
        chunkStart_ += lineBytes;
        if (feed) {
            chunkStart_ += 1;
            endOfLine = true;
        }
    }
    if (!sawAny) {
        return false;
    }
    if (bufferSize > 0) {
        buffer[stored] = '\0';
    }
    if (length) {
        *length = stored;
    }
    return true;
}

namespace tezu::kit {

namespace {

// An XDG base folder: the variable when it holds an absolute path (unset,
// empty or relative counts as not set), else $HOME (or the password
// entry's home) joined with `fallback`; without a trailing slash.
std::string xdgDirectory(const char* variable, const char* fallback) {
    std::string dir;
    const char* xdg = *variable ? std::getenv(variable) : nullptr;
    if (xdg && xdg[0] == '/') {
        dir = xdg;
    } else {
        std::string home;
        const char* env = std::getenv("HOME");
        if (env && *env) {
            home = env;
        } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
            home = pw->pw_dir;
        }
        while (home.size() > 1 && home.back() == '/') {
            home.pop_back();
        }
        dir = (home == "/" ? "" : home) + fallback;
    }
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

}  // namespace

std::string settingsDirectory() { return xdgDirectory("XDG_CONFIG_HOME", "/.config"); }

std::string homeRelative(const std::string& path) {
    std::string home = xdgDirectory("", "");
    if (home.empty() || home == "/" || path.compare(0, home.size(), home) != 0 ||
        (path.size() > home.size() && path[home.size()] != '/')) {
        return path;
    }
    return "~" + path.substr(home.size());
}

std::string stateDirectory() { return xdgDirectory("XDG_STATE_HOME", "/.local/state"); }

std::string settingsFilePath() {
    std::string dir = settingsDirectory();
    return (dir == "/" ? "" : dir) + "/" + kSettingsLeaf;
}

}  // namespace tezu::kit
