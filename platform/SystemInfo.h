// get_system_info: processor, memory and load figures of this machine.
// On Linux: online processors, cpufreq's rated maximum clock (else "cpu MHz"
// of /proc/cpuinfo), MemTotal and MemAvailable of /proc/meminfo in 4 KiB
// pages, and the non-idle time of processors 0 and 1 from /proc/stat.
#pragma once

#include "platform/SupportDefs.h"

struct cpu_info {
    bigtime_t active_time = 0;  // microseconds spent working since boot
};

struct system_info {
    int32 cpu_count = 0;
    int64 cpu_clock_speed = 0;  // hertz
    int32 max_pages = 0;        // physical memory in 4 KiB pages
    int32 used_pages = 0;       // pages in use (MemTotal - MemAvailable)
    cpu_info cpu_infos[2];      // processors 0 and 1
};

constexpr int32 B_PAGE_SIZE = 4096;

// What a caller wants of the figures. The processors' load costs the kernel
// a write-out of every processor's and interrupt's counters (/proc/stat);
// a page that shows memory alone need not pay for it.
enum system_info_figures : uint32 {
    B_SYSTEM_INFO_LOAD = 1 << 0,    // cpu_infos
    B_SYSTEM_INFO_MEMORY = 1 << 1,  // max_pages, used_pages
    B_SYSTEM_INFO_ALL = B_SYSTEM_INFO_LOAD | B_SYSTEM_INFO_MEMORY,
};

// The processors' count and clock always come, read once per process; the
// fields of figures not asked for are 0.
TEZU_EXPORT status_t get_system_info(system_info* info, uint32 figures = B_SYSTEM_INFO_ALL);
