// CLAmp_FrontEnd: the one object through which the rest of the system
// uses the CL-Amp player: a mailbox, a polling thread "CL-Amp FrontEnd",
// its own copy of the player's state and one call per player command.
//
// The owner's thread calls every public operation; the accessors read the
// front end's copy without a lock and are meant for the thread that calls
// Refresh. The data lock is offered to owners that share the front end
// between threads; the front end itself never takes it.
#pragma once

#include "platform/Handler.h"
#include "player/CLAFE_Receiver.h"
#include "player/CLThread.h"
#include "player/FrontEndInfo.h"

constexpr const char* kFrontEndThreadName = "CL-Amp FrontEnd";
constexpr const char* kFrontEndDataLockName = "FrontEnd_data";

class CLAmp_FrontEnd : public CLThread {
public:
    CLAmp_FrontEnd(bool pollInThread, bigtime_t pollInterval);
    ~CLAmp_FrontEnd() override;

    int32 Main() override;

    bool InitCheck();
    status_t StartRunning(bool autoStart, long priority);
    void StopRunning();
    void SetHandler(BHandler* handler);
    bool Refresh();
    void SendInfoRequest();

    void PlayThis(const char* fileName, bool fade);
    void PressPrevButton(bool fade);
    void PressPlayButton(bool fade);
    void PressPauseButton(bool fade);
    void PressStopButton(bool fade);
    void PressNextButton(bool fade);
    void PressCloseButton(bool fade);
    void SetVolume(short volume);
    void SetSpeed(short speed, bool convert);
    void SetPanning(short panning);

    bool Playing();
    bool Paused();
    bool Stereo();
    bool Fading();
    int32 CurrTime();
    int32 TotTime();
    int32 Position();
    int32 Frequency();
    int32 BitRate();
    int16 Volume();
    int16 Panning();
    int16 Speed(bool convert);
    // The front end's own 80-byte title buffer, not a copy: it changes when
    // Refresh takes in a new record.
    char* Title();

    bool Lock();
    bool LockTimed(long timeout);
    bool IsNotLocked();
    void Unlock();

private:
    void sendButton(uint32 what, bool fade);
    void sendSlider(uint32 what, int16 value);

    CLAFE_Receiver* mailbox = nullptr;  // owned; ends through its looper's Quit
    BHandler* handler = nullptr;
    sem_id dataLock = -1;
    bigtime_t pollInterval;
    int32 threadPriority = B_NORMAL_PRIORITY;
    FrontEndInfo snapshot;
    bool pollInThread;
    bool initFlag = false;
};

// The speed scales. The player keeps speed on a raw scale; the converted
// scale reads 1000 for normal speed: raw 0 to 499 are 500 to 999, raw 500
// and above are 1000 and above in steps of 2.
//
// What SetSpeed sends: the value itself, or converted to raw (above 999
// halved, otherwise 500 taken off).
int16 speedToRaw(int16 speed, bool convert);
// What Speed returns: the raw value itself, or converted (above 499
// doubled, otherwise 500 added).
int16 speedFromRaw(int16 raw, bool convert);
