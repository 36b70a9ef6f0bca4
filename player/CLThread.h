// CLThread: one platform thread with a cooperative stop.
#pragma once

#include <atomic>

#include "platform/OS.h"

class CLThread {
public:
    CLThread();
    virtual ~CLThread();
    CLThread(const CLThread&) = delete;
    CLThread& operator=(const CLThread&) = delete;

    virtual int32 Main();

    status_t Go(const char* name, long priority);
    static int32 MainStarter(void* object);
    void ThreadInit();
    void ThreadCleanUp();
    int32 ChkAbort();
    void SetAbort();
    void Abort();

protected:
    thread_id threadId = -1;
    std::atomic<int32> abortFlag{0};
    std::atomic<int32> doneFlag{1};
};
