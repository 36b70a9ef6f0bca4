#include "platform/Roster.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Bus.h"

namespace {
const BRoster defaultRoster;

// The files of the applications this system knows, by signature.
struct Registration {
    const char* signature;
    const char* file;
};
constexpr Registration kRegistry[] = {
    {"application/x-vnd.tezu", "tezu-replicant.so"},
    {"application/x-vnd.be-tskb", "tezu-deskbar"},
    {"application/x-vnd.dunmir-clamp", "tezu-mpris-bridge"},
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string programDirectory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    path[n] = 0;
    std::string p(path);
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
std::string kitDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&programDirectory), &info) == 0 || !info.dli_fname) {
        return {};
    }
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) {
        return {};
    }
    std::string p(resolved);
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
}  // namespace

const BRoster* be_roster = &defaultRoster;

namespace tezu::kit {

std::vector<std::string> applicationSearchPath() {
    std::vector<std::string> dirs;
    if (auto dir = programDirectory(); !dir.empty()) {
        dirs.push_back(dir);
    }
    // The kit's own folder holds the add-ons too, in the build tree and
    // installed, so programs kept elsewhere (tests, tools) find them.
    if (auto dir = kitDirectory(); !dir.empty() && (dirs.empty() || dirs.front() != dir)) {
        dirs.push_back(dir);
    }
#ifdef TEZU_LIBDIR
    dirs.push_back(TEZU_LIBDIR);
#endif
#ifdef TEZU_BINDIR
    dirs.push_back(TEZU_BINDIR);
#endif
    return dirs;
}

std::string registeredFileName(const std::string& signature) {
    std::string key = lower(signature);
    for (auto& r : kRegistry) {
        if (key == r.signature) {
            return r.file;
        }
    }
    return {};
}

}  // namespace tezu::kit

bool BRoster::IsRunning(const char* signature) const {
    if (!signature) {
        return false;
    }
    auto* bus = tezu::kit::Bus::get();
    std::string name = tezu::kit::busNameForSignature(signature);
    return bus && !name.empty() && bus->nameHasOwner(name);
}

status_t BRoster::FindApp(const char* signature, entry_ref* ref) const {
    if (!signature || !ref) {
        return B_BAD_VALUE;
    }
    std::string file = tezu::kit::registeredFileName(signature);
    if (file.empty()) {
        return B_NAME_NOT_FOUND;
    }
    for (auto& dir : tezu::kit::applicationSearchPath()) {
        std::string path = dir + "/" + file;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *ref = entry_ref(path);
            return B_OK;
        }
    }
    return B_ENTRY_NOT_FOUND;
}

status_t BRoster::Launch(const char* signature, BMessage* initialMessage, team_id* team) const {
    (void)initialMessage;
    entry_ref ref;
    status_t s = FindApp(signature, &ref);
    if (s != B_OK) {
        return s;
    }
    if (access(ref.path.c_str(), X_OK) != 0 || ref.path.ends_with(".so")) {
        return B_NOT_ALLOWED;  // an add-on is loaded, not started
    }
    // Started directly, without a shell, detached from us by a double fork
    // so it is not left a zombie of ours.
    std::string path = ref.path;
    char* argv[] = {path.data(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return B_FROM_ERRNO(errno);
    }
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return B_FROM_ERRNO(errno);
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execv(argv[0], argv);
            int err = errno;
            [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
            _exit(127);
        }
        [[maybe_unused]] ssize_t n = write(report[1], &grandchild, sizeof grandchild);
        _exit(0);
    }
    close(report[1]);
    waitpid(child, nullptr, 0);
    pid_t grandchild = -1;
    int err = 0;
    ssize_t got = read(report[0], &grandchild, sizeof grandchild);
    ssize_t failed = read(report[0], &err, sizeof err);  // data only when exec failed
    close(report[0]);
    if (got != sizeof grandchild || grandchild <= 0) {
        return B_ERROR;
    }
    if (failed == sizeof err) {
        return B_FROM_ERRNO(err);
    }
    if (team) {
        *team = grandchild;
    }
    return B_OK;
}
