// A small program for tests of messages between processes:
//   tezu-kit-peer SIGNATURE
// owns SIGNATURE's bus name and answers:
//   'ping' -> 'pong' with the same "n" plus one
//   'msgr' -> 'msgr' with "Msgr", a messenger to a handler of its own that
//             answers 'ping' too (with "who" = "handler")
//   'fwrd' -> sends 'ping' with "n" to the messenger in "to" (reply target:
//             the handler) and answers with what that returned
//   'quit' -> ends
#include <cstdio>

#include "platform/Application.h"
#include "platform/Message.h"

namespace {

class Echo : public BHandler {
public:
    void MessageReceived(BMessage* m) override {
        if (m->what == fourcc("ping") || m->what == fourcc("pong")) {
            BMessage reply(fourcc("pong"));
            reply.AddInt32("n", m->GetInt32("n") + 1);
            reply.AddString("who", "handler");
            m->SendReply(&reply);
            if (m->what == fourcc("pong")) {
                std::printf("handler got pong %d\n", m->GetInt32("n"));
                std::fflush(stdout);
            }
            return;
        }
        BHandler::MessageReceived(m);
    }
};

class Peer : public BApplication {
public:
    explicit Peer(const char* signature) : BApplication(signature) {
        Lock();
        AddHandler(&echo);
        Unlock();
    }
    void MessageReceived(BMessage* m) override {
        switch (m->what) {
            case fourcc("ping"): {
                BMessage reply(fourcc("pong"));
                reply.AddInt32("n", m->GetInt32("n") + 1);
                reply.AddString("who", "app");
                m->SendReply(&reply);
                return;
            }
            case fourcc("msgr"): {
                BMessage reply(fourcc("msgr"));
                reply.AddMessenger("Msgr", BMessenger(&echo));
                m->SendReply(&reply);
                return;
            }
            case fourcc("fwrd"): {
                BMessenger to;
                BMessage reply(fourcc("fwrd"));
                if (m->FindMessenger("to", &to) == B_OK) {
                    BMessage ping(fourcc("ping"));
                    ping.AddInt32("n", m->GetInt32("n"));
                    reply.AddInt32("status", to.SendMessage(&ping, BMessenger(&echo)));
                }
                m->SendReply(&reply);
                return;
            }
            case fourcc("quit"):
                Quit();
                return;
        }
        BApplication::MessageReceived(m);
    }
    Echo echo;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tezu-kit-peer SIGNATURE\n");
        return 2;
    }
    Peer peer(argv[1]);
    if (peer.InitCheck() != B_OK) {
        std::fprintf(stderr, "tezu-kit-peer: %s\n", strstatus(peer.InitCheck()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    peer.Run();
    peer.Lock();
    peer.RemoveHandler(&peer.echo);
    peer.Unlock();
    return 0;
}
