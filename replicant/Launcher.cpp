// The program the user starts: it asks the tray host to add the replicant
// unless an item named "Tezu" is there already, and ends at once. It runs
// once at a time: a second start meanwhile does nothing.
//
// On Linux nothing else keeps a tray host running, so when none runs the
// launcher starts tezu-deskbar (and the player link) in the background
// first. The first time it adds its item it also writes the user's
// autostart entries, so the host comes back at the next login and restores
// the item.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Application.h"
#include "platform/Autostart.h"
#include "platform/Bus.h"
#include "platform/Deskbar.h"
#include "platform/File.h"
#include "platform/Roster.h"
#include "tezu/Version.h"

namespace {
constexpr const char* kSignature = "application/x-vnd.Tezu";
constexpr const char* kItemName = "Tezu";

constexpr const char* kUsage =
    "usage: tezu\n"
    "\n"
    "Adds Tezu to the tray (once: starting it again changes nothing). When no\n"
    "tray host runs, starts tezu-deskbar and tezu-mpris-bridge in the background\n"
    "first, with their messages in $XDG_STATE_HOME/tezu/.\n"
    "  --help     print this help\n"
    "  --version  print the version\n";

// How long the host may take to own its bus name.
constexpr auto kHostStartTimeout = std::chrono::seconds(5);

bool startTrayHost(std::string* failure);
}  // namespace

class Launcher : public BApplication {
public:
    // `added` says whether it added the item; `failure` gets one line when
    // the item could not be added.
    Launcher(bool* added, std::string* failure);
    ~Launcher() override = default;
};

Launcher::Launcher(bool* added, std::string* failure) : BApplication(kSignature) {
    // Tezu launches once at a time: a second start (a double click on the
    // menu entry) finds the first one's name on the bus and leaves the tray
    // to it, so that the item is not added twice onto the one module.
    if (InitCheck() == B_ALREADY_RUNNING) {
        return;
    }
    BDeskbar deskbar;
    if (!deskbar.IsRunning() && !startTrayHost(failure)) {
        return;
    }
    if (deskbar.HasItem(kItemName)) {
        return;
    }
    BRoster roster;
    entry_ref ref;
    if (roster.FindApp(kSignature, &ref) != B_OK) {
        *failure = "tezu: " + tezu::kit::registeredFileName(kSignature) +
                   " is not installed beside the kit (lib/tezu); reinstall Tezu";
        return;
    }
    std::string why;
    if (deskbar.AddItem(&ref, nullptr, &why) != B_OK) {
        *failure = "tezu: the tray host did not add Tezu from " + ref.path + ": " + why;
        return;
    }
    *added = true;
}

namespace {

// The folder where programs started here keep their messages.
std::string logFolder() {
    return tezu::kit::stateDirectory() + "/tezu";
}

// Starts `program` in the background with its messages in the log folder.
// Returns its process id, or -1 after saying why.
pid_t startInBackground(const std::string& program, const std::string& path, std::string* failure) {
    if (status_t s = tezu::kit::makePrivateFolders(logFolder()); s != B_OK) {
        *failure = "tezu: cannot make the folder " + logFolder() + " for the messages of " +
                   program + ": " + strstatus(s);
        return -1;
    }
    std::string log = logFolder() + "/" + program + ".log";
    pid_t pid = -1;
    status_t s = tezu::kit::startDetached(path, {}, log, &pid);
    if (s != B_OK) {
        *failure =
            "tezu: cannot start " + path + " with its messages in " + log + ": " + strstatus(s);
        return -1;
    }
    return pid;
}

// Whether the process has ended. Not being our child, it may stay a zombie
// until whoever adopted it reaps it.
bool hasEnded(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Starts the tray host and waits until it owns its bus name.
bool startTrayHost(std::string* failure) {
    std::string host = tezu::kit::findProgram("tezu-deskbar");
    if (host.empty()) {
        *failure = "tezu: no tray host runs, and tezu-deskbar is neither beside " +
                   tezu::kit::programDirectory() +
                   "/tezu nor on PATH; install Tezu completely or start a tray host";
        return false;
    }
    pid_t pid = startInBackground("tezu-deskbar", host, failure);
    if (pid < 0) {
        return false;
    }
    std::string log = logFolder() + "/tezu-deskbar.log";
    BDeskbar deskbar;
    auto deadline = std::chrono::steady_clock::now() + kHostStartTimeout;
    while (!deskbar.IsRunning()) {
        if (hasEnded(pid)) {
            *failure = "tezu: the tray host " + host + " ended at once; its messages are in " + log;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *failure = "tezu: the tray host " + host +
                       " did not come up within 5 s; its messages are in " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "tezu: started the tray host %s (process %d); its messages go to %s\n",
                 host.c_str(), int(pid), log.c_str());

    // The player link comes along, so the title page works in this session too.
    if (std::string bridge = tezu::kit::findProgram("tezu-mpris-bridge"); !bridge.empty()) {
        std::string ignored;
        pid_t bridgePid = startInBackground("tezu-mpris-bridge", bridge, &ignored);
        if (bridgePid > 0) {
            std::fprintf(stderr, "tezu: started the player link %s (process %d)\n", bridge.c_str(),
                         int(bridgePid));
        }
    }
    return true;
}

// The user's autostart entries for the host and the player link, written
// when the item is added and missing; "Exit" removes them again.
void writeAutostartEntries() {
    if (const char* off = std::getenv("TEZU_NO_AUTOSTART"); off && *off) {
        return;
    }
    struct Entry {
        const char* file;
        const char* program;
        const char* name;
        const char* comment;
    };
    const Entry entries[] = {
        {tezu::kit::kHostAutostartEntry, "tezu-deskbar", "Tezu tray host",
         "Holds Tezu in the tray and brings it back at login"},
        {tezu::kit::kBridgeAutostartEntry, "tezu-mpris-bridge", "Tezu player link",
         "Shows what an MPRIS media player plays on Tezu's title page"},
    };
    for (const Entry& e : entries) {
        std::string path = tezu::kit::findProgram(e.program);
        std::string exec = tezu::kit::desktopExecValue({path});
        if (path.empty() || exec.empty()) {
            continue;
        }
        bool written = false;
        status_t s = tezu::kit::addAutostartEntry(
            e.file, tezu::kit::autostartEntryText(e.name, e.comment, exec, path), &written);
        if (s != B_OK) {
            std::fprintf(stderr, "tezu: cannot write %s/%s: %s\n",
                         tezu::kit::autostartDirectory().c_str(), e.file, strstatus(s));
        } else if (written) {
            std::fprintf(stderr, "tezu: %s starts at login from now on (%s/%s)\n", e.program,
                         tezu::kit::autostartDirectory().c_str(), e.file);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tezu %s\n", TEZU_VERSION);
        return 0;
    }
    if (argc > 1) {
        // After --help or --version the wrong one is what follows it.
        bool known = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                     std::strcmp(argv[1], "--version") == 0;
        std::fprintf(stderr, "tezu: %s argument \"%s\"\n", known ? "unexpected" : "unknown",
                     argv[known ? 2 : 1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!tezu::kit::Bus::get()) {
        return 1;  // the kit has said why
    }
    std::string failure;
    // The message loop is never run: the launcher's work is done in its constructor.
    bool added = false;
    auto* launcher = new Launcher(&added, &failure);
    delete launcher;
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    if (added) {
        writeAutostartEntries();
    }
    return 0;
}
