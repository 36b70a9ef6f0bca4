// The icon's tool tip as text: one row per state of the link.
#include "replicant/ToolTip.h"

#include <gtest/gtest.h>

namespace {

// Each status lists the com number, device path, rate, state and step. A step becomes page text
// only while showing or paused: 4 gives "page 4 Memory", 0 the start-up screen, and 11, one past
// the last page, "no page to show". A failed port drops the rate, and an empty device path leaves
// no stray space, as in "com7, port failed".
TEST(ToolTip, SaysPortDeviceRateStateAndPage) {
    struct Row {
        const char* name;
        LinkStatus status;
        std::string expected;
    };
    const Row rows[] = {
        {"a page on show",
         {1, "/dev/ttyUSB0", 19200, LinkState::showing, 4},
         "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, page 4 Memory"},
        {"the last page",
         {1, "/dev/ttyUSB0", 9600, LinkState::showing, 10},
         "Tezu: com1 /dev/ttyUSB0, 9600 bit/s, page 10 VU-Meter"},
        {"before the first step",
         {2, "/dev/ttyUSB1", 19200, LinkState::showing, 0},
         "Tezu: com2 /dev/ttyUSB1, 19200 bit/s, start-up screen"},
        {"no page could be shown",
         {1, "/dev/ttyS0", 19200, LinkState::showing, 11},
         "Tezu: com1 /dev/ttyS0, 19200 bit/s, no page to show"},
        {"paused",
         {1, "/dev/ttyUSB0", 19200, LinkState::paused, 5},
         "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, paused on page 5 Performance (percent)"},
        {"module off",
         {1, "/dev/ttyUSB0", 19200, LinkState::off, 4},
         "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, LCD off"},
        {"port failed",
         {3, "/dev/ttyS2", 19200, LinkState::portFailed, 0},
         "Tezu: com3 /dev/ttyS2, port failed"},
        {"a port that does not exist",
         {7, "", 19200, LinkState::portFailed, 0},
         "Tezu: com7, port failed"},
        {"rate failed",
         {1, "/dev/ttyUSB0", 14400, LinkState::rateFailed, 0},
         "Tezu: com1 /dev/ttyUSB0, 14400 bit/s failed"},
        {"a device name with control bytes",
         {1, "/dev/a\tb\x1b\xc3\xa9", 19200, LinkState::off, 0},
         "Tezu: com1 /dev/a?b???, 19200 bit/s, LCD off"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(toolTipText(row.status), row.expected) << row.name;
    }
}

// The rows fix which flag wins when several are set. A dispState of 0 beats paused, since standby
// sets both. When nothing is running, waiting is told from portFailed by its own flag, as both
// have the port closed, and an open port means the rate was refused.
TEST(ToolTip, TheStateFromTheStateRecord) {
    struct Row {
        const char* name;
        bool running, paused;
        int32 dispState;
        bool portOpen, waiting;
        LinkState expected;
    };
    const Row rows[] = {
        {"running", true, false, 1, true, false, LinkState::showing},
        {"held by Pause", true, true, 1, true, false, LinkState::paused},
        {"switched off (standby holds the cycle too)", true, true, 0, true, false, LinkState::off},
        {"the port did not open", false, true, 0, false, false, LinkState::portFailed},
        {"the rate was refused, the port stays open", false, true, 0, true, false,
         LinkState::rateFailed},
        {"the device went away", false, true, 0, false, true, LinkState::waiting},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(linkState(row.running, row.paused, row.dispState, row.portOpen, row.waiting),
                  row.expected)
            << row.name;
    }
}

}  // namespace
