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

TEZU_EXPORT status_t get_system_info(system_info* info);
