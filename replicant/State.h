// The state record: the settings and run-time flags of the replicant, one
// set per process, read and written only on the tray window's thread.
#pragma once

#include "platform/Roster.h"
#include "platform/SupportDefs.h"

class CLAmp_FrontEnd;

extern bool running;     // the link is up: port open, rate set, module initialised
extern bool paused;      // the page cycle is held
extern bool remoteInit;  // the player front end's thread has been started
// The device went away while the link ran; the link is down and its return
// is watched, to start the link again with `run`'s steps when it opens.
extern bool waitingForDevice;

// Page 1 to page 10 take part in the cycle.
extern bool showDisplayUser;
extern bool showDisplayUser2;
extern bool showDisplaySystem;
extern bool showDisplayMemory;
extern bool showDisplayPerformance;
extern bool showDisplayPerformance2;
extern bool showDisplayDiskspace;
extern bool showDisplayDiskspace2;
extern bool showDisplayTitle;
extern bool showDisplayVUMeter;

extern int32 baudrate;    // 9600 or 19200
extern int32 serialport;  // 1 to 4
extern int32 toggletime;  // seconds each page stays on the module
extern int32 screen;      // page on the module; 0 before the first page of a cycle
extern int32 brightness;  // backlight 0 to 100
extern int32 contrast;    // contrast 0 to 100
extern int32 dispState;   // 1 while the module is on, 0 while it is off

// The custom text rows of pages 1 and 2: 20 bytes each, no terminator of
// their own; a shorter text is followed by one NUL and then spaces.
constexpr int kLineLength = 20;
extern char line1[kLineLength];
extern char line2[kLineLength];
extern char line3[kLineLength];
extern char line4[kLineLength];
extern char line5[kLineLength];
extern char line6[kLineLength];
extern char line7[kLineLength];
extern char line8[kLineLength];

constexpr int kTitleLength = 40;
extern char lastTitle[kTitleLength];  // the title bytes last shown on page 9

extern CLAmp_FrontEnd* remote;  // the player front end
extern BRoster roster;          // asks whether the player runs

// The eight custom lines in order, for code that walks them.
char* customLine(int index);  // index 0 to 7

// The ten page flags in page order, for code that walks them.
bool& pageFlag(int page);  // page 1 to 10
// The page's name as the menu's "Display" lists it; null for no page.
const char* pageName(int page);

// The values the state record gets when the replicant is attached.
void setAttachDefaults();
