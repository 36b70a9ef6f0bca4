// Kernel services: the clock, counting semaphores, threads and sleeping,
// mapped onto the monotonic clock and POSIX threads.
#pragma once

#include "platform/SupportDefs.h"

// Microseconds since the system started (CLOCK_BOOTTIME).
TEZU_EXPORT bigtime_t system_time();
// Sleeps for the given microseconds; returns B_OK.
TEZU_EXPORT status_t snooze(bigtime_t microseconds);

// Counting semaphores. Ids are small positive numbers; a deleted id fails
// every later call with B_BAD_SEM_ID and wakes its waiters with that error.
TEZU_EXPORT sem_id create_sem(int32 count, const char* name);
TEZU_EXPORT status_t delete_sem(sem_id sem);
TEZU_EXPORT status_t acquire_sem(sem_id sem);
enum : uint32 { B_RELATIVE_TIMEOUT = 0x8, B_ABSOLUTE_TIMEOUT = 0x10, B_TIMEOUT = B_RELATIVE_TIMEOUT };
// With B_RELATIVE_TIMEOUT, gives up after `timeout` microseconds (B_TIMED_OUT;
// a timeout of 0 only tries, B_WOULD_BLOCK).
TEZU_EXPORT status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout);
TEZU_EXPORT status_t release_sem(sem_id sem);
status_t release_sem_etc(sem_id sem, int32 count, uint32 flags);
TEZU_EXPORT status_t get_sem_count(sem_id sem, int32* count);

// Threads. spawn_thread creates a suspended thread; resume_thread lets it
// run. Ids stay valid until the thread has ended and been waited for or
// has detached on its own end.
using thread_func = int32 (*)(void*);
enum : int32 {
    B_LOW_PRIORITY = 5,
    B_NORMAL_PRIORITY = 10,
    B_DISPLAY_PRIORITY = 15,
    B_URGENT_DISPLAY_PRIORITY = 20,
    B_REAL_TIME_DISPLAY_PRIORITY = 100,
};
TEZU_EXPORT thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
TEZU_EXPORT status_t resume_thread(thread_id thread);
// Priorities map onto nice values of the thread (10 = nice 0); raising
// above normal needs privileges and is then silently kept at normal.
// Returns the previous priority or an error.
TEZU_EXPORT status_t set_thread_priority(thread_id thread, int32 newPriority);
TEZU_EXPORT status_t wait_for_thread(thread_id thread, status_t* exitValue);
TEZU_EXPORT thread_id find_thread(const char* name);  // nullptr: the calling thread
