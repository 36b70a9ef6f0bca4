/*
 * Decides whether an add-on file may be loaded, loads it with dlopen, and runs queued jobs on one
 * worker thread. openAddOn comes first, and loadAddOn works from the descriptor it returns. The
 * two halves do not call each other: a posted job has to do the loading. jobs_ and stopping_ are
 * shared between threads and touched only under lock_.
 */
#include "deskbar/AddOnLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>

#include <cstdio>

namespace tezu::deskbar {

namespace {

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // An entry too large for the buffer makes getpwuid_r fail; the refusal then gives the bare
    // user number.
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
        return std::string(" (") + found->pw_name + ")";
    }
    return {};
}

}  // namespace

std::string addOnRefusal(const struct stat& info, uid_t user) {
    if (!S_ISREG(info.st_mode)) {
        return std::string("it is ") + tezu::kit::fileKind(info.st_mode) + ", not a regular file";
    }
    if (info.st_uid != user && info.st_uid != 0) {
        return "it belongs to user " + std::to_string(info.st_uid) + userName(info.st_uid) +
               ", not to you or root";
    }
    // Mode 0775 has the group write bit 020 and is refused; 0755 has neither bit and passes.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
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
    std::string refusal = addOnRefusal(file.info, ::geteuid());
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

// thread_ is declared last, so the lock, the queue and the flag exist before loop() uses them.
AddOnLoader::AddOnLoader() : thread_([this] { loop(); }) {}

AddOnLoader::~AddOnLoader() {
    stop();
}

void AddOnLoader::post(Job job) {
    {
        std::lock_guard lock(lock_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            job = nullptr;
        }
    }
    // Still set only when stop() came first: the job is then refused here, on the poster's own
    // thread and outside the lock.
    if (job) {
        job(false);
    } else {
        wake_.notify_one();
    }
}

void AddOnLoader::stop() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AddOnLoader::loop() {
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            std::deque<Job> left;
            left.swap(jobs_);
            lock.unlock();
            for (Job& job : left) {
                job(false);
            }
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Released while the job runs, so post() does not wait behind a slow load.
        lock.unlock();
        job(true);
        lock.lock();
    }
}

}  // namespace tezu::deskbar
