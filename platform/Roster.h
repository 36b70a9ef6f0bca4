// BRoster: which applications run on this session and where their files
// are. An application runs while its signature's bus name has an owner.
// The registry of files maps each signature this system knows to its file:
// an add-on is found with findAddOn, a program with findProgram.
#pragma once

#include <string>
#include <vector>

#include "platform/Entry.h"
#include "platform/SupportDefs.h"

class BMessage;

class TEZU_EXPORT BRoster {
public:
    BRoster() = default;

    bool IsRunning(const char* signature) const;
    // Starts the registered program of the signature directly (no shell),
    // without arguments; `team` gets its process id.
    status_t Launch(const char* signature, BMessage* initialMessage = nullptr,
                    team_id* team = nullptr) const;
    status_t FindApp(const char* signature, entry_ref* ref) const;
};

extern TEZU_EXPORT const BRoster* be_roster;

namespace tezu::kit {

// The one finder of this system's add-ons and libraries (the tray item, the
// plug-in, the desktop backend). The folders, in order: those of
// TEZU_ADDON_PATH (colon-separated, for a user who keeps them elsewhere),
// ../lib/tezu beside the running program (an installed tree, wherever it was
// unpacked), then the folders of the running program and of the kit library
// (the build tree, where everything is in bin/). Nothing is compiled in, so
// an installed program never looks into a source or build tree.
TEZU_EXPORT std::vector<std::string> addOnSearchPath(const char* overridePath,
                                                     const std::string& programDir,
                                                     const std::string& kitDir);
TEZU_EXPORT std::vector<std::string> addOnSearchPath();
// The path of the add-on file `file` (a regular file), or empty.
TEZU_EXPORT std::string findAddOn(const std::string& file);

// A program of this system: beside the running program, beside the kit
// library (bin/ of the kit's tree), then on PATH. Empty when not found.
TEZU_EXPORT std::string findProgram(const std::string& name);

// The folder of the running program and of the kit library, or empty.
TEZU_EXPORT std::string programDirectory();
std::string kitDirectory();

// Starts `path` with `args`, detached from the caller (its own session, not
// a child of ours), with standard input from /dev/null and, when `logPath`
// is not empty, standard output and error appended to that file (made
// private to the user). `pid` gets the program's process id.
TEZU_EXPORT status_t startDetached(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& logPath, pid_t* pid);

// The file name registered for a signature, or empty.
TEZU_EXPORT std::string registeredFileName(const std::string& signature);

}  // namespace tezu::kit
