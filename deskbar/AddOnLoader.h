// Loading an add-on into the tray host. Any program on the session bus may
// ask for an item, so the file is checked on an open descriptor before any
// of its code runs: only a regular file, owned by the user who runs the
// host or by root, that nobody else may change. It is then loaded through
// that very descriptor (/proc/self/fd/N), so the file checked is the file
// loaded even when the path is changed in between. Opening a file can
// block (a hung network mount), and an add-on's own start-up code is not
// ours: all of it runs on a loader thread, never on the thread that
// answers verbs.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"

namespace tezu::deskbar {

// Why a file with this status may not be loaded into a host run by `user`;
// empty when it may. A file its group may change is loaded only when that
// group is its owner's alone (`groupIsOwnersAlone`): the group a system
// gives each user of their own, whose files umask 002 makes group-writable.
std::string addOnRefusal(const struct stat& info, uid_t user, bool groupIsOwnersAlone);

// The members of a group as the user database lists them.
struct GroupMembers {
    std::vector<uid_t> primary;              // users whose own group it is
    std::vector<std::string> supplementary;  // names the group lists
};
// Whether a group with these members has exactly one, the file's owner
// (`owner`, named `ownerName`). A group with no member at all is not
// anybody's alone: such groups own set-group-id programs.
bool isOwnersAloneGroup(const GroupMembers& members, uid_t owner, const std::string& ownerName);
// The members of group `gid` from the user database; nullopt when it has no
// such group or the database could not be read to its end.
std::optional<GroupMembers> groupMembers(gid_t gid);

// Opens and checks `path` for loading. A refused file gives B_NOT_ALLOWED
// (or B_BAD_TYPE when it is not a regular file) and says why in `error`.
tezu::kit::RegularFile openAddOn(const std::string& path);

// Loads the checked file; null with `*error` set when it does not load.
// The loader takes an object it has loaded before by the name it was
// loaded under: keep the descriptor of a loaded file open for as long as
// the process runs, so that its number is never used for another file.
void* loadAddOn(const tezu::kit::RegularFile& file, std::string* error);

// Runs jobs in the order they come, one at a time, on a thread that lives
// only while there are jobs: a host adds its items at start and then seldom
// again. stop() (and the destructor) waits for the job that runs and calls
// every job still waiting with false, so that it can answer whoever asked.
class AddOnLoader {
public:
    using Job = std::function<void(bool run)>;

    AddOnLoader();
    ~AddOnLoader();
    AddOnLoader(const AddOnLoader&) = delete;
    AddOnLoader& operator=(const AddOnLoader&) = delete;

    void post(Job job);
    void stop();

private:
    void loop();

    std::mutex lock_;
    std::condition_variable idle_;  // running_ went false
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool running_ = false;  // a thread is in loop() or about to be
    std::thread thread_;    // the running thread, until it detaches itself
};

}  // namespace tezu::deskbar
