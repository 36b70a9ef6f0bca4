// Not an add-on: a shared object whose start-up code runs as soon as it is
// loaded. It appends "loaded" to $TEZU_TEST_ADDON_MARK, then, when the file
// $TEZU_TEST_ADDON_MARK.slow holds a number, waits that many milliseconds,
// as slow or hostile code would.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void leaveMark() {
    if (const char* mark = std::getenv("TEZU_TEST_ADDON_MARK")) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = write(fd, "loaded\n", 7);
            close(fd);
        }
    }
    if (const char* mark = std::getenv("TEZU_TEST_ADDON_MARK")) {
        std::string slow = std::string(mark) + ".slow";
        int fd = open(slow.c_str(), O_RDONLY | O_CLOEXEC);
        char text[16] = {};
        if (fd >= 0 && read(fd, text, sizeof text - 1) > 0) {
            usleep(useconds_t(std::atoi(text)) * 1000);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
}

}  // namespace
