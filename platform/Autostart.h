// The user's XDG autostart entries, which bring Tezu back at every login on
// a desktop: the launcher writes them the first time it adds its item, and
// the tray host removes them when the last item leaves the tray.
#pragma once

#include <string>
#include <vector>

#include "platform/SupportDefs.h"

namespace tezu::kit {

// The entries Tezu keeps: the tray host and the player link.
constexpr const char* kHostAutostartEntry = "tezu-deskbar.desktop";
constexpr const char* kBridgeAutostartEntry = "tezu-mpris-bridge.desktop";

// settingsDirectory()/autostart.
TEZU_EXPORT std::string autostartDirectory();

// The value of an Exec key that runs `program` with `args`: each argument
// quoted when it holds a character the desktop entry format reserves, and
// escaped for the file. Empty when an argument cannot be written (a line
// break or another control character).
TEZU_EXPORT std::string desktopExecValue(const std::vector<std::string>& argv);

// The whole text of an autostart entry that runs `execValue`. Its TryExec
// is `program`, the path of the program it runs, so a desktop skips the
// entry once the program is gone (the package removed, the prefix deleted)
// instead of failing at every login.
TEZU_EXPORT std::string autostartEntryText(const std::string& name, const std::string& comment,
                                           const std::string& execValue,
                                           const std::string& program);

// Writes the entry `file` into the autostart folder (atomically, making the
// folder) unless a file of that name is there. `written` says whether it did.
TEZU_EXPORT status_t addAutostartEntry(const std::string& file, const std::string& text,
                                       bool* written);
// Removes it; B_OK also when it was not there.
TEZU_EXPORT status_t removeAutostartEntry(const std::string& file);

}  // namespace tezu::kit
