// Page 3, System: the processor's clock, the installed memory and the time
// since the system started.
//
//   +--------------------+
//   |     ::system::     |
//   |   CPU: 1.4GHz      |
//   |   RAM: 1.024MB     |
//   |uptime: 12:34:56    |
//   +--------------------+
//
// Every figure starts at column 8 and is written with exactly its own
// number of characters.
#pragma once

#include <string>

#include "platform/SupportDefs.h"

namespace tezu::pages {

constexpr int kSystemFigureColumn = 8;

// "90MHz", "450MHz", "1.4GHz" (to the nearest tenth, halves up). From
// 9.95 GHz, where the tenths form would need a second whole digit, the
// clock is shown in whole gigahertz, rounded to the nearest: "10GHz" to
// "999GHz", so it keeps within the six cells of the other forms; anything
// faster shows "999GHz". A negative reading counts as 0.
std::string formatClockSpeed(int64 hertz);

// From max_pages (256 pages to the megabyte): "64MB", "256MB", "1.024MB"
// (the "." groups thousands). From 10,000 MB the seven cells of the
// grouped form would overflow, so the memory is shown in whole gigabytes
// rounded to the nearest (1024 MB each): "10GB" up to "8192GB", at most six
// cells. A negative count counts as 0.
std::string formatInstalledMemory(int32 maxPages);

// From system_time(): "hh:mm:ss" up to 99 hours, "hhh:mm:ss" up to 999
// hours. From 1000 hours (41 days 16 hours) the hours no longer fit, so the
// figure switches to days, hours and minutes in the same nine cells:
// "41d 16:00" up to 99 days, "416d16:40" up to 999 days, then "1234d 16h"
// up to 9999 days, where it stays ("9999d 23h"). The seconds are dropped
// in these forms: they would not fit, and after six weeks nobody waits for
// them. A negative time counts as 0.
std::string formatUptime(bigtime_t microseconds);

}  // namespace tezu::pages
