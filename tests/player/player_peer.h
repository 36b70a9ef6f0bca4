// An in-process stand-in for the player, for the mailbox and front-end
// tests: a looper whose handler keeps every message it gets and answers
// 'CLAi' with the record it is given. No bus is involved: the mailbox
// learns its messenger from a 'CLAm' that the test posts.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Looper.h"
#include "platform/Message.h"
#include "player/CLAFE_Receiver.h"
#include "player/FrontEndInfo.h"
#include "tests/support/testkit.h"

class PeerHandler : public BHandler {
public:
    void MessageReceived(BMessage* m) override {
        std::lock_guard lock(mutex);
        received.push_back(*m);
        if (m->what == kCLAmpInfo) {
            auto bytes = flattenFrontEndInfo(answer);
            BMessage reply(kCLAmpInfo);
            reply.AddData("Info", B_STRING_TYPE, bytes.data(), ssize_t(bytes.size()));
            m->SendReply(&reply);
        }
        changed.notify_all();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return received.size() >= n; });
    }
    BMessage at(size_t i) {
        std::lock_guard lock(mutex);
        return received.at(i);
    }
    void setAnswer(const FrontEndInfo& info) {
        std::lock_guard lock(mutex);
        answer = info;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BMessage> received;
    FrontEndInfo answer;
};

// The looper and its handler; Quit() ends it as a player that quits.
class PlayerPeer {
public:
    PlayerPeer() : looper(new BLooper("player peer")) {
        looper->AddHandler(&handler);
        looper->Run();
    }
    ~PlayerPeer() { quit(); }
    void quit() {
        if (looper) {
            looper->Lock();
            looper->RemoveHandler(&handler);
            looper->Quit();
            looper = nullptr;
        }
    }
    BMessenger messenger() const { return BMessenger(&handler); }

    PeerHandler handler;
    BLooper* looper;
};

// Waits until the looper has handled everything posted before: a
// synchronous message nobody understands comes back once its turn is done.
inline bool drained(BLooper* looper) {
    BMessage sync(fourcc("sync")), reply;
    return BMessenger(nullptr, looper).SendMessage(&sync, &reply, 2000000, 2000000) == B_OK;
}

inline BMessage infoMessage(const testkit::Bytes& data, type_code type = B_STRING_TYPE) {
    BMessage m(kCLAmpInfo);
    m.AddData("Info", type, data.data(), ssize_t(data.size()));
    return m;
}

inline testkit::Bytes recordBytes(const char* title, int32 totTime,
                                  size_t size = kFrontEndInfoSize) {
    FrontEndInfo info;
    std::strncpy(info.title, title, sizeof info.title - 1);
    info.totTime = totTime;
    info.isPlaying = true;
    auto flat = flattenFrontEndInfo(info);
    testkit::Bytes out(flat.begin(), flat.end());
    out.resize(size, 0x5A);
    return out;
}
