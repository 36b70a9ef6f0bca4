// A thousand clicks on the icon in a row, as the menu verb makes them: the
// headless host with Tezu attached and the link up opens the pop-up menu
// (a new tree of 81 items each time), prints it and dismisses it. The
// host's resident memory after the clicks against before them shows
// whether trees pile up; the target is a growth under 100 kB.
//   bench_menu_clicks [CLICKS] [--process]   (TEZU_BIN: the folder of the programs)
// By default the clicks are verb requests sent over the bus from this
// program; --process runs `tezu-deskbar menu Tezu` for each instead.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "deskbar/Verbs.h"
#include "platform/Deskbar.h"
#include "platform/Message.h"
#include "platform/Messenger.h"
#include "platform/OS.h"
#include "tests/support/desk_host.h"

namespace {

// One click: the menu verb without a path, straight to the host.
bool clickOverBus() {
    BMessenger host(kDeskbarSignature);
    BMessage request(kVerbRequest), reply;
    request.AddString("verb", "menu");
    request.AddString("arg", "Tezu");
    if (host.SendMessage(&request, &reply, 10000000, 30000000) != B_OK) {
        return false;
    }
    return reply.GetInt32("code", 1) == 0 && std::strstr(reply.GetString("out", ""), "[ ] Exit\n");
}

}  // namespace

int main(int argc, char** argv) {
    int clicks = 1000;
    bool process = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--process") == 0) {
            process = true;
        } else {
            clicks = std::atoi(argv[i]);
        }
    }
    testkit::DeskHost d;
    d.startHost();
    if (d.launch().code != 0 || d.pty.readExactly(93).size() != 93) {
        std::fprintf(stderr, "Tezu did not start on the module\n");
        return 1;
    }
    auto click = [&] { return process ? d.verb({"menu", "Tezu"}).code == 0 : clickOverBus(); };

    // A few clicks first, so the allocator's and the bus's first growth is
    // not counted against the menu.
    for (int i = 0; i < 20; ++i) {
        click();
    }
    d.pty.drain();
    pid_t pid = d.host->pid();
    long before = testkit::residentKiB(pid);
    bigtime_t start = system_time();
    int failed = 0;
    for (int i = 0; i < clicks; ++i) {
        failed += click() ? 0 : 1;
        if (i % 50 == 0) {
            d.pty.drain();  // the pages go on; a module would take their bytes
        }
    }
    double seconds = double(system_time() - start) / 1e6;
    long after = testkit::residentKiB(pid);
    std::printf("clicks: %d (%s), %d failed, %.2f ms a click\n", clicks,
                process ? "one process each" : "over the bus", failed, seconds * 1000.0 / clicks);
    std::printf(
        "host resident memory: %ld kB before, %ld kB after, growth %ld kB (target: under 100 kB)\n",
        before, after, after - before);
    return failed == 0 && after - before < 100 ? 0 : 1;
}
