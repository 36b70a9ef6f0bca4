#include "player/CLAFE_Receiver.h"

#include "platform/Roster.h"

CLAFE_Receiver::CLAFE_Receiver() : BLooper(kMailboxName, kMailboxPriority, kMailboxCapacity) {
    mailboxLock = create_sem(1, kMailboxLockName);
    initFlag = mailboxLock >= 0;
}

CLAFE_Receiver::~CLAFE_Receiver() {
    if (mailboxLock >= 0) {
        delete_sem(mailboxLock);
    }
}

bool CLAFE_Receiver::InitCheck() {
    return initFlag;
}

bool CLAFE_Receiver::NewInfoAvailable() {
    return newInfo;
}

void CLAFE_Receiver::GetInfo(FrontEndInfo* info) {
    if (!info || !Lock()) {
        return;
    }
    *info = snapshot;
    newInfo = false;
    Unlock();
}

void CLAFE_Receiver::SetAutoStart(bool value) {
    autoStart = value;
}

void CLAFE_Receiver::sendHello() {
    if (autoStart && !be_roster->IsRunning(CLAmp_Signature)) {
        be_roster->Launch(CLAmp_Signature);
    }
    BMessenger player(CLAmp_Signature);
    if (!player.IsValid()) {
        return;
    }
    BMessage hello(kCLAmpHello);
    player.SendMessage(&hello, BMessenger(this), kPlayerSendTimeout);
}

void CLAFE_Receiver::StartCLAmp() {
    sendHello();
}

// The message goes out from the mailbox's own thread, in the order given:
// asking the bus whether the player runs and handing the message to it can
// both wait (a hung player answers nothing for seconds), and the caller is
// the tray window's thread.
void CLAFE_Receiver::SendMsg(BMessage* message) {
    if (!message) {
        return;
    }
    BMessage parcel(kSendToPlayer);
    parcel.AddMessage("message", *message);
    // A full mailbox (the player has not taken anything for a long while)
    // loses the message, as a full player's queue does.
    PostMessage(&parcel);
}

void CLAFE_Receiver::sendNow(BMessage* message) {
    if (!Lock()) {
        return;
    }
    bool isConnected = connected;
    BMessenger player = playerMessenger;
    Unlock();
    if (!isConnected) {
        return;
    }
    if (!player.IsValid()) {
        // The player has gone since it answered: greet it again (starting
        // it first when asked to). This message is lost; the answer brings
        // the messenger for the next ones.
        sendHello();
    }
    BMessenger self(this);
    if (self.IsValid()) {
        player.SendMessage(message, self, kPlayerSendTimeout);
    }
}

void CLAFE_Receiver::SendMsg(long what) {
    BMessage message{uint32(what)};
    SendMsg(&message);
}

bool CLAFE_Receiver::Lock() {
    return mailboxLock >= 0 && acquire_sem(mailboxLock) == B_OK;
}

bool CLAFE_Receiver::LockTimed(long timeout) {
    return mailboxLock >= 0 && acquire_sem_etc(mailboxLock, 1, B_RELATIVE_TIMEOUT, timeout) == B_OK;
}

bool CLAFE_Receiver::IsNotLocked() {
    int32 count = 0;
    return mailboxLock >= 0 && get_sem_count(mailboxLock, &count) == B_OK && count <= 0;
}

void CLAFE_Receiver::Unlock() {
    if (mailboxLock >= 0) {
        release_sem(mailboxLock);
    }
}

void CLAFE_Receiver::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kCLAmpInfo: {
            const void* data = nullptr;
            ssize_t size = 0;
            if (message->FindData("Info", B_STRING_TYPE, &data, &size) != B_OK || size < 0) {
                return;
            }
            FrontEndInfo record;
            if (!parseFrontEndInfo(data, size_t(size), &record) || !Lock()) {
                return;
            }
            snapshot = record;
            newInfo = true;
            Unlock();
            return;
        }
        case kCLAmpHello: {
            if (!Lock()) {
                return;
            }
            BMessenger player;
            if (message->FindMessenger("Msgr", &player) == B_OK) {
                playerMessenger = player;
                connected = true;
            }
            Unlock();
            return;
        }
        case kSendToPlayer: {
            BMessage inner;
            if (message->FindMessage("message", &inner) == B_OK) {
                sendNow(&inner);
            }
            return;
        }
        default:
            BLooper::MessageReceived(message);
    }
}
