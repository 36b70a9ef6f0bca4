// The plug-in's own reading of the settings file: it looks only at lines
// that begin "ser:" (the port, 1 to 4) and "baud:" (9600 or 19200). The
// program's positional layout holds no such lines; users add them after
// the program's first 1024 bytes, which the program's writer keeps.
#pragma once

#include <cstddef>
#include <string>

#include "platform/SupportDefs.h"

namespace tezu::plugin {

// The line buffer of the reader: a line counts with at most 1023 bytes.
constexpr size_t kLineBufferSize = 1024;

constexpr const char* kConfigAlert = "Can't read config-file!";
constexpr const char* kPortLineAlert = "Edit config file!\nSet comport to 1,2,3 or 4!";
constexpr const char* kBaudLineAlert = "Edit config file!\nSet baudrate to 9600 or 19200!";

enum class SettingsResult {
    ok,       // the line was a setting, or it was skipped
    badPort,  // a "ser:" line with a value other than 1 to 4
    badBaud,  // a "baud:" line with a value other than 9600 or 19200
};

// Port and rate as the lines set them; a value that no line sets keeps
// what the caller put there.
struct PortSettings {
    int32 serialport = 0;
    int32 baudrate = 0;
};

// Applies one line as the line reader stored it (`length` bytes, the line
// feed already gone). The text of a line ends at its first NUL byte, as in
// the reader's cleared buffer: a line of NUL bytes counts as empty.
SettingsResult applySettingsLine(const char* line, size_t length, PortSettings* settings);

// Reads a whole file's bytes line by line as the plug-in's reader does with
// its 1024-byte buffer: a line feed ends a line, at most 1023 bytes of a
// line count and the rest of an over-long line is skipped. Stops at the
// first bad line.
SettingsResult parseSettings(const uint8* data, size_t size, PortSettings* settings);

// The alert text of a failed result (empty for ok).
const char* alertText(SettingsResult result);

}  // namespace tezu::plugin
