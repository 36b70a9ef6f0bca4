// Pages 1 and 2, Custom and Custom2: the user's own four lines each, sent
// exactly as they stand in line1 to line4 (page 1) and line5 to line8
// (page 2).
//
//   page 1                    page 2
//   +--------------------+    +--------------------+
//   |line1               |    |line5               |
//   |line2               |    |line6               |
//   |line3               |    |line7               |
//   |line4               |    |line8               |
//   +--------------------+    +--------------------+
//
// The screen is blanked first, so nothing of the page before stays. A page
// without live fields has no refresh. A line that holds a field
// (LiveFields.h) is sent with the fields' values in their cells; while
// such a page is on show, each slow tick sends the fields whose text
// changed, each as one drawString of its cells.
//
//   typed                     on the module
//   +--------------------+    +--------------------+
//   |{host} {ip         }|    |tezu   192.168.1.20 |
//   |load {load} {cpu}   |    |load   0.52   45%   |
//   |{time:s} {date}     |    |14:05:09 22 Dec     |
//   |{artist   }{title  }|    |Band       Song     |
//   +--------------------+    +--------------------+
#pragma once
