// Fuzzes LineReader against a plain split of the same bytes: the first two
// input bytes choose the line buffer's size (0 to 8191, so lines cross the
// reader's 4096-byte chunks both ways), the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/File.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "file_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t bufferSize = (size_t(data[0]) << 8 | data[1]) % 8192;
    data += 2;
    size -= 2;

    int fd = memfd_create("lines", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create failed");
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        check(n > 0, "write to memfd failed");
        done += static_cast<size_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    LineReader reader(path.c_str());
    check(reader.IsOpen(), "reader did not open");

    // One guard byte past the buffer catches a write beyond it.
    std::vector<char> buffer(bufferSize + 1, '\x5a');
    size_t start = 0;
    size_t length = 0;
    while (reader.getline(bufferSize ? buffer.data() : nullptr, bufferSize, &length)) {
        check(start < size, "a line after the end");
        const void* feed = std::memchr(data + start, '\n', size - start);
        size_t end = feed ? size_t(static_cast<const uint8_t*>(feed) - data) : size;
        size_t kept = bufferSize ? std::min(end - start, bufferSize - 1) : 0;
        check(length == kept, "stored length differs");
        check(std::memcmp(buffer.data(), data + start, kept) == 0, "stored bytes differ");
        if (bufferSize) {
            check(buffer[kept] == '\0', "no terminator");
        }
        check(buffer[bufferSize] == '\x5a', "wrote past the buffer");
        start = feed ? end + 1 : size;
    }
    check(start == size, "stopped before the end");
    check(!reader.getline(buffer.data(), bufferSize, &length), "a line after the end");
    ::close(fd);
    return 0;
}
