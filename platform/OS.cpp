/*
 * Provides a clock, sleeping, counting semaphores and threads behind integer ids. Each id maps to
 * a shared record in a table with its own lock; callers copy the shared pointer out under that
 * lock and then work under the record's mutex, so a record outlives its removal from the table
 * while someone still uses it. A spawned thread parks in threadMain until it is resumed, runs its
 * function, then publishes its exit value for wait_for_thread.
 */
#include "platform/OS.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

bigtime_t system_time() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Whole microseconds, rounded down: 2 s and 500,900 ns give 2,000,500.
    return bigtime_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

status_t snooze(bigtime_t microseconds) {
    if (microseconds <= 0) {
        return B_OK;
    }
    timespec ts{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    // nanosleep writes the unslept time back into ts, so a sleep interrupted by a signal resumes
    // with the remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return B_OK;
}

const char* strstatus(status_t status) {
    switch (status) {
        case B_OK:
            return "no error";
        case B_ERROR:
            return "general error";
        case B_BAD_HANDLER:
            return "bad handler";
        case B_BAD_TYPE:
            return "bad type";
        case B_MISMATCHED_VALUES:
            return "mismatched values";
        case B_NO_INIT:
            return "not initialised";
        case B_NOT_A_MESSAGE:
            return "not a message";
        case B_BAD_DATA:
            return "bad data";
        case B_ALREADY_RUNNING:
            return "already running";
        default:
            // Other negative codes are taken as negated errno values, hence the sign change for
            // strerror.
            return status < 0 ? std::strerror(-status) : "unknown status";
    }
}

namespace {

// Semaphores. `count` can go below zero by the number of waiters, as the
// count of a kernel semaphore does, so get_sem_count tells whether it is held.
struct Semaphore {
    std::mutex mutex;
    std::condition_variable changed;
    // `count` is what get_sem_count reports: the units free, minus what
    // the waiters still wait for. `free` is the units nobody holds, so a
    // release lets a waiter go even while others still wait behind it.
    int32 count = 0;
    int32 free = 0;
    // Tells threads that already hold the record that its id is gone; the table alone cannot reach
    // them.
    bool deleted = false;
    std::string name;
};

std::mutex& semTableLock = *new std::mutex;
std::map<sem_id, std::shared_ptr<Semaphore>>& semTable = *new std::map<sem_id, std::shared_ptr<Semaphore>>;
sem_id nextSem = 1;

// The table lock is released on return, so the semaphore may be deleted before the caller locks
// it. Callers that acquire or release therefore check `deleted` again under the semaphore's mutex.
std::shared_ptr<Semaphore> findSem(sem_id id) {
    std::lock_guard lock(semTableLock);
    auto it = semTable.find(id);
    return it == semTable.end() ? nullptr : it->second;
}

}  // namespace

sem_id create_sem(int32 count, const char* name) {
    if (count < 0) {
        return B_BAD_VALUE;
    }
    auto sem = std::make_shared<Semaphore>();
    sem->count = count;
    sem->free = count;
    sem->name = name ? name : "";
    std::lock_guard lock(semTableLock);
    // Ids are handed out once and not reused, so a stale id cannot reach a newer semaphore.
    // Creation fails at the limit rather than letting the counter overflow.
    if (nextSem == INT32_MAX) {
        return B_NO_MEMORY;
    }
    sem_id id = nextSem++;
    semTable[id] = std::move(sem);
    return id;
}

status_t delete_sem(sem_id id) {
    std::shared_ptr<Semaphore> sem;
    {
        std::lock_guard lock(semTableLock);
        auto it = semTable.find(id);
        if (it == semTable.end()) {
            return B_BAD_SEM_ID;
        }
        // Our reference keeps the record alive past the erase, so its mutex and condition can
        // still be used to wake the waiters.
        sem = it->second;
        semTable.erase(it);
    }
    std::lock_guard lock(sem->mutex);
    sem->deleted = true;
    sem->changed.notify_all();
    return B_OK;
}

status_t acquire_sem(sem_id id) { return acquire_sem_etc(id, 1, 0, 0); }

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout) {
    if (count < 1) {
        return B_BAD_VALUE;
    }
    auto sem = findSem(id);
    if (!sem) {
        return B_BAD_SEM_ID;
    }
    std::unique_lock lock(sem->mutex);
    if (sem->deleted) {
        return B_BAD_SEM_ID;
    }
    // Without a timeout flag the timeout value is ignored: acquire_sem passes 0 and still waits
    // without limit.
    bool timed = (flags & (B_RELATIVE_TIMEOUT | B_ABSOLUTE_TIMEOUT)) != 0 && timeout != B_INFINITE_TIMEOUT;
    // A pure try fails here before `count` is touched, so it leaves no trace of a waiter. An
    // absolute deadline already past is not caught here; it ends below as B_TIMED_OUT after a wait
    // of zero length.
    if (timed && sem->free < count && timeout <= 0 && (flags & B_RELATIVE_TIMEOUT)) {
        return B_WOULD_BLOCK;
    }
    // The claim is counted before any waiting. From a count of 1, a first acquire leaves count 0
    // and free 0; a second leaves count -1 and waits. A release then gives count 0 and free 1, and
    // the waiter takes free back to 0 without touching count again.
    sem->count -= count;
    if (sem->free >= count) {
        sem->free -= count;
        return B_OK;
    }
    // Wait until releases have freed our share.
    auto ready = [&] { return sem->deleted || sem->free >= count; };
    bool got;
    if (!timed) {
        sem->changed.wait(lock, ready);
        got = true;
    } else {
        // An absolute timeout is a point on the system_time clock. One that has passed gives a
        // negative difference, which is raised to 0 below.
        bigtime_t relative = (flags & B_ABSOLUTE_TIMEOUT) ? timeout - system_time() : timeout;
        got = sem->changed.wait_for(lock, std::chrono::microseconds(std::max<bigtime_t>(relative, 0)), ready);
    }
    // Checked before `got`, because deletion also satisfies the predicate and would otherwise look
    // like a successful acquire.
    if (sem->deleted) {
        return B_BAD_SEM_ID;
    }
    if (!got) {
        // Takes back the claim made on entry; `free` was not reduced for us, so it needs no
        // correction.
        sem->count += count;
        sem->changed.notify_all();
        return B_TIMED_OUT;
    }
    sem->free -= count;
    return B_OK;
}

