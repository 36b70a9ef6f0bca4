// The Linux sources of the system figures, taken apart: pure parsers that
// are fed the text of /proc/stat, /proc/meminfo, /proc/cpuinfo, cpufreq's
// cpuinfo_max_freq, /proc/loadavg, /proc/net/route, /proc/net/dev and sysfs
// attributes; the reader that keeps the first files open and turns them
// into a system_info record; and the small file readers both it and
// SystemFigureReader (SystemFigures.h) use.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SystemInfo.h"

namespace tezu::kit {

// Ticks of all processors together since boot, in USER_HZ units: the
// non-idle ones and all of them (non-idle + idle + iowait).
struct CpuTicks {
    int64 active = 0;
    int64 total = 0;
};

// Non-idle ticks (user + nice + system + irq + softirq + steal, in USER_HZ
// units) of the lines "cpu0" and "cpu1" of /proc/stat, and the ticks of the
// line "cpu" that sums all processors. A line that is missing (a machine
// with one processor has no "cpu1") or cut off stays empty. iowait and idle
// are idle time; guest time is already part of user time and is not added
// twice.
struct ProcStatTicks {
    std::optional<int64> active[2];
    std::optional<CpuTicks> all;
};
TEZU_EXPORT ProcStatTicks parseProcStat(std::string_view text);

// MemTotal, MemAvailable, SwapTotal and SwapFree of /proc/meminfo, in kB.
// Kernels older than 3.14 have no MemAvailable; MemFree stands in for it
// then.
struct MemInfo {
    std::optional<int64> totalKB;
    std::optional<int64> availableKB;
    std::optional<int64> swapTotalKB;
    std::optional<int64> swapFreeKB;
};
TEZU_EXPORT MemInfo parseMemInfo(std::string_view text);

// The "cpu MHz" of the first processor in /proc/cpuinfo, in hertz (the
// fraction is kept to the kilohertz the file gives). Machines whose
// /proc/cpuinfo has no such line (most ARM boards) give nothing.
TEZU_EXPORT std::optional<int64> parseCpuInfoClock(std::string_view text);

// cpufreq's cpuinfo_max_freq: one number in kHz; the result is in hertz.
TEZU_EXPORT std::optional<int64> parseCpuFreqMax(std::string_view text);

// USER_HZ ticks to microseconds.
TEZU_EXPORT int64 ticksToMicroseconds(int64 ticks, int64 ticksPerSecond);

// Kilobytes to 4 KiB pages, capped to what the record's 32-bit field holds.
TEZU_EXPORT int32 kilobytesToPages(int64 kilobytes);

// Reads a small file whole (sysfs attributes, the first part of
// /proc/cpuinfo), at most `limit` bytes, and up to the end of the first
// `until` when one is given; empty on any failure.
std::string readSmallFile(const std::string& path, size_t limit, std::string_view until = {});

// A /proc or sysfs file that is read again and again: opened on first use
// and kept open, each read one pread of its first `size` bytes from the
// start (the kernel makes the text afresh for a read at offset 0). After a
// failed read the file is opened anew the next time.
class TEZU_EXPORT KeptFile {
public:
    KeptFile(std::string path, size_t size);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // B_OK, and text() holds what the file gives now; else the error of
    // the open or the read, and text() is empty.
    status_t read();
    const std::string& text() const { return buffer_; }

private:
    std::string path_;
    size_t size_;
    int fd_ = -1;
    std::string buffer_;
};

// Reads the figures of one machine, with /proc and /sys at the given roots
// (the real ones, or a folder of captured files in tests). The processor
// count, the clock speed and the tick length are read once, the first time,
// since they do not change; /proc/stat and /proc/meminfo stay open and each
// call reads each of them with a single pread from the start.
class TEZU_EXPORT SystemInfoReader {
public:
    SystemInfoReader(std::string procRoot = "/proc", std::string sysRoot = "/sys");
    ~SystemInfoReader();
    SystemInfoReader(const SystemInfoReader&) = delete;
    SystemInfoReader& operator=(const SystemInfoReader&) = delete;

    // Fills every field of `figures` (system_info_figures) it can read;
    // B_OK when the files they come from (/proc/stat, /proc/meminfo) gave
    // them, else the first error (fields it could not read are 0).
    status_t read(system_info* info, uint32 figures = B_SYSTEM_INFO_ALL);

private:
    void readStaticFigures();
    status_t readLoad(system_info* info);
    status_t readMemory(system_info* info);

    std::mutex lock_;
    std::string procRoot_;
    std::string sysRoot_;
    bool haveStatic_ = false;
    int32 cpuCount_ = 0;
    int64 clockSpeed_ = 0;
    int64 ticksPerSecond_ = 100;
    KeptFile stat_;
    KeptFile meminfo_;
};

// The number of processors in a sysfs list such as "0-3,8-11" (the
// "online" file); nothing for text that is no such list.
TEZU_EXPORT std::optional<int32> parseCpuList(std::string_view text);

// The 1-minute load of /proc/loadavg ("0.52 0.58 0.59 1/467 12345"), in
// hundredths: 52.
TEZU_EXPORT std::optional<int32> parseLoadAverage(std::string_view text);

// The interface of the default IPv4 route in /proc/net/route: a route that
// is up (flag RTF_UP) with destination and mask 0. Of several, the one of
// the lowest metric, the first of equals, as the kernel chooses.
TEZU_EXPORT std::optional<std::string> parseDefaultRoute(std::string_view text);

// The received and sent byte counters of interface `name` in /proc/net/dev.
struct InterfaceBytes {
    int64 received = 0;
    int64 sent = 0;
};
TEZU_EXPORT std::optional<InterfaceBytes> parseNetDev(std::string_view text, std::string_view name);

// The one integer of a sysfs attribute ("47000\n"; a temperature may be
// below zero).
TEZU_EXPORT std::optional<int64> parseSysfsInteger(std::string_view text);

// A sysfs word or a /proc/sys text without the blanks and line end around
// it: "Battery\n" is "Battery".
TEZU_EXPORT std::string_view trimmedText(std::string_view text);

}  // namespace tezu::kit
