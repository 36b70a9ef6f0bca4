#include "player/CLThread.h"

namespace {
// How often Abort looks at the done flag.
constexpr bigtime_t kAbortCheckInterval = 1000;
}  // namespace

CLThread::CLThread() = default;

CLThread::~CLThread() {
    Abort();
}

int32 CLThread::Main() {
    ThreadInit();
    ThreadCleanUp();
    return 0;
}

status_t CLThread::Go(const char* name, long priority) {
    doneFlag = 0;
    abortFlag = 0;
    thread_id t = spawn_thread(MainStarter, name, int32(priority), this);
    if (t < 0) {
        doneFlag = 1;
        return t;
    }
    threadId = t;
    return resume_thread(t);
}

int32 CLThread::MainStarter(void* object) {
    return static_cast<CLThread*>(object)->Main();
}

void CLThread::ThreadInit() {}

void CLThread::ThreadCleanUp() {
    doneFlag = 1;
}

int32 CLThread::ChkAbort() {
    return abortFlag;
}

void CLThread::SetAbort() {
    abortFlag = 1;
    abortFlag.notify_all();
}

void CLThread::WaitForAbort() {
    abortFlag.wait(0);
}

void CLThread::Abort() {
    SetAbort();
    while (!doneFlag) {
        snooze(kAbortCheckInterval);
    }
    // The function has set its done flag and only returns now; reaping the
    // thread makes sure it is gone before the object can be.
    if (threadId >= 0) {
        wait_for_thread(threadId, nullptr);
        threadId = -1;
    }
}
