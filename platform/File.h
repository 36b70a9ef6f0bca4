// Files: BDirectory and BFile (positioned reads and writes, never
// truncated unless asked), a line-reading input stream, and the user's
// settings folder.
#pragma once

#include <string>

#include "platform/SupportDefs.h"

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

class BDirectory {
public:
    BDirectory() = default;
    explicit BDirectory(const char* path);
    status_t InitCheck() const { return status_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    status_t status_ = B_NO_INIT;
};

class BFile {
public:
    BFile() = default;
    BFile(const char* path, uint32 openMode);
    BFile(const BDirectory* dir, const char* leaf, uint32 openMode);
    ~BFile();
    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;

    status_t SetTo(const char* path, uint32 openMode);
    status_t InitCheck() const { return status_; }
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
};

// Reads a file line by line, as an input stream's getline with a buffer
// of a fixed size does: a line feed ends a line and is consumed; at most
// bufferSize - 1 bytes of a line are stored and terminated, the rest of an
// over-long line is skipped. Ends at the end of the file and at any read
// failure.
class LineReader {
public:
    explicit LineReader(const char* path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Fills `buffer` with the next line (NUL bytes inside a line are kept;
    // `length` gets the stored length). False at the end or on failure.
    bool getline(char* buffer, size_t bufferSize, size_t* length = nullptr);

private:
    bool fill();
    int fd_ = -1;
    char chunk_[4096];
    size_t chunkStart_ = 0;
    size_t chunkEnd_ = 0;
    bool ended_ = false;
};

namespace tezu::kit {
// ${XDG_CONFIG_HOME:-$HOME/.config}, without a trailing slash.
std::string settingsDirectory();
// The settings file's path in it.
std::string settingsFilePath();
// `path` with the user's home folder written as "~", for messages.
std::string homeRelative(const std::string& path);
// ${XDG_STATE_HOME:-$HOME/.local/state}, without a trailing slash: where
// programs started in the background keep their messages.
std::string stateDirectory();
constexpr const char* kSettingsLeaf = "Tezu_settings";
}  // namespace tezu::kit
