#include "deskbar/AddOnLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace tezu::deskbar {

namespace {

std::string nameOf(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    return {};
}

std::string userName(uid_t uid) {
    std::string name = nameOf(uid);
    return name.empty() ? name : " (" + name + ")";
}

}  // namespace

bool isOwnersAloneGroup(const GroupMembers& members, uid_t owner, const std::string& ownerName) {
    bool othersPrimary = std::any_of(members.primary.begin(), members.primary.end(),
                                     [&](uid_t uid) { return uid != owner; });
    bool othersListed = std::any_of(
        members.supplementary.begin(), members.supplementary.end(),
        [&](const std::string& name) { return ownerName.empty() || name != ownerName; });
    bool ownerIn = !members.primary.empty() || !members.supplementary.empty();
    return ownerIn && !othersPrimary && !othersListed;
}

std::optional<GroupMembers> groupMembers(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    GroupMembers members;
    for (char** name = found->gr_mem; name && *name; ++name) {
        members.supplementary.emplace_back(*name);
    }
    // The walk through every user is the database's one shared cursor. A
    // walk that stops before the end (an entry too long for the buffer, a
    // database that fails) may have missed a member: no answer then.
    static std::mutex walk;
    std::lock_guard<std::mutex> hold(walk);
    setpwent();
    passwd user{};
    passwd* next = nullptr;
    std::vector<char> userBuffer(16384);
    int result = 0;
    while ((result = getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next)) == 0 && next) {
        if (next->pw_gid == gid) {
            members.primary.push_back(next->pw_uid);
        }
    }
    endpwent();
    if (result != ENOENT) {
        return std::nullopt;
    }
    return members;
}

std::string addOnRefusal(const struct stat& info, uid_t user, bool groupIsOwnersAlone) {
    if (!S_ISREG(info.st_mode)) {
        return std::string("it is ") + tezu::kit::fileKind(info.st_mode) + ", not a regular file";
    }
    if (info.st_uid != user && info.st_uid != 0) {
        return "it belongs to user " + std::to_string(info.st_uid) + userName(info.st_uid) +
               ", not to you or root";
    }
    if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !groupIsOwnersAlone)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        return std::string("others may change it (mode ") + mode +
               "); only add-ons that nobody else can change are loaded (chmod go-w)";
    }
    return {};
}

tezu::kit::RegularFile openAddOn(const std::string& path) {
    tezu::kit::RegularFile file = tezu::kit::openRegularFile(path, O_RDONLY);
    if (file.status != B_OK) {
        return file;
    }
    bool groupIsOwnersAlone = false;
    if (file.info.st_mode & S_IWGRP) {
        auto members = groupMembers(file.info.st_gid);
        groupIsOwnersAlone =
            members && isOwnersAloneGroup(*members, file.info.st_uid, nameOf(file.info.st_uid));
    }
    std::string refusal = addOnRefusal(file.info, ::geteuid(), groupIsOwnersAlone);
    if (!refusal.empty()) {
        file.fd.reset();
        file.status = B_NOT_ALLOWED;
        file.error = refusal;
    }
    return file;
}

void* loadAddOn(const tezu::kit::RegularFile& file, std::string* error) {
    std::string self = "/proc/self/fd/" + std::to_string(file.fd.get());
    // Add-ons stay loaded once loaded: code of theirs may still run in the
    // kit's threads (timers, bus) after their view is gone.
    void* handle = ::dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader names the descriptor's path; the caller names the file.
        const char* why = ::dlerror();
        *error = why ? why : "it does not load";
        // With descriptor 7, "/proc/self/fd/7: file too short" becomes "file too short"; the 2
        // covers the colon and the space.
        if (error->rfind(self + ": ", 0) == 0) {
            error->erase(0, self.size() + 2);
        }
    }
    return handle;
}

AddOnLoader::AddOnLoader() = default;

AddOnLoader::~AddOnLoader() {
    stop();
}

void AddOnLoader::post(Job job) {
    std::unique_lock lock(lock_);
    if (stopping_) {
        lock.unlock();
        job(false);
        return;
    }
    jobs_.push_back(std::move(job));
    if (!running_) {
        running_ = true;
        // It waits for the lock before it looks at thread_.
        thread_ = std::thread([this] { loop(); });
    }
}

void AddOnLoader::stop() {
    std::unique_lock lock(lock_);
    stopping_ = true;  // no thread starts from now on
    idle_.wait(lock, [this] { return !running_; });
}

void AddOnLoader::loop() {
    std::unique_lock lock(lock_);
    while (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        bool run = !stopping_;
        lock.unlock();
        job(run);
        lock.lock();
    }
    running_ = false;
    // Detached, its stack goes back to the C library as it ends, for the
    // process's next thread to take, rather than at the next post.
    thread_.detach();
    idle_.notify_all();
    // From here on nothing of ours is touched but the lock, as it is let go.
}

}  // namespace tezu::deskbar
