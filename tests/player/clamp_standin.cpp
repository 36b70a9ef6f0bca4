// A stand-in for the CL-Amp player, for tests and benchmarks:
//   tezu-clamp-standin [--script FILE]
// owns the player's signature and answers the hello ('CLAm') with "Msgr",
// a messenger to a handler of its own, and each 'CLAi' sent there with a
// record ("Info", 116 bytes of B_STRING_TYPE data) built from a script.
//
// Script lines, from FILE (read again whenever its content changes, each
// time from the defaults) or from standard input (applied one by one):
//   title TEXT          the song's title
//   times TOTAL CURRENT in milliseconds; the current time runs on by the
//                       clock while playing and not paused
//   playing yes|no      isPlaying
//   paused yes|no       isPaused
//   bitrate N           kbit/s
//   quit                ends the program (its bus name goes with it)
//
// Standard output gets one line for everything received, in order:
// "ready", "hello", "info", and "command N" with the fields of 800 to 810
// ("command 802 Fade=1", "command 800 FileName=/a.wav Fade=0",
// "command 808 Slider=50"); anything else is "other XXXX".
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Application.h"
#include "platform/Message.h"
#include "player/CLAFE_Receiver.h"
#include "player/FrontEndInfo.h"

namespace {

struct Script {
    std::string title;
    int32 totTime = 0;
    int32 currTime = 0;
    bool playing = false;
    bool paused = false;
    int32 bitRate = 0;
};

std::mutex scriptLock;
Script script;
bigtime_t currSetAt = 0;  // when currTime was last set or frozen
std::atomic<bool> stopping{false};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool running(const Script& s) {
    return s.playing && !s.paused;
}

// The current time as it has run on since it was set; scriptLock held.
int32 currentTime() {
    if (!running(script)) {
        return script.currTime;
    }
    int64 t = int64(script.currTime) + (system_time() - currSetAt) / 1000;
    return t > INT32_MAX ? INT32_MAX : int32(t);
}

// Applies one line; scriptLock held. Returns false for "quit".
bool apply(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    auto flag = [&] {
        std::string v;
        in >> v;
        return v == "yes" || v == "1" || v == "true";
    };
    // The running time is frozen before anything that starts or stops it.
    script.currTime = currentTime();
    currSetAt = system_time();
    if (word == "title") {
        std::getline(in >> std::ws, script.title);
    } else if (word == "times") {
        in >> script.totTime >> script.currTime;
    } else if (word == "playing") {
        script.playing = flag();
    } else if (word == "paused") {
        script.paused = flag();
    } else if (word == "bitrate") {
        in >> script.bitRate;
    } else if (word == "quit") {
        return false;
    }
    return true;
}

FrontEndInfo record() {
    std::lock_guard lock(scriptLock);
    FrontEndInfo info;
    std::strncpy(info.title, script.title.c_str(), sizeof info.title - 1);
    info.totTime = script.totTime;
    info.currTime = currentTime();
    info.isPlaying = script.playing;
    info.isPaused = script.paused;
    info.bitRate = script.bitRate;
    info.stereo = true;
    return info;
}

void quitApp() {
    if (!stopping.exchange(true) && be_app) {
        be_app->Quit();
    }
}

// Watches the script file and replays it from the defaults on each change.
void watchScript(const std::string& path) {
    std::string last;
    bool first = true;
    while (!stopping) {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        std::string now = content.str();
        if (first || now != last) {
            first = false;
            last = now;
            std::lock_guard lock(scriptLock);
            script = Script{};
            currSetAt = system_time();
            std::istringstream lines(now);
            std::string line;
            bool keep = true;
            while (keep && std::getline(lines, line)) {
                keep = apply(line);
            }
            if (!keep) {
                quitApp();
            }
        }
        snooze(20000);
    }
}

void readInput() {
    std::string line;
    while (!stopping && std::getline(std::cin, line)) {
        bool keep;
        {
            std::lock_guard lock(scriptLock);
            keep = apply(line);
        }
        if (!keep) {
            quitApp();
        }
    }
}

std::string describe(BMessage* m) {
    std::string out = "command " + std::to_string(m->what);
    const char* name = nullptr;
    if (m->FindString("FileName", &name) == B_OK) {
        out += std::string(" FileName=") + name;
    }
    bool fade;
    if (m->FindBool("Fade", &fade) == B_OK) {
        out += fade ? " Fade=1" : " Fade=0";
    }
    int16 slider;
    if (m->FindInt16("Slider", &slider) == B_OK) {
        out += " Slider=" + std::to_string(slider);
    }
    return out;
}

class PlayerHandler : public BHandler {
public:
    PlayerHandler() : BHandler("CL-Amp stand-in") {}
    void MessageReceived(BMessage* m) override {
        if (m->what == kCLAmpInfo) {
            say("info");
            auto bytes = flattenFrontEndInfo(record());
            BMessage reply(kCLAmpInfo);
            reply.AddData("Info", B_STRING_TYPE, bytes.data(), ssize_t(bytes.size()));
            m->SendReply(&reply);
            return;
        }
        if (m->what >= kCLAmpPlayThis && m->what <= kCLAmpPanning) {
            say(describe(m));
            return;
        }
        say("other " + std::to_string(m->what));
    }
};

class StandIn : public BApplication {
public:
    StandIn() : BApplication(CLAmp_Signature) {
        Lock();
        AddHandler(&player);
        Unlock();
    }
    ~StandIn() override {
        Lock();
        RemoveHandler(&player);
        Unlock();
    }
    void MessageReceived(BMessage* m) override {
        if (m->what == kCLAmpHello) {
            say("hello");
            BMessage reply(kCLAmpHello);
            reply.AddMessenger("Msgr", BMessenger(&player));
            m->SendReply(&reply);
            return;
        }
        // Whatever comes by the signature is handled as if sent to the handler.
        player.MessageReceived(m);
    }
    PlayerHandler player;
};

}  // namespace

int main(int argc, char** argv) {
    std::string scriptPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            scriptPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tezu-clamp-standin [--script FILE]\n");
            return 2;
        }
    }
    // A test that dies without ending its children must not leave us behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    currSetAt = system_time();
    StandIn app;
    if (app.InitCheck() != B_OK) {
        std::fprintf(stderr, "tezu-clamp-standin: cannot own the player's name: %s\n",
                     strstatus(app.InitCheck()));
        return 1;
    }
    std::thread watcher;
    if (!scriptPath.empty()) {
        watcher = std::thread(watchScript, scriptPath);
    }
    // Standard input may never end (a terminal); that thread is left to the
    // process's end.
    std::thread(readInput).detach();
    say("ready");
    app.Run();
    stopping = true;
    if (watcher.joinable()) {
        watcher.join();
    }
    return 0;
}
