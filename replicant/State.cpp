/*
 * Defines the globals that the menu, the page cycle and the link code share, so a setting changed
 * by a menu click is what the next run or page step reads. The lookup functions reach the separate
 * variables through pointer tables, so loops can change the originals. Because the globals outlive
 * a replicant, attachment resets them with setAttachDefaults before readConfig and run.
 */
#include "replicant/State.h"

#include <cstring>

bool running = false;
bool paused = false;
bool remoteInit = false;
bool waitingForDevice = false;

bool showDisplayUser = false;
bool showDisplayUser2 = false;
bool showDisplaySystem = false;
bool showDisplayMemory = false;
bool showDisplayPerformance = false;
bool showDisplayPerformance2 = false;
bool showDisplayDiskspace = false;
bool showDisplayDiskspace2 = false;
bool showDisplayTitle = false;
bool showDisplayVUMeter = false;

// These starting values are repeated in setAttachDefaults; change both together.
int32 baudrate = 19200;
int32 serialport = 1;
int32 toggletime = 5;
int32 screen = 0;
int32 brightness = 50;
int32 contrast = 55;
int32 dispState = 0;

char line1[kLineLength];
char line2[kLineLength];
char line3[kLineLength];
char line4[kLineLength];
char line5[kLineLength];
char line6[kLineLength];
char line7[kLineLength];
char line8[kLineLength];
char lastTitle[kTitleLength];

CLAmp_FrontEnd* remote = nullptr;
BRoster roster;

char* customLine(int index) {
    static char* const lines[8] = {line1, line2, line3, line4, line5, line6, line7, line8};
    return index >= 0 && index < 8 ? lines[index] : nullptr;
}

// Returns a reference, so callers can flip the flag in place; page 9 gives flags[8],
// showDisplayTitle.
bool& pageFlag(int page) {
    static bool* const flags[10] = {&showDisplayUser,        &showDisplayUser2,       &showDisplaySystem,
                                    &showDisplayMemory,      &showDisplayPerformance, &showDisplayPerformance2,
                                    &showDisplayDiskspace,   &showDisplayDiskspace2,  &showDisplayTitle,
                                    &showDisplayVUMeter};
    static bool none = false;
    if (page < 1 || page > 10) {
        // Drops anything written through an earlier out-of-range reference, so page 0 or 11 reads
        // as off.
        none = false;
        return none;
    }
    return *flags[page - 1];
}

const char* pageName(int page) {
    static const char* const names[10] = {
        "Custom",
        "Custom2",
        "System",
        "Memory",
        "Performance (percent)",
        "Performance (bargraph)",
        "Diskspace (percent)",
        "Diskspace (bargraph)",
        "CL-Amp - Title",
        "VU-Meter",
    };
    return page >= 1 && page <= 10 ? names[page - 1] : nullptr;
}

// Calling this after readConfig would overwrite the loaded settings.
void setAttachDefaults() {
    running = false;
    paused = false;
    remoteInit = false;
    waitingForDevice = false;
    for (int page = 1; page <= 10; ++page) {
        pageFlag(page) = false;
    }
    baudrate = 19200;
    serialport = 1;
    toggletime = 5;
    screen = 0;
    brightness = 50;
    contrast = 55;
    dispState = 0;
    for (int i = 0; i < 8; ++i) {
        // Fills all 20 bytes and leaves no terminator, so readers must bound the length.
        std::memset(customLine(i), ' ', kLineLength);
    }
    std::memset(lastTitle, ' ', kTitleLength);
}
