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

// The low two bits are one choice, not separate flags; whatever is neither write-only nor
// read-write opens for reading.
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
    // O_EXCL has a defined meaning only together with O_CREAT, so this mode belongs with
    // B_CREATE_FILE.
    if (mode & B_FAIL_IF_EXISTS) {
        flags |= O_EXCL;
    }
    // With O_APPEND each Write goes to the end of the file, wherever Seek left the position.
    if (mode & B_OPEN_AT_END) {
        flags |= O_APPEND;
    }
    return flags;
}

}  // namespace

namespace tezu::kit {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The other object gives up its descriptor before this one takes it, so the two never both
        // close it.
        reset(other.release());
    }
    return *this;
}

// From here on the caller has to close the descriptor.
int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes what is held before taking `fd`, which therefore must not be the descriptor already held.
void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

const char* fileKind(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Checks twice, by path before opening and by descriptor after it, because the path can come to
// name something else in between. On success the caller gets the descriptor and the fstat data in
// `info`; on failure a status, a text and no descriptor.
RegularFile openRegularFile(const std::string& path, int flags, mode_t mode) {
    RegularFile file;
    // The error number comes in as an argument because closing the descriptor may change errno.
    // Both helpers move `file` out, so they are used only in a return statement.
    auto fail = [&file](int err) {
        file.fd.reset();
        file.status = B_FROM_ERRNO(err);
        file.error = std::strerror(err);
        return std::move(file);
    };
    auto notRegular = [&file](mode_t type) {
        file.fd.reset();
        file.status = B_BAD_TYPE;
        file.error = std::string("it is ") + fileKind(type) + ", not a regular file";
        return std::move(file);
    };
    if (path.empty()) {
        return fail(ENOENT);
    }
    // A look first (stat follows links and never blocks): whatever is not a
    // regular file is never opened.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0) {
        if (!S_ISREG(before.st_mode)) {
            return notRegular(before.st_mode);
        }
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        // One failure is let through: a file that does not exist when the flags hold O_CREAT.
        // Without that flag a missing file ends here with ENOENT.
        return fail(errno);
    }
    // Should a named pipe have taken the file's place since the look, O_NONBLOCK keeps open from
    // waiting for its other end. O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        return fail(errno);
    }
    file.fd.reset(fd);
    if (::fstat(fd, &file.info) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(file.info.st_mode)) {
        return notRegular(file.info.st_mode);
    }
    // Reads and writes of a regular file never wait on O_NONBLOCK anyway;
    // clearing it keeps the descriptor an ordinary one.
    int status = ::fcntl(fd, F_GETFL);
    // If the flags cannot be read the descriptor is still handed out, just with O_NONBLOCK left
    // on.
    if (status >= 0) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    file.status = B_OK;
    return file;
}

status_t readRegularFile(const std::string& path, std::string* content, std::string* error,
                         off_t maxBytes) {
    RegularFile file = openRegularFile(path, O_RDONLY);
    if (file.status != B_OK) {
        *error = file.error;
        return file.status;
    }
    // Cleared only once the file is open, so a failed open leaves the caller's content alone. A
    // read error later leaves the part read so far.
    content->clear();
    // Up to the size it had when it was opened: a file that grows meanwhile
    // does not keep the reader going.
    size_t left = size_t(std::clamp<off_t>(file.info.st_size, 0, std::max<off_t>(maxBytes, 0)));
    char chunk[65536];
    // A file larger than maxBytes is cut and still gives B_OK. With 100000 bytes allowed, full
    // reads bring 65536 and then 34464.
    while (left > 0) {
        ssize_t n = ::read(file.fd.get(), chunk, std::min(left, sizeof chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = std::strerror(errno);
            return B_FROM_ERRNO(errno);
        }
        // The file became shorter after it was opened; what was there is returned as a success.
        if (n == 0) {
            break;
        }
        content->append(chunk, size_t(n));
        left -= size_t(n);
    }
    return B_OK;
}

std::string displayPath(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        return path;
    }
    std::string prefix = home;
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    // The slash after the prefix must match too: with HOME=/home/user, /home/user/notes becomes
    // ~/notes, while /home/username/notes stays. The home folder itself also stays as it is,
    // unlike in homeRelative.
    if (prefix.size() > 1 && path.size() > prefix.size() &&
        path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
        return "~" + path.substr(prefix.size());
    }
    return path;
}

}  // namespace tezu::kit

// Looks at the folder once and keeps only its path, not a descriptor, so a later use can still
// find it gone.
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
        // A folder that failed to initialise passes on its own error; a null folder or an empty
        // leaf is a bad value.
        status_ = dir && dir->InitCheck() != B_OK ? dir->InitCheck() : B_BAD_VALUE;
        return;
    }
    std::string path = dir->Path();
    // Avoids a doubled slash when the folder is the root or was given with a trailing one.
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
    // The old file is closed first, so a failed SetTo leaves the object without any file.
    Unset();
    if (!path || !*path) {
        status_ = B_BAD_VALUE;
        return status_;
    }
    tezu::kit::RegularFile file = tezu::kit::openRegularFile(path, openFlags(openMode));
    status_ = file.status;
    error_ = file.error;
    // Ownership passes to the plain fd_, which Unset closes. After a failure this is -1.
    fd_ = file.fd.release();
    return status_;
}

