// Page 10, VU-Meter: the frame of the live level meter. The player's
// plug-in draws the bars on rows 1 and 2 from its own process; the
// replicant draws only the header and the channel letters, the same four
// lines the plug-in writes when it starts.
//
//   +--------------------+
//   |    ::vu-meter::    |
//   |L                   |
//   |R                   |
//   |                    |
//   +--------------------+
#pragma once
