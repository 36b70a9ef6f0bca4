// CLAFE_Receiver: the mailbox looper that owns the link to the CL-Amp
// player, sends every message on the front end's behalf and receives the
// player's answers on its own thread.
#pragma once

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
    kCLAmpClose = 807,
    kCLAmpVolume = 808,
    kCLAmpSpeed = 809,
    kCLAmpPanning = 810,
};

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
    BMessenger playerMessenger;
    FrontEndInfo snapshot;
    sem_id mailboxLock;
    std::atomic<bool> newInfo{false};
    bool connected = false;
    bool initFlag = false;
    bool autoStart = false;
};
