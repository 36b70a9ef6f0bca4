// Pages 5 and 6, Performance: the load of the first two processors and the
// share of memory in use, as percent figures (page 5) or bar graphs (page 6).
//
//   page 5, two processors    page 5, one processor
//   +--------------------+    +--------------------+
//   |   ::performance::  |    |   ::performance::  |
//   | CPU1: 45%          |    | CPU: 45%           |
//   | CPU2: 7%           |    | RAM: 30%           |
//   |  RAM: 30%          |    |                    |
//   +--------------------+    +--------------------+
//
//   page 6, two processors    page 6, one processor
//   +--------------------+    +--------------------+
//   |   ::performance::  |    |   ::performance::  |
//   | CPU1 ######        |    | CPU #######        |
//   | CPU2 #             |    | RAM ####           |
//   |  RAM ####          |    |                    |
//   +--------------------+    +--------------------+
//
// The processor load is measured between two successive samples, whichever
// of the four operations took them; the sampling state lives for the whole
// run and is never reset.
#pragma once

#include "platform/SupportDefs.h"

struct system_info;

// Sampling state shared by the four operations: the time of the sample
// being taken, the time of the one before, and the active time of
// processors 0 and 1 at the one before. Zero at start.
extern bigtime_t now;
extern bigtime_t last;
extern bigtime_t lastActive[2];

namespace tezu::pages {

struct LoadFigures {
    int32 cpu[2] = {0, 0};  // percent of processors 0 and 1
    int32 memory = 0;       // percent of memory in use
};

// One sample at `time` (system_time()): the load of each processor is its
// active time since the previous sample over the time since it, times 100,
// truncated. Updates the state passed in as the pages' globals.
//
// Two samples at the same instant leave nothing to divide by; the load of
// such an interval is shown as 0, since nothing can have been measured.
// Memory in use is used_pages * 100 / max_pages, worked out in 64 bits (in
// 32 bits the product overflows from 82 GB up) and 0 when max_pages is 0.
// A load outside the 32-bit range is held at its edge; the primitives show
// anything below 0 as 0 and above 100 as 100.
LoadFigures takeSample(const system_info& info, bigtime_t time, bigtime_t& now, bigtime_t& last,
                       bigtime_t (&lastActive)[2]);

// Exactly one processor gives the one-processor layout; any other count
// (two or more, or a count the system could not give) the two-processor one.
bool oneProcessorLayout(int32 cpuCount);

}  // namespace tezu::pages
