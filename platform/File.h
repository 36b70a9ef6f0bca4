// Files: BDirectory and BFile (positioned reads and writes, never
// truncated unless asked), a line-reading input stream, and the user's
// settings folder.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/SupportDefs.h"

namespace tezu::kit {

// A descriptor closed at the end of its scope.
class TEZU_EXPORT FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// How much of a file the readers below take at most: the files they are
// for (settings, the tray's item list) are a few kilobytes.
constexpr off_t kReadLimit = off_t(4) << 20;

// A regular file opened by openRegularFile.
struct RegularFile {
    FileDescriptor fd;
    struct stat info {};          // fstat of the open descriptor
    status_t status = B_NO_INIT;  // B_OK, B_FROM_ERRNO(errno), or B_BAD_TYPE
    std::string error;            // why not, for a message: "Permission denied",
                                  // "it is a named pipe, not a regular file"
};

// Opens `path` with the open(2) `flags` (O_RDONLY or O_RDWR, O_CREAT, ...)
// only when it is a regular file, or with O_CREAT when nothing is there.
// Anything else (a named pipe, a device, a socket, a folder) is refused on
// its stat, before an open could wait for a writer, spin on endless bytes
// or have an effect of its own; the check is made again on the open
// descriptor, so a path swapped in between is refused as well. The open
// never blocks (O_NONBLOCK, cleared once the file is known to be regular).
TEZU_EXPORT RegularFile openRegularFile(const std::string& path, int flags, mode_t mode = 0666);

// Reads a regular file whole, up to `maxBytes`, without ever blocking on
// what is not one. B_OK and the bytes, or the status and `*error` as
// openRegularFile gives them.
TEZU_EXPORT status_t readRegularFile(const std::string& path, std::string* content,
                                     std::string* error, off_t maxBytes = kReadLimit);

// "a named pipe", "a character device", "a folder", ... for a file type.
TEZU_EXPORT const char* fileKind(mode_t mode);

// The path for a message, with the home folder as "~".
TEZU_EXPORT std::string displayPath(const std::string& path);

}  // namespace tezu::kit

enum : uint32 {
    B_READ_ONLY = 0x0000,
    B_WRITE_ONLY = 0x0001,
    B_READ_WRITE = 0x0002,
    B_CREATE_FILE = 0x0200,
    B_ERASE_FILE = 0x0400,
    B_FAIL_IF_EXISTS = 0x0800,
    B_OPEN_AT_END = 0x1000,
};

enum : uint32 { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

class TEZU_EXPORT BDirectory {
public:
    BDirectory() = default;
    explicit BDirectory(const char* path);
    status_t InitCheck() const { return status_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    status_t status_ = B_NO_INIT;
};

class TEZU_EXPORT BFile {
public:
    BFile() = default;
    BFile(const char* path, uint32 openMode);
    BFile(const BDirectory* dir, const char* leaf, uint32 openMode);
    ~BFile();
    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;

    // Only regular files open (see tezu::kit::openRegularFile); anything
    // else gives B_BAD_TYPE and LastError says what it is.
    status_t SetTo(const char* path, uint32 openMode);
    status_t InitCheck() const { return status_; }
    const std::string& LastError() const { return error_; }
    void Unset();

    status_t GetSize(off_t* size) const;
    ssize_t Read(void* buffer, size_t size);
    ssize_t Write(const void* buffer, size_t size);
    ssize_t ReadAt(off_t position, void* buffer, size_t size) const;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size);
    off_t Seek(off_t position, uint32 mode);
    off_t Position() const;

private:
    int fd_ = -1;
    status_t status_ = B_NO_INIT;
    std::string error_;
};

// Reads a file line by line, as an input stream's getline with a buffer
// of a fixed size does: a line feed ends a line and is consumed; at most
// bufferSize - 1 bytes of a line are stored and terminated, the rest of an
// over-long line is skipped. Ends at the end of the file and at any read
// failure.
//
// Only a regular file opens (see tezu::kit::openRegularFile): a named pipe
// or a device counts as a missing file. It is read up to the size it had
// when it was opened, and never past `maxBytes`, so a file that grows
// while it is read cannot keep the reader going.
class TEZU_EXPORT LineReader {
public:
    explicit LineReader(const char* path, off_t maxBytes = tezu::kit::kReadLimit);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool IsOpen() const { return bool(fd_); }
    // B_OK when open; else B_ENTRY_NOT_FOUND, another errno, or B_BAD_TYPE.
    status_t InitCheck() const { return status_; }
    // Why it did not open, for a message.
    const std::string& LastError() const { return error_; }
    // Fills `buffer` with the next line (NUL bytes inside a line are kept;
    // `length` gets the stored length). False at the end or on failure.
    bool getline(char* buffer, size_t bufferSize, size_t* length = nullptr);
    // True when the last line that getline gave ended with a line feed.
    bool LastLineEnded() const { return lastLineEnded_; }

private:
    bool fill();
    tezu::kit::FileDescriptor fd_;
    status_t status_ = B_NO_INIT;
    std::string error_;
    off_t remaining_ = 0;  // bytes still to be read before the bound
    char chunk_[4096];
    size_t chunkStart_ = 0;
    size_t chunkEnd_ = 0;
    bool ended_ = false;
    bool lastLineEnded_ = false;
};

namespace tezu::kit {
// ${XDG_CONFIG_HOME:-$HOME/.config}, without a trailing slash.
TEZU_EXPORT std::string settingsDirectory();
// The settings file's path in it.
TEZU_EXPORT std::string settingsFilePath();
// Makes `path` and every missing folder above it, private to the user as
// the XDG folders are (0700); folders already there stay as they are.
TEZU_EXPORT status_t makePrivateFolders(const std::string& path);
// `path` with the user's home folder written as "~", for messages.
TEZU_EXPORT std::string homeRelative(const std::string& path);
// ${XDG_STATE_HOME:-$HOME/.local/state}, without a trailing slash: where
// programs started in the background keep their messages.
TEZU_EXPORT std::string stateDirectory();
constexpr const char* kSettingsLeaf = "Tezu_settings";
}  // namespace tezu::kit
