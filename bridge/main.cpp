// tezu-mpris-bridge: answers as the CL-Amp player on behalf of any MPRIS
// media player on the session bus. It owns CL-Amp's name while at least
// one player (org.mpris.MediaPlayer2.*) is on the bus and gives it up when
// none is, so the title page is shown only while a player runs.
//
// Ends cleanly on SIGINT and SIGTERM, and when the session bus goes away.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bridge/MprisFollower.h"
#include "bridge/PlayerLink.h"
#include "platform/Bus.h"
#include "tezu/Version.h"

using namespace tezu::bridge;

namespace {

// The application object and its message loop, while players run.
class Answering {
public:
    explicit Answering(PlayerLink& link) : link_(link) {}
    ~Answering() { stop(); }

    void start() {
        if (app_) {
            return;
        }
        auto app = std::make_unique<BridgeApp>(link_);
        if (app->InitCheck() != B_OK) {
            std::fprintf(stderr, "tezu-mpris-bridge: cannot answer as CL-Amp: %s\n",
                         strstatus(app->InitCheck()));
            return;
        }
        app_ = std::move(app);
        BridgeApp* a = app_.get();
        thread_ = std::thread([a] { a->Run(); });
        std::fprintf(stderr, "tezu-mpris-bridge: a player is there; answering as CL-Amp\n");
    }

    void stop() {
        if (!app_) {
            return;
        }
        app_->Quit();
        thread_.join();
        app_.reset();  // gives the name up
        std::fprintf(stderr, "tezu-mpris-bridge: no player left; CL-Amp's name given up\n");
    }

private:
    PlayerLink& link_;
    std::unique_ptr<BridgeApp> app_;
    std::thread thread_;
};

}  // namespace

constexpr const char* kUsage =
    "usage: tezu-mpris-bridge\n"
    "\n"
    "Answers as the CL-Amp player for any MPRIS media player on the session bus,\n"
    "so that Tezu's title page shows what the player plays.\n"
    "  --help     print this help\n"
    "  --version  print the version\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tezu-mpris-bridge %s\n", TEZU_VERSION);
        return 0;
    }
    if (argc > 1) {
        // After --help or --version the wrong one is what follows it.
        bool known = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                     std::strcmp(argv[1], "--version") == 0;
        std::fprintf(stderr, "tezu-mpris-bridge: %s argument \"%s\"\n",
                     known ? "unexpected" : "unknown", argv[known ? 2 : 1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // One malloc arena for all threads, before any starts (as the tray host).
    mallopt(M_ARENA_MAX, 1);
    // Blocked in every thread (all start after this), taken by the loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    MprisFollower follower;
    std::string error;
    if (!follower.open(&error)) {
        std::fprintf(stderr, "%s\n", tezu::kit::noSessionBusMessage(error).c_str());
        return 1;
    }
    PlayerLink link(follower);
    Answering answering(link);
    follower.onPlayersChanged = [&](bool any) {
        if (any) {
            answering.start();
        } else {
            answering.stop();
        }
    };
    int result = follower.run();
    answering.stop();
    if (result != 0) {
        std::fprintf(stderr, "tezu-mpris-bridge: the session bus went away\n");
    }
    return result;
}
