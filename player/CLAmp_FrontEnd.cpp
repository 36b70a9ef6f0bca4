/*
 * Links the owner's thread to the player through two helpers: a mailbox looper, running from
 * construction, and a thread that StartRunning begins. Commands become messages handed to the
 * mailbox, and the player's records come back into the mailbox's snapshot. Refresh moves the
 * newest one into this object's own snapshot, which the accessors read. Record requests come from
 * either the thread's loop or Refresh, as pollInThread decides.
 */
#include "player/CLAmp_FrontEnd.h"

#include <cstring>

CLAmp_FrontEnd::CLAmp_FrontEnd(bool pollInThread_, bigtime_t pollInterval_)
    : pollInterval(pollInterval_), pollInThread(pollInThread_) {
    dataLock = create_sem(1, kFrontEndDataLockName);
    initFlag = dataLock >= 0;
    mailbox = new CLAFE_Receiver;  // the looper deletes itself in Quit
    mailbox->Run();
    if (!mailbox->InitCheck()) {
        initFlag = false;
    }
}

// The thread has to end first, because Main uses the mailbox that Quit then deletes.
CLAmp_FrontEnd::~CLAmp_FrontEnd() {
    StopRunning();
    if (mailbox && mailbox->LockLooper()) {
        mailbox->Quit();  // ends the looper's thread and deletes the mailbox
    }
    mailbox = nullptr;
}

int32 CLAmp_FrontEnd::Main() {
    thread_id mailboxThread = mailbox ? mailbox->Thread() : -1;
    if (mailbox) {
        // The greeting goes out on this thread, so a launch of the player does not hold up
        // StartRunning's caller.
        mailbox->StartCLAmp();
    }
    if (mailboxThread >= 0) {
        set_thread_priority(mailboxThread, threadPriority);
    }
    ThreadInit();
    if (!pollInThread) {
        // The owner's Refresh asks for the records; the thread only
        // waits to be stopped.
        WaitForAbort();
    }
    // After WaitForAbort the abort flag is already set, so the loop sends nothing. When polling, a
    // stop is noticed only between snoozes, up to one pollInterval late.
    while (!ChkAbort()) {
        SendInfoRequest();
        snooze(pollInterval);
    }
    // Sets the done flag that Abort waits for; without it StopRunning would never return.
    ThreadCleanUp();
    return 0;
}

bool CLAmp_FrontEnd::InitCheck() {
    return initFlag;
}

status_t CLAmp_FrontEnd::StartRunning(bool autoStart, long priority) {
    if (mailbox) {
        mailbox->SetAutoStart(autoStart);
    }
    // Stored before Go, since the new thread reads it to give the mailbox's thread the same
    // priority.
    threadPriority = int32(priority);
    return Go(kFrontEndThreadName, priority);
}

void CLAmp_FrontEnd::StopRunning() {
    SetAbort();
    if (dataLock >= 0) {
        // Deleting the semaphore wakes threads blocked in Lock, which then returns false. The -1
        // lets the destructor run this again after an explicit stop.
        delete_sem(dataLock);
        dataLock = -1;
    }
    Abort();
}

void CLAmp_FrontEnd::SetHandler(BHandler* h) {
    handler = h;
}

// Returns true once per batch of news: GetInfo clears the mailbox's flag, and records that arrived
// in between are replaced by the latest.
bool CLAmp_FrontEnd::Refresh() {
    bool fresh = false;
    if (mailbox && mailbox->NewInfoAvailable()) {
        mailbox->GetInfo(&snapshot);
        // Title() is read as a zero-terminated string; a player that fills
        // all 80 bytes must not lead a reader past the buffer.
        snapshot.title[sizeof snapshot.title - 1] = 0;
        fresh = true;
    }
    // The request is only queued here, so its answer shows up in a later Refresh.
    if (!pollInThread) {
        SendInfoRequest();
    }
    return fresh;
}

void CLAmp_FrontEnd::SendInfoRequest() {
    if (mailbox) {
        mailbox->SendMsg(long(kCLAmpInfo));
    }
}

void CLAmp_FrontEnd::sendButton(uint32 what, bool fade) {
    BMessage message(what);
    message.AddBool("Fade", fade);
    if (mailbox) {
        mailbox->SendMsg(&message);
    }
}

