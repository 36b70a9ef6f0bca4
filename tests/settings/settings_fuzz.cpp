// Fuzzes the settings reader end to end: the input is a settings file,
// read with LineReader and a 1024-byte line buffer as readConfig does, each
// line applied to the settings, and the result written back as an image.
// Besides the sanitizers' checks, the lines must be the file's own bytes
// split at line feeds (at most 1023 kept of each), and reading must end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/File.h"
#include "settings/SettingsFile.h"

using namespace tezu::settings;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings_fuzz: %s\n", what);
        std::abort();
    }
}

// The input as a file that LineReader can open by path.
int memoryFile(const uint8_t* data, size_t size) {
    int fd = memfd_create("settings", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create failed");
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        check(n > 0, "write to memfd failed");
        done += static_cast<size_t>(n);
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memoryFile(data, size);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    LineReader reader(path.c_str());
    check(reader.IsOpen(), "reader did not open");
    Values values;
    char line[kLineBufferSize];
    size_t expectedStart = 0;  // where the next line begins in the input
    int n = 1;
    while (true) {
        std::memset(line, 0, sizeof line);
        size_t length = 0;
        if (!reader.getline(line, sizeof line, &length)) {
            break;
        }
        check(length < sizeof line, "line longer than the buffer");
        check(line[length] == '\0', "line not terminated");
        // The reference split: up to the next line feed or the end.
        check(expectedStart < size, "a line after the end of the input");
        const void* feed = std::memchr(data + expectedStart, '\n', size - expectedStart);
        size_t end = feed ? size_t(static_cast<const uint8_t*>(feed) - data) : size;
        size_t full = end - expectedStart;
        size_t kept = full < sizeof line - 1 ? full : sizeof line - 1;
        check(length == kept, "line length differs from the input's");
        check(std::memcmp(line, data + expectedStart, kept) == 0,
              "line bytes differ from the input's");
        expectedStart = feed ? end + 1 : size;

        applySettingsLine(n, line, length, values);
        ++n;
        check(n <= int(size) + 2, "more lines than bytes");
    }
    check(expectedStart == size, "reader stopped before the end of the input");
    ::close(fd);

    // Whatever was read, the writer makes a well-formed image of it.
    Image image = writeImage(values);
    check(image[244] == '\n', "image text does not end at offset 244");
    for (size_t i = kTextSize; i < kFileSize; ++i) {
        check(image[i] == '\0', "image has bytes after its text");
    }
    check(values.toggletime >= 3, "interval below 3");
    check(values.serialport >= 1 && values.serialport <= 4, "port outside 1 to 4");
    check(values.baudrate == 9600 || values.baudrate == 19200, "rate neither 9600 nor 19200");
    return 0;
}
