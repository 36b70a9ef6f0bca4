// What the host tells the user when the settings file lacks the plug-in's
// "ser:" and "baud:" lines. The program's own writer never produces them
// but keeps whatever stands after its 1024 bytes, so the lines go at the
// end of the file.
#pragma once

#include <optional>
#include <string>

namespace tezu::vishost {

// One line for standard error, or empty when both lines are there and
// valid. `content` is the file's bytes, nullopt when it cannot be read.
// The suggested values are the port and rate the program itself uses, read
// from its positional lines 2 and 3, else "ser:1" and "baud:19200".
std::string settingsHint(const std::string& path, const std::optional<std::string>& content);

}  // namespace tezu::vishost
