/*
 * Maps an application signature to a file on disk, starts that file as an independent process, and
 * asks the bus whether a signature is in use. FindApp turns the signature into a registered file
 * name, then searches for it as an add-on or as a program; Launch builds on FindApp and passes the
 * path to startDetached. A search tries its folders in order and takes the first match, so the
 * order in which a folder list is built is its precedence. Nothing is cached: each search reads
 * the environment and the file system anew.
 */
#include "platform/Roster.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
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
// Signatures here must be in lower case, since registeredFileName lowers only the string it is
// asked for. The ending of the file name matters too: ".so" selects the add-on search and makes
// Launch refuse.
constexpr Registration kRegistry[] = {
    {"application/x-vnd.tezu", "tezu-replicant.so"},
    {"application/x-vnd.be-tskb", "tezu-deskbar"},
    {"application/x-vnd.dunmir-clamp", "tezu-mpris-bridge"},
};

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular-file test is needed because a folder can pass X_OK as well.
bool isProgram(const std::string& path) {
    return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

// Keeps the first position of a repeated folder. The comparison is textual, so two spellings of
// one folder both stay.
void addOnce(std::vector<std::string>& dirs, const std::string& dir) {
    if (!dir.empty() && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
        dirs.push_back(dir);
    }
}

// Empty entries are dropped, not read as the current folder: "/a::/b:" gives "/a" and "/b". A null
// list gives no folders.
std::vector<std::string> splitPath(const char* list) {
    std::vector<std::string> dirs;
    std::string all = list ? list : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t colon = all.find(':', start);
        std::string dir =
            all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty()) {
            dirs.push_back(dir);
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return dirs;
}

}  // namespace

const BRoster* be_roster = &defaultRoster;

namespace tezu::kit {

std::string programDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    path[n] = 0;
    return folderOf(path);
}

std::string kitDirectory() {
    Dl_info info{};
    // Looking up this function's own address yields the file this code was loaded from, whichever
    // program is running.
    if (dladdr(reinterpret_cast<void*>(&kitDirectory), &info) == 0 || !info.dli_fname) {
        return {};
    }
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) {
        return {};
    }
    return folderOf(resolved);
}

std::vector<std::string> addOnSearchPath(const char* overridePath, const std::string& programDir,
                                         const std::string& kitDir) {
    std::vector<std::string> dirs = splitPath(overridePath);
    // Without this test an empty folder would become "/../lib/tezu", an absolute path from the
    // root.
    if (!programDir.empty()) {
        addOnce(dirs, programDir + "/../lib/tezu");
    }
    addOnce(dirs, programDir);
    addOnce(dirs, kitDir);
    return dirs;
}

std::vector<std::string> addOnSearchPath() {
    return addOnSearchPath(std::getenv("TEZU_ADDON_PATH"), programDirectory(), kitDirectory());
}

std::string findAddOn(const std::string& file) {
    for (auto& dir : addOnSearchPath()) {
        std::string path = dir + "/" + file;
        if (isRegularFile(path)) {
            return path;
        }
    }
    return {};
}

std::string findProgram(const std::string& name) {
    std::vector<std::string> dirs;
    addOnce(dirs, programDirectory());
    // The kit is in lib/tezu of an installed tree and beside the programs
    // in the build tree.
    if (std::string kit = kitDirectory(); !kit.empty()) {
        // With the kit in /opt/t/lib/tezu this names /opt/t/bin.
        addOnce(dirs, kit + "/../../bin");
        addOnce(dirs, kit);
    }
    // PATH comes last, so a program of the same name elsewhere does not hide the one beside the
    // kit.
    for (auto& dir : splitPath(std::getenv("PATH"))) {
        addOnce(dirs, dir);
    }
    for (auto& dir : dirs) {
        std::string path = dir + "/" + name;
        if (isProgram(path)) {
            return path;
        }
    }
    return {};
}

status_t startDetached(const std::string& path, const std::vector<std::string>& args,
                       const std::string& logPath, pid_t* pid) {
    std::vector<std::string> argvStrings{path};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // These pointers refer to the buffers of argvStrings, which must stay unchanged until the
    // exec. Both lists are built before the fork because a child of a threaded process must not
    // allocate.
    std::vector<char*> argv;
    for (auto& a : argvStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int log = -1;
    if (!logPath.empty()) {
        log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (log < 0) {
            return B_FROM_ERRNO(errno);
        }
    }
    int report[2];
    // Close-on-exec makes a successful exec close the program's write end, so the parent reads end
    // of file instead of an error number.
    if (pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        if (log >= 0) {
            close(log);
        }
        return B_FROM_ERRNO(err);
    }
    // Started directly, without a shell, detached from us by a double fork
    // so it is not left a zombie of ours.
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        if (log >= 0) {
            close(log);
        }
        return B_FROM_ERRNO(err);
    }
    if (child == 0) {
        // The new session belongs to this short-lived child. The grandchild is not its leader, so
        // opening a terminal cannot give it a controlling one.
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // A caller that takes its signals on a thread of its own has
            // them blocked; the program starts with none blocked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
            }
            // The copies dup2 makes stay open across the exec. Without a log the program keeps the
            // caller's output and error.
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            int err = errno;
            [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
            // _exit skips the exit handlers and stdio buffers inherited from the caller, which
            // would otherwise run or be flushed twice.
            _exit(127);
        }
        // If the second fork failed this sends -1, which the parent turns into B_ERROR.
        [[maybe_unused]] ssize_t n = write(report[1], &grandchild, sizeof grandchild);
        _exit(0);
    }
    // The parent's own write end must go before the reads, or they would never see end of file.
    close(report[1]);
    if (log >= 0) {
        close(log);
    }
    // Reaps the middle child, which exits right after its fork, so the wait is short.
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
    if (pid) {
        *pid = grandchild;
    }
    return B_OK;
}

// Letter case is ignored: "application/x-vnd.Be-TSKB" gives "tezu-deskbar".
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
    // Without a bus, or with a signature that yields no bus name, the answer is false.
    auto* bus = tezu::kit::Bus::get();
    std::string name = tezu::kit::busNameForSignature(signature);
    return bus && !name.empty() && bus->nameHasOwner(name);
}

// B_NAME_NOT_FOUND means the signature is not registered, B_ENTRY_NOT_FOUND that its file is in
// none of the folders. `ref` is written only on success.
status_t BRoster::FindApp(const char* signature, entry_ref* ref) const {
    if (!signature || !ref) {
        return B_BAD_VALUE;
    }
    std::string file = tezu::kit::registeredFileName(signature);
    if (file.empty()) {
        return B_NAME_NOT_FOUND;
    }
    std::string path =
        file.ends_with(".so") ? tezu::kit::findAddOn(file) : tezu::kit::findProgram(file);
    if (path.empty()) {
        return B_ENTRY_NOT_FOUND;
    }
    *ref = entry_ref(path);
    return B_OK;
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
    pid_t pid = -1;
    // B_OK means the program was executed, not that it owns its bus name yet, so IsRunning may
    // still be false right afterwards.
    s = tezu::kit::startDetached(ref.path, {}, "", &pid);
    if (s == B_OK && team) {
        *team = pid;
    }
    return s;
}
