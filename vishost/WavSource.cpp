#include "vishost/WavSource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tezu::vishost {

namespace {

// Closes a descriptor at the end of the scope.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A file that is not mapped is read whole; this keeps a runaway pipe from
// eating the machine's memory.
constexpr size_t kMaxUnmappedSize = size_t(1) << 30;

}  // namespace

std::unique_ptr<WavSource> WavSource::open(const std::string& path, std::string* error) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<WavSource> source(new WavSource());
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (map == MAP_FAILED) {
            *error = "cannot map " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        source->mapping_ = map;
        source->data_ = static_cast<const uint8*>(map);
        source->size_ = size;
    } else {
        uint8 chunk[65536];
        while (true) {
            ssize_t n = ::read(file.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *error = "cannot read " + path + ": " + std::strerror(errno);
                return nullptr;
            }
            if (n == 0) {
                break;
            }
            if (source->copy_.size() + size_t(n) > kMaxUnmappedSize) {
                *error = path + " is too large to be read from a stream";
                return nullptr;
            }
            source->copy_.insert(source->copy_.end(), chunk, chunk + n);
        }
        source->data_ = source->copy_.data();
        source->size_ = source->copy_.size();
    }
    WavResult parsed = parseWav(source->data_, source->size_);
    if (!parsed.ok) {
        *error = path + ": " + parsed.error;
        return nullptr;
    }
    source->info_ = parsed.info;
    return source;
}

WavSource::~WavSource() {
    if (mapping_ != nullptr) {
        ::munmap(mapping_, size_);
    }
}

long WavSource::read(int16* out, size_t frames) {
    size_t got = readStereoFrames(info_, data_, size_, next_, frames, out);
    next_ += got;
    return static_cast<long>(got);
}

}  // namespace tezu::vishost
