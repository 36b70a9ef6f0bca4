// Basic types, status codes and type codes shared by the whole kit.
#pragma once

#include <cerrno>
#include <cstdint>
#include <sys/types.h>

// What the kit library exports: its public classes and the functions its
// users call. Everything else in a shared object of Tezu's stays inside it.
#define TEZU_EXPORT __attribute__((visibility("default")))

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using status_t = int32;
using bigtime_t = int64;
using type_code = uint32;
using thread_id = int32;
using sem_id = int32;
using team_id = int32;

// Status codes: negative values are errors. Where a POSIX call failed, the
// kit returns -errno, so the cause survives (B_FROM_ERRNO / strerror(-s)).
enum : status_t {
    B_OK = 0,
    B_ERROR = -1,
    B_NO_MEMORY = -ENOMEM,
    B_BAD_VALUE = -EINVAL,
    B_TIMED_OUT = -ETIMEDOUT,
    B_WOULD_BLOCK = -EWOULDBLOCK,
    B_BUSY = -EBUSY,
    B_NAME_NOT_FOUND = -ENOENT,
    B_ENTRY_NOT_FOUND = -ENOENT,
    B_NOT_ALLOWED = -EPERM,
    B_BAD_PORT_ID = -EPIPE,
    B_BAD_SEM_ID = -EIDRM,
    B_BAD_TEAM_ID = -ESRCH,
    B_BAD_HANDLER = -1000,
    B_BAD_TYPE = -1001,
    B_MISMATCHED_VALUES = -1002,
    B_NO_INIT = -1003,
    B_NOT_A_MESSAGE = -1004,
    B_BAD_DATA = -1005,
    B_ALREADY_RUNNING = -1006,
    B_INTERRUPTED = -EINTR,
};

inline status_t B_FROM_ERRNO(int err) { return err > 0 ? -err : B_ERROR; }
// A readable text for a status, errno-based ones through strerror.
TEZU_EXPORT const char* strstatus(status_t status);

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

constexpr type_code fourcc(const char (&s)[5]) {
    return (uint32(uint8(s[0])) << 24) | (uint32(uint8(s[1])) << 16) | (uint32(uint8(s[2])) << 8) |
           uint32(uint8(s[3]));
}

enum : type_code {
    B_ANY_TYPE = fourcc("ANYT"),
    B_BOOL_TYPE = fourcc("BOOL"),
    B_INT8_TYPE = fourcc("BYTE"),
    B_INT16_TYPE = fourcc("SHRT"),
    B_INT32_TYPE = fourcc("LONG"),
    B_INT64_TYPE = fourcc("LLNG"),
    B_FLOAT_TYPE = fourcc("FLOT"),
    B_DOUBLE_TYPE = fourcc("DBLE"),
    B_STRING_TYPE = fourcc("CSTR"),
    B_RAW_TYPE = fourcc("RAWT"),
    B_POINTER_TYPE = fourcc("PNTR"),
    B_MESSENGER_TYPE = fourcc("MSNG"),
    B_MESSAGE_TYPE = fourcc("MSGG"),
    B_POINT_TYPE = fourcc("BPNT"),
    B_RECT_TYPE = fourcc("RECT"),
    B_REF_TYPE = fourcc("RREF"),
};

// Longest file name a BVolume::GetName or entry_ref leaf can hold, terminator included.
constexpr int B_FILE_NAME_LENGTH = 256;
constexpr int B_OS_NAME_LENGTH = 32;
