// get_system_info on Linux. The figures come from /proc and sysfs through
// SystemInfoReader; nothing is spawned and each file is read at most once
// per call, so the pages can ask for them several times a second.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/SystemInfo.h"
#include "platform/SystemInfoParse.h"

namespace tezu::kit {

std::string readSmallFile(const std::string& path, size_t limit, std::string_view until) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[1024];
    while (text.size() < limit) {
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size_t from = text.size() - std::min(text.size(), until.size());
        text.append(chunk, size_t(n));
        if (size_t end; !until.empty() && (end = text.find(until, from)) != std::string::npos) {
            text.resize(end + until.size());
            break;
        }
    }
    ::close(fd);
    return text;
}

KeptFile::KeptFile(std::string path, size_t size) : path_(std::move(path)), size_(size) {
    buffer_.reserve(size_);
}

KeptFile::~KeptFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

status_t KeptFile::read() {
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            status_t status = B_FROM_ERRNO(errno);
            buffer_.clear();
            return status;
        }
    }
    buffer_.resize(size_);
    ssize_t n;
    do {
        n = ::pread(fd_, buffer_.data(), buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        status_t status = B_FROM_ERRNO(errno);
        buffer_.clear();
        ::close(fd_);
        fd_ = -1;
        return status;
    }
    buffer_.resize(size_t(n));
    return B_OK;
}

namespace {

// The first part of /proc/stat holds the "cpu", "cpu0" and "cpu1" lines;
// the rest (interrupt counts and more) can run to tens of kilobytes on big
// machines and is not needed. Likewise MemTotal, MemFree and MemAvailable
// are the first lines of /proc/meminfo, and SwapTotal and SwapFree follow
// within its first kilobyte.
constexpr size_t kStatReadSize = 4096;
constexpr size_t kMeminfoReadSize = 2048;
// The first processor's block of /proc/cpuinfo, where the clock is, is well
// inside this. It ends at the first blank line: the whole file runs to tens
// of kilobytes on a big machine, and reading it all would leave the heap
// that much bigger for the rest of the session.
constexpr size_t kCpuinfoReadSize = 16384;
constexpr std::string_view kCpuinfoBlockEnd = "\n\n";

}  // namespace

SystemInfoReader::SystemInfoReader(std::string procRoot, std::string sysRoot)
    : procRoot_(std::move(procRoot)),
      sysRoot_(std::move(sysRoot)),
      stat_(procRoot_ + "/stat", kStatReadSize),
      meminfo_(procRoot_ + "/meminfo", kMeminfoReadSize) {}

SystemInfoReader::~SystemInfoReader() = default;

void SystemInfoReader::readStaticFigures() {
    haveStatic_ = true;
    std::string online = readSmallFile(sysRoot_ + "/devices/system/cpu/online", 4096);
    if (auto count = parseCpuList(online)) {
        cpuCount_ = *count;
    } else {
        long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        cpuCount_ = n > 0 ? int32(n) : 1;
    }
    // The rated maximum, not the current clock: the page shows what the
    // processor is, and the current clock of an idle core jumps about.
    std::string maxFreq =
        readSmallFile(sysRoot_ + "/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", 64);
    if (auto hertz = parseCpuFreqMax(maxFreq)) {
        clockSpeed_ = *hertz;
    } else if (auto mhz = parseCpuInfoClock(
                   readSmallFile(procRoot_ + "/cpuinfo", kCpuinfoReadSize, kCpuinfoBlockEnd))) {
        clockSpeed_ = *mhz;
    }
    long hz = ::sysconf(_SC_CLK_TCK);
    ticksPerSecond_ = hz > 0 ? hz : 100;
}

status_t SystemInfoReader::read(system_info* info, uint32 figures) {
    if (info == nullptr) {
        return B_BAD_VALUE;
    }
    std::lock_guard guard(lock_);
    if (!haveStatic_) {
        readStaticFigures();
    }
    *info = system_info{};
    info->cpu_count = cpuCount_;
    info->cpu_clock_speed = clockSpeed_;

    status_t result = B_OK;
    if (figures & B_SYSTEM_INFO_LOAD) {
        result = readLoad(info);
    }
    status_t status = B_OK;
    if (figures & B_SYSTEM_INFO_MEMORY) {
        status = readMemory(info);
    }
    return result != B_OK ? result : status;
}

status_t SystemInfoReader::readLoad(system_info* info) {
    status_t status = stat_.read();
    if (status != B_OK) {
        return status;
    }
    ProcStatTicks ticks = parseProcStat(stat_.text());
    for (int i = 0; i < 2; ++i) {
        if (ticks.active[i]) {
            info->cpu_infos[i].active_time = ticksToMicroseconds(*ticks.active[i], ticksPerSecond_);
        }
    }
    return ticks.active[0] ? B_OK : B_BAD_DATA;
}

status_t SystemInfoReader::readMemory(system_info* info) {
    status_t status = meminfo_.read();
    if (status != B_OK) {
        return status;
    }
    MemInfo mem = parseMemInfo(meminfo_.text());
    if (!mem.totalKB) {
        return B_BAD_DATA;
    }
    info->max_pages = kilobytesToPages(*mem.totalKB);
    int64 available = std::min(mem.availableKB.value_or(0), *mem.totalKB);
    info->used_pages = info->max_pages - kilobytesToPages(available);
    return B_OK;
}

}  // namespace tezu::kit

namespace {
// The process's one reader: its files stay open for the whole run. Made on
// first use, so callers running during static initialisation find it ready.
tezu::kit::SystemInfoReader& liveReader() {
    static tezu::kit::SystemInfoReader reader;
    return reader;
}
}  // namespace

status_t get_system_info(system_info* info, uint32 figures) {
    return liveReader().read(info, figures);
}
