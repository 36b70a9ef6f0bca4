// What the icon's tool tip says about the link: the port and the device
// behind it, the rate, and whether the module shows a page, is paused or
// off, or the port failed.
//
//   Tezu: com1 /dev/ttyUSB0, 19200 bit/s, page 4 Memory
//   Tezu: com1 /dev/ttyUSB0, 19200 bit/s, paused on page 4 Memory
//   Tezu: com1 /dev/ttyUSB0, 19200 bit/s, LCD off
//   Tezu: com2 /dev/ttyUSB1, port failed
//   Tezu: com1 /dev/ttyUSB0, 14400 bit/s failed
//   Tezu: com1 /dev/ttyUSB0, waiting for the device to come back
#pragma once

#include <string>

#include "platform/SupportDefs.h"

// The link as the user would name its state.
enum class LinkState {
    showing,     // running, module on, the cycle goes on
    paused,      // running, module on, the cycle held
    off,         // running, module switched off
    portFailed,  // the last start did not open the port
    rateFailed,  // the port opened but the rate could not be set
    waiting,     // the device went away while the link ran; its return is watched
};

struct LinkStatus {
    int32 port = 1;      // serialport
    std::string device;  // the device behind the port; empty when there is none
    int32 rate = 19200;  // baudrate
    LinkState state = LinkState::off;
    int32 page = 0;  // screen: 0 before the first page, above 10 when none could be shown
};

// The state from the state record's flags and whether the port is open (a
// start that failed at the rate leaves it open).
LinkState linkState(bool running, bool paused, int32 dispState, bool portOpen,
                    bool waitingForDevice);

// The tool tip's text. Bytes of the device path outside printable ASCII
// show as '?': the path comes from the file system. Pure: tests call it.
std::string toolTipText(const LinkStatus& status);
