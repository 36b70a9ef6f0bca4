// CLAFE_Receiver: the mailbox looper that owns the link to the CL-Amp
// player, sends every message on the front end's behalf (naming itself as
// the reply target, and from its own thread, so no caller ever waits for
// the player) and receives the player's answers on its own thread.
#pragma once

#include <atomic>

#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/Messenger.h"
#include "player/FrontEndInfo.h"

constexpr const char* CLAmp_Signature = "application/x-vnd.Dunmir-CLAmp";

enum : uint32 {
    kCLAmpHello = fourcc("CLAm"),
    kCLAmpInfo = fourcc("CLAi"),
    kCLAmpPlayThis = 800,
    kCLAmpPrev = 801,
    kCLAmpPlay = 802,
    kCLAmpPause = 803,
    kCLAmpStop = 804,
    kCLAmpNext = 805,
    kCLAmpClose = 807,  // 806 is not used
    kCLAmpVolume = 808,
    kCLAmpSpeed = 809,
    kCLAmpPanning = 810,
};

// The mailbox looper's name, priority and queue capacity.
constexpr const char* kMailboxName = "CL-Amp FrontEnd Mailbox";
constexpr int32 kMailboxPriority = B_DISPLAY_PRIORITY;
constexpr int32 kMailboxCapacity = 100;
constexpr const char* kMailboxLockName = "FrontEnd Mailbox";

// How long a send waits for room in the player's queue. The player is
// asked four times a second; a request that finds the queue full is
// better lost than holding up the tray window's thread.
constexpr bigtime_t kPlayerSendTimeout = 100000;

class CLAFE_Receiver : public BLooper {
public:
    CLAFE_Receiver();
    ~CLAFE_Receiver() override;

    bool InitCheck();
    bool NewInfoAvailable();
    void GetInfo(FrontEndInfo* info);
    void SetAutoStart(bool autoStart);
    void StartCLAmp();
    void SendMsg(BMessage* message);
    void SendMsg(long what);
    bool Lock();
    bool LockTimed(long timeout);
    bool IsNotLocked();
    void Unlock();
    void MessageReceived(BMessage* message) override;

private:
    // A message of SendMsg on its way to the mailbox's thread: "message".
    static constexpr uint32 kSendToPlayer = fourcc("CLAs");

    // Sends the hello to the player application, if it runs.
    void sendHello();
    // Sends one message to the player, on the mailbox's thread.
    void sendNow(BMessage* message);

    BMessenger playerMessenger;
    FrontEndInfo snapshot;
    sem_id mailboxLock = -1;
    std::atomic<bool> newInfo{false};
    bool connected = false;
    bool initFlag = false;
    std::atomic<bool> autoStart{false};
};
