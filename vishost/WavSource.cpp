#include "vishost/WavSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tezu::vishost {

// The file's bytes for the parser and for the frames.
class WavSource::Input : public WavInput {
public:
    Input(tezu::kit::FileDescriptor fd, const struct stat& info, int stopFd)
        : fd_(std::move(fd)),
          stopFd_(stopFd),
          regular_(S_ISREG(info.st_mode)),
          size_(size_t(std::max<off_t>(info.st_size, 0))) {}

    std::optional<size_t> size() const override {
        return regular_ ? std::optional<size_t>(size_) : std::nullopt;
    }

    size_t readAt(size_t offset, uint8* out, size_t size) override {
        return regular_ ? readFile(offset, out, size) : readStream(offset, out, size);
    }

    // Why the last read gave fewer bytes than asked for, when not the end.
    const std::string& failure() const { return failure_; }
    bool stopped() const { return stopped_; }

private:
    size_t readFile(size_t offset, uint8* out, size_t size) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pread(fd_.get(), out + done, size - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failure_ = std::strerror(errno);
            }
            if (n <= 0) {
                break;
            }
            done += size_t(n);
        }
        return done;
    }

    // Forward only: bytes before `offset` that were not asked for are read
    // and dropped, a chunk at a time.
    size_t readStream(size_t offset, uint8* out, size_t size) {
        uint8 skipped[4096];
        while (position_ < offset) {
            size_t n = next(skipped, std::min(sizeof skipped, offset - position_));
            if (n == 0) {
                return 0;
            }
        }
        if (offset < position_) {
            return 0;  // the parser never asks for this; a stream cannot go back
        }
        size_t done = 0;
        while (done < size) {
            size_t n = next(out + done, size - done);
            if (n == 0) {
                break;
            }
            done += n;
        }
        return done;
    }

    // Some bytes of the stream, waiting for them (or the stop); 0 at the end.
    // The wait comes first: a named pipe that has had no writer yet reads
    // as its end, but polls as nothing to read until a writer comes.
    size_t next(uint8* out, size_t size) {
        while (!ended_) {
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
            int ready = ::poll(fds, stopFd_ >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno != EINTR) {
                    failure_ = std::strerror(errno);
                    ended_ = true;
                }
                continue;
            }
            if (stopFd_ >= 0 && (fds[1].revents & POLLIN)) {
                stopped_ = ended_ = true;
                break;
            }
            ssize_t n = ::read(fd_.get(), out, size);
            if (n > 0) {
                position_ += size_t(n);
                return size_t(n);
            }
            if (n == 0) {
                ended_ = true;  // the writer is gone, or the end
            } else if (errno != EINTR && errno != EAGAIN) {
                failure_ = std::strerror(errno);
                ended_ = true;
            }
        }
        return 0;
    }

    tezu::kit::FileDescriptor fd_;
    int stopFd_;
    bool regular_;
    size_t size_;
    size_t position_ = 0;  // of a stream: bytes read so far
    bool ended_ = false;
    bool stopped_ = false;
    std::string failure_;
};

std::unique_ptr<WavSource> WavSource::open(const std::string& path, int stopFd,
                                           std::string* error) {
    // Never blocks: a named pipe opens at once, with or without a writer.
    tezu::kit::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "cannot read " + path + ": " + std::strerror(EISDIR);
        return nullptr;
    }
    std::unique_ptr<WavSource> source(new WavSource());
    source->input_ = std::make_unique<Input>(std::move(fd), st, stopFd);
    WavResult parsed = parseWav(*source->input_);
    if (!parsed.ok) {
        if (source->input_->stopped()) {
            *error = "stopped while waiting for " + path;
        } else if (!source->input_->failure().empty()) {
            *error = "cannot read " + path + ": " + source->input_->failure();
        } else {
            *error = path + ": " + parsed.error;
        }
        return nullptr;
    }
    source->info_ = parsed.info;
    return source;
}

WavSource::~WavSource() = default;

long WavSource::read(int16* out, size_t frames) {
    // A buffer's bytes at a time (512 stereo frames are 2 KB), never more.
    size_t frameBytes = size_t(info_.channels) * 2;
    uint8 bytes[kBufferFrames * 4];
    size_t given = 0;
    while (given < frames && next_ < info_.frameCount) {
        size_t wanted = std::min({frames - given, kBufferFrames, info_.frameCount - next_});
        size_t got =
            input_->readAt(info_.dataOffset + next_ * frameBytes, bytes, wanted * frameBytes);
        if (got < wanted * frameBytes && !input_->failure().empty()) {
            error_ = "reading the sound failed: " + input_->failure();
            return -1;
        }
        // Whole frames only: a half frame at the very end is dropped.
        WavInfo chunk = info_;
        chunk.dataOffset = 0;
        chunk.frameCount = got / frameBytes;
        size_t count = readStereoFrames(chunk, bytes, got, 0, chunk.frameCount, out + 2 * given);
        next_ += count;
        given += count;
        if (count < wanted) {
            info_.frameCount = next_;  // the file or the stream ended here
        }
    }
    return long(given);
}

}  // namespace tezu::vishost
