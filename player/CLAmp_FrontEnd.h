// CLAmp_FrontEnd: the one object through which the rest of the system
// uses the CL-Amp player: a mailbox, a polling thread, its own copy of the
// player's state and one call per player command.
#pragma once

#include "platform/Handler.h"
#include "player/CLAFE_Receiver.h"
#include "player/CLThread.h"
#include "player/FrontEndInfo.h"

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
    char* Title();

    bool Lock();
    bool LockTimed(long timeout);
    bool IsNotLocked();
    void Unlock();

private:
    CLAFE_Receiver* mailbox = nullptr;
    BHandler* handler = nullptr;
    sem_id dataLock = -1;
    bigtime_t pollInterval;
    int32 threadPriority = B_NORMAL_PRIORITY;
    FrontEndInfo snapshot;
    bool pollInThread;
    bool initFlag = false;
};

// The speed scales between the player's raw value and the converted one.
int16 speedToRaw(int16 speed, bool convert);
int16 speedFromRaw(int16 raw, bool convert);
