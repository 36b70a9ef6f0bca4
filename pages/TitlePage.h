// Page 9, CL-Amp - Title: what the player plays.
//
//   +--------------------+
//   |    Some Title      |   the title, centred, or scrolling when longer than 20
//   |   time:4:05/1:01   |   total / current, 11 cells at column 9
//   |bitrate:128kb/s     |   7 cells at column 9
//   | status:playing     |   7 cells at column 9
//   +--------------------+
//
// The page first shows the label line "     ::title::      " on row 0; the
// title is then drawn over it. Every figure has a fixed width and ends in
// spaces where its text is shorter, so it covers what the previous figure
// of its row left.
//
// The title is taken from the front end's own buffer, but the marquee
// primitive blanks the bytes it does not show in the buffer it is given.
// The page therefore measures, compares and draws a private copy of the
// first 40 bytes: the front end's buffer keeps its terminating zero, so a
// short title stays centred instead of turning into a 40-byte scrolling
// title once it has been drawn.
#pragma once

#include <array>

#include "platform/SupportDefs.h"

namespace tezu::pages {

constexpr int kTitleFigureColumn = 9;
constexpr int kTitleBytes = 40;  // the bytes of the title the page ever considers

using TimeField = std::array<char, 11>;
using ShortField = std::array<char, 7>;
using TitleCopy = std::array<char, kTitleBytes>;

// Total "/" current, both in milliseconds, or "n/a" and 8 spaces when not
// playing. While both are below 600 s the short form "m:ss/m:ss" and two
// spaces ("4:05/1:01  "); once either reaches 600 s, the long form
// "mm:ss/mm:ss" ("10:01/00:01"). The form goes by the larger of the two
// because a stream or a live source has a total of 0: its elapsed time
// would otherwise wrap to 0:00 every ten minutes ("00:00/12:34"). Minutes
// and seconds are cut off, never raised.
//
// The long form has two minute digits, so a time of 100 minutes or more
// does not fit it. Such a time is shown in the same five cells as hours
// and minutes, which is what a listener of a long recording wants to read:
// "1h40m" to "9h59m", "10h00" to "99h59", and "100h " upwards in whole
// hours. Only the seconds are lost, and only past 100 minutes.
TimeField titleTimeField(bool playing, int32 totTime, int32 currTime);

// "64kb/s " for 10 to 99, "128kb/s" for 100 to 999 kbit/s while playing;
// "n/a" and 4 spaces otherwise.
ShortField bitRateField(bool playing, int32 bitRate);

// "stopped", "paused " or "playing".
ShortField playStateField(bool playing, bool paused);

// The bytes of `title` before its first zero, at most 40.
int titleLength(const char* title);

// The first 40 bytes of `title`, for the page to measure and draw.
TitleCopy titleCopy(const char* title);

// Starts the player front end's thread the first time a page needs the
// player (the title page, or a user page with a player field); later calls
// change nothing.
void startPlayerLink();

// What the draw takes over: the bytes before the first zero (at most 40)
// are copied into `lastTitle`; the bytes after them keep what they held.
// Returns their number.
int takeOverTitle(const char* title, char* lastTitle);

// What the refresh compares: all 40 bytes, those after the terminating
// zero too. Each byte that differs is copied into `lastTitle`; true when
// any did.
bool updateLastTitle(const char* title, char* lastTitle);

}  // namespace tezu::pages
