// CLThread: one platform thread with a cooperative stop. The thread
// function tests ChkAbort() and ends with ThreadCleanUp(), which sets the
// done flag that Abort() waits for.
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

    // Starts a thread named `name` at `priority` that runs Main().
    status_t Go(const char* name, long priority);
    static int32 MainStarter(void* object);
    void ThreadInit();
    void ThreadCleanUp();
    int32 ChkAbort();
    void SetAbort();
    // Sleeps until SetAbort or Abort asks the thread to end: for a thread
    // with nothing to do until then, which must not wake to find that out.
    void WaitForAbort();
    // Asks the thread to end and waits until it has.
    void Abort();

protected:
    thread_id threadId = -1;
    // Written by one thread and polled by another: atomic, no lock.
    std::atomic<int32> abortFlag{0};
    std::atomic<int32> doneFlag{1};
};