status_t release_sem(sem_id id) { return release_sem_etc(id, 1, 0); }

status_t release_sem_etc(sem_id id, int32 count, uint32 flags) {
    if (count < 1) {
        return B_BAD_VALUE;
    }
    auto sem = findSem(id);
    if (!sem) {
        return B_BAD_SEM_ID;
    }
    std::lock_guard lock(sem->mutex);
    if (sem->deleted) {
        return B_BAD_SEM_ID;
    }
    sem->count += count;
    sem->free += count;
    // Waiters may want different amounts, so all must look again: with 2 units free, a waiter for
    // 3 sleeps on while one for 2 can proceed. Waking a single thread could pick the wrong one.
    sem->changed.notify_all();
    return B_OK;
}

status_t get_sem_count(sem_id id, int32* count) {
    auto sem = findSem(id);
    if (!sem || !count) {
        return sem ? B_BAD_VALUE : B_BAD_SEM_ID;
    }
    std::lock_guard lock(sem->mutex);
    *count = sem->count;
    return B_OK;
}

namespace {

// Threads run detached; their record keeps the exit value for
// wait_for_thread. A record is dropped once waited for; records of threads
// that nobody waits for are dropped oldest first beyond a small number.
struct ThreadRecord {
    thread_func func = nullptr;
    void* data = nullptr;
    std::string name;
    int32 priority = B_NORMAL_PRIORITY;
    std::mutex mutex;
    std::condition_variable changed;
    // Latched by resume_thread or wait_for_thread; a resume that comes before the thread reaches
    // its wait is therefore not lost.
    bool resumed = false;
    bool ended = false;
    status_t exitValue = B_OK;
    // Kernel thread id, 0 until the thread has started; set_thread_priority waits for it to be
    // filled in.
    pid_t tid = 0;
    thread_id id = -1;
};

// Never destroyed: threads may still end while the process exits.
std::mutex& threadTableLock = *new std::mutex;
std::map<thread_id, std::shared_ptr<ThreadRecord>>& threadTable = *new std::map<thread_id, std::shared_ptr<ThreadRecord>>;
std::deque<thread_id>& endedThreads = *new std::deque<thread_id>;
thread_id nextThread = 1;
// Stays -1 in threads that were not started by spawn_thread, such as the main thread.
thread_local thread_id currentThread = -1;
constexpr size_t kKeptEndedThreads = 64;

std::shared_ptr<ThreadRecord> findThread(thread_id id) {
    std::lock_guard lock(threadTableLock);
    auto it = threadTable.find(id);
    return it == threadTable.end() ? nullptr : it->second;
}

int niceForPriority(int32 priority) {
    // Above normal would need privileges a user does not have; keep normal.
    if (priority >= B_NORMAL_PRIORITY) {
        return 0;
    }
    // Each step below normal adds 2 to the nice value, up to Linux's limit of 19: priority 5 gives
    // 10, priority 0 would give 20 and is cut to 19.
    return std::min(19, (B_NORMAL_PRIORITY - priority) * 2);
}

void* threadMain(void* arg) {
    // The heap-allocated shared pointer carries ownership through pthread's void pointer. The
    // local copy keeps the record alive to the end of this function, even if its table entry is
    // erased.
    auto* holder = static_cast<std::shared_ptr<ThreadRecord>*>(arg);
    std::shared_ptr<ThreadRecord> record = *holder;
    delete holder;
    thread_id self = record->id;
    {
        std::unique_lock lock(record->mutex);
        // Published before the wait for resume, so that the priority of a suspended thread can be
        // set without blocking until someone resumes it.
        record->tid = pid_t(syscall(SYS_gettid));
        record->changed.notify_all();
        record->changed.wait(lock, [&] { return record->resumed; });
        // Under the lock: another thread may change the priority meanwhile.
        setpriority(PRIO_PROCESS, record->tid, niceForPriority(record->priority));
    }
    currentThread = self;
    status_t result = record->func(record->data);
    {
        std::lock_guard lock(record->mutex);
        record->ended = true;
        record->exitValue = result;
        record->changed.notify_all();
    }
    std::lock_guard lock(threadTableLock);
    endedThreads.push_back(self);
    // The 65th entry pushes out the oldest. If a waiter has already erased that record, the erase
    // finds nothing and does no harm.
    while (endedThreads.size() > kKeptEndedThreads) {
        threadTable.erase(endedThreads.front());
        endedThreads.pop_front();
    }
    return nullptr;
}

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data) {
    if (!func) {
        return B_BAD_VALUE;
    }
    auto record = std::make_shared<ThreadRecord>();
    record->func = func;
    record->data = data;
    record->name = name ? name : "thread";
    record->priority = priority;
    thread_id id;
    {
        std::lock_guard lock(threadTableLock);
        id = nextThread++;
        record->id = id;
        threadTable[id] = record;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the pthread; wait_for_thread relies on the record's `ended` flag instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    auto* holder = new std::shared_ptr<ThreadRecord>(record);
    int rc = pthread_create(&handle, &attr, threadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // threadMain never ran, so the holder is still ours to free, and the table entry made
        // above must go too.
        delete holder;
        std::lock_guard lock(threadTableLock);
        threadTable.erase(id);
        return B_FROM_ERRNO(rc);
    }
    // Linux limits thread names to 15 characters.
    pthread_setname_np(handle, record->name.substr(0, 15).c_str());
    return id;
}

status_t resume_thread(thread_id id) {
    auto record = findThread(id);
    if (!record) {
        return B_BAD_VALUE;
    }
    std::lock_guard lock(record->mutex);
    record->resumed = true;
    record->changed.notify_all();
    return B_OK;
}

status_t set_thread_priority(thread_id id, int32 newPriority) {
    auto record = findThread(id);
    if (!record) {
        return B_BAD_VALUE;
    }
    std::unique_lock lock(record->mutex);
    record->changed.wait(lock, [&] { return record->tid != 0; });
    int32 old = record->priority;
    record->priority = newPriority;
    // After the end the kernel may give the same tid to another thread, whose priority would then
    // be changed. `ended` is set under this lock, before the thread exits.
    if (!record->ended) {
        setpriority(PRIO_PROCESS, record->tid, niceForPriority(newPriority));
    }
    return old;
}

status_t wait_for_thread(thread_id id, status_t* exitValue) {
    auto record = findThread(id);
    if (!record) {
        return B_BAD_VALUE;
    }
    // A thread waiting for its own end would never return.
    if (id == currentThread) {
        return B_BUSY;
    }
    {
        std::unique_lock lock(record->mutex);
        // A thread still suspended could never end, so waiting for it also starts it.
        if (!record->resumed) {
            record->resumed = true;
            record->changed.notify_all();
        }
        record->changed.wait(lock, [&] { return record->ended; });
        if (exitValue) {
            *exitValue = record->exitValue;
        }
    }
    std::lock_guard lock(threadTableLock);
    threadTable.erase(id);
    // Also frees the slot among the kept ended threads, so a collected id does not push out a
    // record nobody has waited for yet.
    endedThreads.erase(std::remove(endedThreads.begin(), endedThreads.end(), id), endedThreads.end());
    return B_OK;
}

thread_id find_thread(const char* name) {
    if (!name) {
        return currentThread;
    }
    std::lock_guard lock(threadTableLock);
    for (auto& [id, r] : threadTable) {
        // Compares the full name from the record, not the 15 characters given to the system. Among
        // equal names the lowest id wins, as the map is ordered by id.
        if (r->name == name && !r->ended) {
            return id;
        }
    }
    return B_NAME_NOT_FOUND;
}