void CLAmp_FrontEnd::sendSlider(uint32 what, int16 value) {
    BMessage message(what);
    message.AddInt16("Slider", value);
    if (mailbox) {
        mailbox->SendMsg(&message);
    }
}

void CLAmp_FrontEnd::PlayThis(const char* fileName, bool fade) {
    BMessage message(kCLAmpPlayThis);
    // A null name travels as an empty string, so the field is present either way.
    message.AddString("FileName", fileName ? fileName : "");
    message.AddBool("Fade", fade);
    if (mailbox) {
        mailbox->SendMsg(&message);
    }
}

void CLAmp_FrontEnd::PressPrevButton(bool fade) {
    sendButton(kCLAmpPrev, fade);
}
void CLAmp_FrontEnd::PressPlayButton(bool fade) {
    sendButton(kCLAmpPlay, fade);
}
void CLAmp_FrontEnd::PressPauseButton(bool fade) {
    sendButton(kCLAmpPause, fade);
}
void CLAmp_FrontEnd::PressStopButton(bool fade) {
    sendButton(kCLAmpStop, fade);
}
void CLAmp_FrontEnd::PressNextButton(bool fade) {
    sendButton(kCLAmpNext, fade);
}
void CLAmp_FrontEnd::PressCloseButton(bool fade) {
    sendButton(kCLAmpClose, fade);
}

void CLAmp_FrontEnd::SetVolume(short volume) {
    sendSlider(kCLAmpVolume, volume);
}
void CLAmp_FrontEnd::SetSpeed(short speed, bool convert) {
    sendSlider(kCLAmpSpeed, speedToRaw(speed, convert));
}
void CLAmp_FrontEnd::SetPanning(short panning) {
    sendSlider(kCLAmpPanning, panning);
}

bool CLAmp_FrontEnd::Playing() {
    return snapshot.isPlaying;
}
bool CLAmp_FrontEnd::Paused() {
    return snapshot.isPaused;
}
bool CLAmp_FrontEnd::Stereo() {
    return snapshot.stereo;
}
bool CLAmp_FrontEnd::Fading() {
    return snapshot.fading;
}
int32 CLAmp_FrontEnd::CurrTime() {
    return snapshot.currTime;
}
int32 CLAmp_FrontEnd::TotTime() {
    return snapshot.totTime;
}
int32 CLAmp_FrontEnd::Position() {
    return snapshot.position;
}
int32 CLAmp_FrontEnd::Frequency() {
    return snapshot.frequency;
}
int32 CLAmp_FrontEnd::BitRate() {
    return snapshot.bitRate;
}
int16 CLAmp_FrontEnd::Volume() {
    return snapshot.volume;
}
int16 CLAmp_FrontEnd::Panning() {
    return snapshot.panning;
}
int16 CLAmp_FrontEnd::Speed(bool convert) {
    return speedFromRaw(snapshot.speed, convert);
}
char* CLAmp_FrontEnd::Title() {
    return snapshot.title;
}

bool CLAmp_FrontEnd::Lock() {
    return dataLock >= 0 && acquire_sem(dataLock) == B_OK;
}

bool CLAmp_FrontEnd::LockTimed(long timeout) {
    return dataLock >= 0 && acquire_sem_etc(dataLock, 1, B_RELATIVE_TIMEOUT, timeout) == B_OK;
}

// True while the semaphore is taken: its count is 1 when free, 0 when held and lower with waiters.
// Without a semaphore it is false.
bool CLAmp_FrontEnd::IsNotLocked() {
    int32 count = 0;
    return dataLock >= 0 && get_sem_count(dataLock, &count) == B_OK && count <= 0;
}

void CLAmp_FrontEnd::Unlock() {
    if (dataLock >= 0) {
        release_sem(dataLock);
    }
}

int16 speedToRaw(int16 speed, bool convert) {
    if (!convert) {
        return speed;
    }
    // 999 gives 499 and 1000 gives 500, so the two ranges meet without a gap. Halving drops the
    // odd step: 1401 and 1400 both give 700.
    return speed > 999 ? int16(speed / 2) : int16(speed - 500);
}

int16 speedFromRaw(int16 raw, bool convert) {
    if (!convert) {
        return raw;
    }
    // 499 gives 999 and 500 gives 1000. Raw 16383 is the largest value whose double still fits
    // int16.
    return raw > 499 ? int16(raw * 2) : int16(raw + 500);
}
