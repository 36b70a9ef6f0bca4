// BRoster: which applications run on this session and where their files
// are. An application runs while its signature's bus name has an owner.
// The registry of files maps each signature this system knows to its file,
// found beside the running program first, then beside the kit library (both
// the build tree's bin/ when built) and then in the installed folders.
#pragma once

#include <string>
#include <vector>

#include "platform/Entry.h"
#include "platform/SupportDefs.h"

class BMessage;

class BRoster {
public:
    BRoster() = default;

    bool IsRunning(const char* signature) const;
    // Starts the registered program of the signature directly (no shell),
    // without arguments; `team` gets its process id.
    status_t Launch(const char* signature, BMessage* initialMessage = nullptr,
                    team_id* team = nullptr) const;
    status_t FindApp(const char* signature, entry_ref* ref) const;
};

extern const BRoster* be_roster;

namespace tezu::kit {
// The folders searched for registered files, in order: the running
// program's, the kit library's, then the installed ones.
std::vector<std::string> applicationSearchPath();
// The file name registered for a signature, or empty.
std::string registeredFileName(const std::string& signature);
}  // namespace tezu::kit