// May be called repeatedly: fd_ is -1 after the first close, which also keeps the destructor from
// closing it again.
void BFile::Unset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    status_ = B_NO_INIT;
    error_.clear();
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

// One successful read is enough, so fewer bytes than asked for can come back; 0 means the end of
// the file. Only an interrupted call is repeated.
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

// Goes on until everything is written. If 6 of 10 bytes went out before an error, the result is 6
// and the error itself is not reported, so callers must compare the result with `size`.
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

// Unlike Read, it does not move the file position and keeps reading until the buffer is full or
// the file ends. After 40 bytes from position 100, the next pread starts at 140.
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

// Leaves the file position alone, and like Write returns a short count when an error follows some
// progress.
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
    // Any mode other than the two named counts from the start of the file.
    int whence = mode == SEEK_FROM_CURRENT ? SEEK_CUR : mode == SEEK_FROM_END ? SEEK_END : SEEK_SET;
    off_t result = ::lseek(fd_, position, whence);
    return result < 0 ? B_FROM_ERRNO(errno) : result;
}

off_t BFile::Position() const {
    if (fd_ < 0) {
        return B_NO_INIT;
    }
    // Moving by 0 from the current place reports the offset without changing it.
    off_t result = ::lseek(fd_, 0, SEEK_CUR);
    return result < 0 ? B_FROM_ERRNO(errno) : result;
}

LineReader::LineReader(const char* path, off_t maxBytes) {
    // A null path becomes an empty one, which openRegularFile refuses with ENOENT.
    tezu::kit::RegularFile file = tezu::kit::openRegularFile(path ? path : "", O_RDONLY);
    status_ = file.status;
    error_ = file.error;
    fd_ = std::move(file.fd);
    // The size at opening, capped by maxBytes, is the whole budget of the stream; a negative
    // maxBytes counts as 0.
    remaining_ = fd_ ? std::clamp<off_t>(file.info.st_size, 0, std::max<off_t>(maxBytes, 0)) : 0;
    // Without a descriptor the first getline already returns false.
    ended_ = !fd_;
}

// Overwrites chunk_, so it may be called only when every byte of it is used up, as getline checks.
bool LineReader::fill() {
    if (ended_) {
        return false;
    }
    while (remaining_ > 0) {
        size_t want = static_cast<size_t>(std::min<off_t>(remaining_, off_t(sizeof chunk_)));
        ssize_t n = ::read(fd_.get(), chunk_, want);
        if (n > 0) {
            chunkStart_ = 0;
            chunkEnd_ = static_cast<size_t>(n);
            remaining_ -= n;
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    // The bound, the end of the file or a failed read: either way the
    // stream is done, so a caller looping on getline always stops.
    ended_ = true;
    return false;
}

// Copies one line without its line feed, across as many chunks as it takes. With a bufferSize of
// 5, the line "abcdefg" is stored as "abcd" with length 4, and the next call starts at the
// following line.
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
        // Searching by length lets NUL bytes within a line pass through as ordinary bytes.
        const void* feed = std::memchr(start, '\n', available);
        size_t lineBytes =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) : available;
        size_t take = std::min(lineBytes, capacity - stored);
        if (take > 0) {
            std::memcpy(buffer + stored, start, take);
            stored += take;
        }
        // Set even for an empty line, which tells it apart from the end of the file. A last line
        // without a line feed is returned as well, with lastLineEnded_ false.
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
    lastLineEnded_ = endOfLine;
    // With a size of 0 the buffer is not touched, yet the line is still consumed.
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
    // An empty variable name skips the lookup, which is how homeRelative asks for the plain home
    // folder.
    const char* xdg = *variable ? std::getenv(variable) : nullptr;
    if (xdg && xdg[0] == '/') {
        dir = xdg;
    } else {
        std::string home;
        const char* env = std::getenv("HOME");
        // The password entry is asked only when HOME is unset or empty.
        if (env && *env) {
            home = env;
        } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
            home = pw->pw_dir;
        }
        while (home.size() > 1 && home.back() == '/') {
            home.pop_back();
        }
        // A home of "/" is dropped before joining, giving "/.config" and not "//.config". With an
        // empty fallback the result is then empty.
        dir = (home == "/" ? "" : home) + fallback;
    }
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

}  // namespace

std::string settingsDirectory() { return xdgDirectory("XDG_CONFIG_HOME", "/.config"); }

// Creates each level from the top: for /a/b/c it makes /a, /a/b and /a/b/c. The search starts at 1
// to skip the root slash. Levels that already exist keep their permissions; only new ones get
// 0700, and those made before a failure stay.
status_t makePrivateFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return B_FROM_ERRNO(errno);
        }
        if (slash == std::string::npos) {
            return B_OK;
        }
    }
}

// Shortens a path under the home folder, and the home folder itself to "~". Unlike displayPath it
// falls back to the password entry when HOME is not set.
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
    // The root folder is left out of the join so that the path does not start with two slashes.
    return (dir == "/" ? "" : dir) + "/" + kSettingsLeaf;
}

}  // namespace tezu::kit
