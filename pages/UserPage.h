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
// The screen is blanked first, so nothing of the page before stays. The
// pages have no figures and no refresh.
#pragma once
