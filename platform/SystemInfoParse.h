// The Linux sources of get_system_info, taken apart: pure parsers that are
// fed the text of /proc/stat, /proc/meminfo, /proc/cpuinfo and cpufreq's
// cpuinfo_max_freq, and the reader that keeps those files open and turns
// them into a system_info record.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SystemInfo.h"

namespace tezu::kit {

// Non-idle ticks (user + nice + system + irq + softirq + steal, in USER_HZ
// units) of the lines "cpu0" and "cpu1" of /proc/stat. A processor whose
// line is missing (a machine with one processor has no "cpu1") or cut off
// stays empty. iowait and idle are idle time; guest time is already part of
// user time and is not added twice.
struct ProcStatTicks {
    std::optional<int64> active[2];
};
ProcStatTicks parseProcStat(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo, in kB. Kernels older than
// 3.14 have no MemAvailable; MemFree stands in for it then.
struct MemInfo {
    std::optional<int64> totalKB;
    std::optional<int64> availableKB;
};
MemInfo parseMemInfo(std::string_view text);

// The "cpu MHz" of the first processor in /proc/cpuinfo, in hertz (the
// fraction is kept to the kilohertz the file gives). Machines whose
// /proc/cpuinfo has no such line (most ARM boards) give nothing.
std::optional<int64> parseCpuInfoClock(std::string_view text);

// cpufreq's cpuinfo_max_freq: one number in kHz; the result is in hertz.
std::optional<int64> parseCpuFreqMax(std::string_view text);

// USER_HZ ticks to microseconds.
int64 ticksToMicroseconds(int64 ticks, int64 ticksPerSecond);

// Kilobytes to 4 KiB pages, capped to what the record's 32-bit field holds.
int32 kilobytesToPages(int64 kilobytes);

// Reads the figures of one machine, with /proc and /sys at the given roots
// (the real ones, or a folder of captured files in tests). The processor
// count, the clock speed and the tick length are read once, the first time,
// since they do not change; /proc/stat and /proc/meminfo stay open and each
// call reads each of them with a single pread from the start.
class SystemInfoReader {
public:
    SystemInfoReader(std::string procRoot = "/proc", std::string sysRoot = "/sys");
    ~SystemInfoReader();
    SystemInfoReader(const SystemInfoReader&) = delete;
    SystemInfoReader& operator=(const SystemInfoReader&) = delete;

    // Fills every field it can read; B_OK when /proc/stat and /proc/meminfo
    // both gave their figures, else the first error (fields it could not
    // read are 0).
    status_t read(system_info* info);

private:
    void readStaticFigures();
    status_t preadAll(int& fd, const std::string& path, std::string& buffer, size_t size);

    std::mutex lock_;
    std::string procRoot_;
    std::string sysRoot_;
    bool haveStatic_ = false;
    int32 cpuCount_ = 0;
    int64 clockSpeed_ = 0;
    int64 ticksPerSecond_ = 100;
    int statFd_ = -1;
    int meminfoFd_ = -1;
    std::string statBuffer_;
    std::string meminfoBuffer_;
};

// The number of processors in a sysfs list such as "0-3,8-11" (the
// "online" file); nothing for text that is no such list.
std::optional<int32> parseCpuList(std::string_view text);

}  // namespace tezu::kit
