// The texts of the live fields, one pure formatter per field. Every text
// is ASCII, made for the module's cells; LiveFields.h fits it to the
// field's width.
//
//   field    example         field    example
//   time     14:05           host     tezu
//   time:s   14:05:09        ip       192.168.1.20
//   date     22 Dec          rx, tx   12kB/s, 1.5MB/s
//   day      Tue             disk     9.6G
//   up       3d04h           bat      87%
//   load     0.52            title    Song
//   cpu      45%             artist   Band
//   mem, swap 30%            pos      1:01
//   temp     47C
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SupportDefs.h"

namespace tezu::pages {

// "14:05", with seconds "14:05:09".
std::string formatClock(const std::tm& time, bool seconds);

// "22 Dec", "5 Jan": the day of the month and the month's English short
// name (the module shows ASCII only; a locale's names may not be).
std::string formatDate(const std::tm& time);

// "Tue".
std::string formatWeekday(const std::tm& time);

// The time since boot in at most five cells: "3d04h" from a day on,
// "4h05m" from an hour, "12m" below; minutes and hours are cut, never
// raised. From 100 days on the hours go: "123d".
std::string formatUpShort(bigtime_t microseconds);

// The load average from hundredths: "0.52", "12.3" from 10, "123" from 100.
std::string formatLoad(int32 hundredths);

// "45%"; a figure below 0 counts as 0, above 100 as 100.
std::string formatPercentText(int64 percent);

// The share of `used` in `total`, truncated; 0 when the total is 0 (a
// machine without swap has none of it in use).
int64 percentOf(int64 used, int64 total);

// The processor load between two readings of all processors' ticks, in
// percent: the non-idle share of the ticks that passed, truncated; 0 when
// no tick passed.
int64 processorLoad(int64 activeBefore, int64 totalBefore, int64 activeNow, int64 totalNow);

// Whole degrees Celsius from thousandths, rounded: "47C", "-5C".
std::string formatTemperature(int64 milliDegrees);

// "192.168.1.20" from an address in host byte order.
std::string formatIPv4(uint32 address);

// A rate in bytes per second: "0kB/s" to "999kB/s", then "1.0MB/s" to
// "9.9MB/s" and "10MB/s" upwards (1 kB = 1000 bytes), cut, never raised.
std::string formatRate(int64 bytesPerSecond);

// Bytes per second between two readings of a counter `microseconds`
// apart; nothing when the counter went back (the interface was reset) or
// no time passed.
std::optional<int64> transferRate(int64 before, int64 now, bigtime_t microseconds);

// Free space as df -h writes it: powers of 1024, one decimal below 10,
// raised to the next tenth or unit as df does: "9.6G", "12G", "980M", "0".
std::string formatSize(int64 bytes);

// The position in the song from milliseconds: "1:01", "12:34", "1:02:03".
std::string formatSongPosition(int32 milliseconds);

// The player's one title text split at its first " - " into artist and
// title, the form the MPRIS bridge and most players give ("Band - Song").
// Without it the whole text is the title and the artist is empty.
struct TrackText {
    std::string artist;
    std::string title;
};
TrackText splitTrack(std::string_view text);

}  // namespace tezu::pages
