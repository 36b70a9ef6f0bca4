// A stand-in for the tray host on the session bus, for the plug-in's
// Deskbar probe: it answers item look-ups (it holds "Tezu" as item 7
// unless started with --empty) and prints the what-code of every other
// message it gets, one a line, so a test can see what arrived.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Application.h"
#include "platform/Deskbar.h"
#include "platform/Message.h"

namespace {

class FakeDeskbar : public BApplication {
public:
    explicit FakeDeskbar(bool holdsTezu) : BApplication(kDeskbarSignature), holdsTezu_(holdsTezu) {}

    void ReadyToRun() override {
        std::printf("ready\n");
        std::fflush(stdout);
    }

    void MessageReceived(BMessage* message) override {
        if (message->what == kDeskbarGetItemInfo) {
            BMessage reply(kDeskbarReply);
            std::string name;
            bool found = holdsTezu_ && message->FindString("name", &name) == B_OK && name == "Tezu";
            if (found) {
                reply.AddInt32("id", 7);
            }
            reply.AddInt32("status", found ? B_OK : B_NAME_NOT_FOUND);
            message->SendReply(&reply);
            std::printf("lookup\n");
        } else {
            uint32 w = message->what;
            std::printf("%c%c%c%c, %d fields\n", char(w >> 24), char(w >> 16), char(w >> 8),
                        char(w), int(message->CountNames()));
        }
        std::fflush(stdout);
    }

private:
    bool holdsTezu_;
};

}  // namespace

int main(int argc, char** argv) {
    bool empty = argc > 1 && std::strcmp(argv[1], "--empty") == 0;
    FakeDeskbar app(!empty);
    if (app.InitCheck() != B_OK) {
        std::fprintf(stderr, "fake_deskbar: cannot own the tray's name: %s\n",
                     strstatus(app.InitCheck()));
        return 1;
    }
    app.Run();
    return 0;
}
