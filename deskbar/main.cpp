// tezu-deskbar: the tray host, and the command that talks to it.
//
//   tezu-deskbar [--headless]     runs the host
//   tezu-deskbar VERB [ARGS...]   asks the running host (items, icon, menu, ...)

#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "deskbar/ExitStatus.h"
#include "deskbar/Host.h"
#include "deskbar/Verbs.h"
#include "platform/Bus.h"
#include "platform/Deskbar.h"
#include "platform/Display.h"
#include "platform/Message.h"
#include "platform/Messenger.h"
#include "platform/StopSignals.h"
#include "tezu/Version.h"

namespace {

void printUsage(FILE* to) {
    std::fprintf(to,
                 "usage: tezu-deskbar [--headless]\n"
                 "       tezu-deskbar VERB [ARGS...]\n"
                 "\n"
                 "The tray host that holds Tezu: in the desktop's tray when there is a display,\n"
                 "headless otherwise. With a verb, asks the running host instead.\n"
                 "  --headless  never load the desktop backend, even with a display\n"
                 "  --help      print this help\n"
                 "  --version   print the version\n"
                 "\n"
                 "verbs:\n");
    for (const VerbInfo& v : verbs()) {
        std::string usage = verbUsage(v);
        std::fprintf(to, "  %s\n      %s\n", usage.c_str(), v.help);
    }
    std::fprintf(to,
                 "\n"
                 "exit status: %d when done; %d on a failure, said on standard error; %d for an\n"
                 "unknown verb or option or wrong arguments; %d when another tray host already\n"
                 "runs on this session, which is no failure: a service need not start it again\n",
                 kExitDone, kExitFailed, kExitUsage, kExitAnotherHost);
}

// The desktop backend lives in a library of its own so that a headless host
// never maps Qt. It is used when a display is there and the library loads.
void installDesktopBackend() {
    std::string why;
    if (tezu::display::installDesktopBackend(&why)) {
        return;
    }
    if (!tezu::display::displayPresent()) {
        std::fprintf(stderr, "tezu-deskbar: no display; running headless\n");
    } else {
        std::fprintf(stderr,
                     "tezu-deskbar: %s: the desktop backend did not load; running headless\n",
                     why.c_str());
    }
}

int runHost(bool headless) {
    // One malloc arena for all threads, before any starts: a handful of
    // threads that allocate little each kept an arena of their own, some
    // 40 KiB of the host's private memory, for no contention worth a lock.
    mallopt(M_ARENA_MAX, 1);
    // Signals end the host through its own loop, from a thread of their
    // own, and end it at once when something holds it past the grace time.
    tezu::kit::StopSignals stop("tezu-deskbar");
    signal(SIGPIPE, SIG_IGN);
    // The bus thread starts here, with the signals blocked as every thread.
    if (!tezu::kit::Bus::get()) {
        return kExitFailed;  // the kit has said why
    }

    installWindowListingBackend();
    if (!headless) {
        installDesktopBackend();
    }
    auto* host = new Host();
    if (host->InitCheck() != B_OK) {
        const bool another = host->InitCheck() == B_ALREADY_RUNNING;
        if (another) {
            std::fprintf(stderr, "tezu-deskbar: a tray host already runs on this session\n");
        } else {
            std::fprintf(stderr, "tezu-deskbar: cannot own the tray's bus name: %s\n",
                         strstatus(host->InitCheck()));
        }
        delete host;
        return another ? kExitAnotherHost : kExitFailed;
    }
    stop.onStop([host] { host->Quit(); });
    // The host belongs to its session: when the session bus goes, it ends
    // (a failure, for a unit's Restart=on-failure), closing the module's port
    // on the way out and saving nothing. It is the stop a signal asks for,
    // so the same grace time bounds it.
    std::atomic<bool> busLost{false};
    tezu::kit::Bus::get()->setLostHandler([&stop, &busLost] {
        busLost = true;
        stop.request();
    });
    host->Run();
    tezu::kit::Bus::get()->setLostHandler(nullptr);
    stop.onStop(nullptr);
    host->stopLoading();
    // An open menu or alert holds the shelf's thread; answer it first.
    tezu::display::backend().shutDown();
    if (ShelfWindow* shelf = host->shelf()) {
        shelf->Lock();
        shelf->Quit();
    }
    delete host;
    return busLost ? kExitFailed : kExitDone;
}

int runVerb(const std::string& verb, const std::vector<std::string>& args) {
    if (!tezu::kit::Bus::get()) {
        return kExitFailed;  // the kit has said why
    }
    BMessenger host(kDeskbarSignature);
    if (!host.IsValid()) {
        std::fprintf(
            stderr, "tezu-deskbar: no tray host runs on this session (start tezu-deskbar first)\n");
        return kExitFailed;
    }
    BMessage request(kVerbRequest), reply;
    request.AddString("verb", verb);
    for (auto& a : args) {
        request.AddString("arg", a);
    }
    // Menus wait for the replicant to open them; allow for a busy host.
    status_t s = host.SendMessage(&request, &reply, 10000000, 60000000);
    if (s != B_OK || reply.what != kVerbReply) {
        std::fprintf(stderr, "tezu-deskbar: the host did not answer: %s\n", strstatus(s));
        return kExitFailed;
    }
    std::fputs(reply.GetString("out", ""), stdout);
    std::fputs(reply.GetString("err", ""), stderr);
    return reply.GetInt32("code", kExitFailed);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return runHost(false);
    }
    if (args[0] == "--headless" && args.size() == 1) {
        return runHost(true);
    }
    if (args[0] == "--help" || args[0] == "-h") {
        printUsage(stdout);
        return kExitDone;
    }
    if (args[0] == "--version" && args.size() == 1) {
        std::printf("tezu-deskbar %s\n", TEZU_VERSION);
        return kExitDone;
    }
    if (args[0] == "--headless" || args[0] == "--version") {
        std::fprintf(stderr, "tezu-deskbar: unexpected argument \"%s\" after %s\n", args[1].c_str(),
                     args[0].c_str());
        printUsage(stderr);
        return kExitUsage;
    }
    if (args[0].starts_with("-") || !findVerb(args[0])) {
        std::fprintf(stderr, "tezu-deskbar: unknown verb or option \"%s\"\n", args[0].c_str());
        printUsage(stderr);
        return kExitUsage;
    }
    return runVerb(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}
