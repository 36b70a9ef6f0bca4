// BMessage: a what-code, named typed fields (each name may hold several
// items of one type) and a return address. Messages cross process borders
// in a flattened byte form of our own; Unflatten checks every length and
// count against the buffer and rejects anything truncated, oversized or
// inconsistent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Messenger.h"
#include "platform/SupportDefs.h"

struct BPoint;
struct BRect;
struct entry_ref;

class TEZU_EXPORT BMessage {
public:
    uint32 what = 0;

    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    ~BMessage();

    int32 CountNames() const;
    bool HasField(const char* name) const;
    status_t GetInfo(const char* name, type_code* type, int32* count = nullptr) const;
    // Name of the index-th field, in the order of adding.
    const char* FieldName(int32 index) const;

    status_t AddData(const char* name, type_code type, const void* data, ssize_t size);
    status_t AddString(const char* name, const char* string);
    status_t AddString(const char* name, const std::string& string);
    status_t AddBool(const char* name, bool value);
    status_t AddInt16(const char* name, int16 value);
    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddMessenger(const char* name, const BMessenger& messenger);
    status_t AddMessage(const char* name, const BMessage& message);
    status_t AddPoint(const char* name, BPoint point);
    status_t AddRect(const char* name, BRect rect);
    status_t AddRef(const char* name, const entry_ref* ref);
    // Pointers mean nothing in another process: such fields stay in this
    // process and are left out of the flattened form.
    status_t AddPointer(const char* name, const void* pointer);

    status_t FindData(const char* name, type_code type, int32 index, const void** data,
                      ssize_t* size) const;
    status_t FindData(const char* name, type_code type, const void** data, ssize_t* size) const;
    // The string item must end with a NUL byte within its data.
    status_t FindString(const char* name, int32 index, const char** string) const;
    status_t FindString(const char* name, const char** string) const;
    status_t FindString(const char* name, std::string* string) const;
    status_t FindString(const char* name, int32 index, std::string* string) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindInt16(const char* name, int16* value) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindMessenger(const char* name, BMessenger* messenger) const;
    status_t FindMessage(const char* name, BMessage* message) const;
    status_t FindPoint(const char* name, BPoint* point) const;
    status_t FindRect(const char* name, BRect* rect) const;
    status_t FindRef(const char* name, entry_ref* ref) const;
    status_t FindPointer(const char* name, void** pointer) const;

    // Convenience lookups with a default.
    const char* GetString(const char* name, const char* defaultValue = nullptr) const;
    bool GetBool(const char* name, bool defaultValue = false) const;
    int32 GetInt32(const char* name, int32 defaultValue = 0) const;

    // Where replies go: set by the sender, empty when nobody listens.
    BMessenger ReturnAddress() const { return returnAddress_; }
    bool IsSourceWaiting() const { return sourceWaiting_; }
    bool WasDelivered() const { return delivered_; }
    // Sends `reply` to the return address (B_BAD_PORT_ID when there is none).
    status_t SendReply(BMessage* reply, BHandler* replyTo = nullptr, bigtime_t timeout = B_INFINITE_TIMEOUT);
    status_t SendReply(uint32 command);

    // The flattened form. `localBusName` replaces the empty process name of
    // local messengers inside the message (and the reverse on unflatten),
    // so that a messenger keeps naming the same handler in another process.
    static constexpr size_t kMaxFlattenedSize = 16 * 1024 * 1024;
    status_t Flatten(std::vector<uint8>* out, const std::string& localBusName = {}) const;
    status_t Unflatten(const uint8* data, size_t size, const std::string& localBusName = {});

    // Kit internals.
    // An address without a token is none, and nobody waits on it.
    void setReturnAddress(const BMessenger& to, bool waiting) {
        bool hasToken = to.token() != BMessenger::kNoToken;
        returnAddress_ = hasToken ? to : BMessenger();
        sourceWaiting_ = waiting && hasToken;
    }
    void setDelivered() { delivered_ = true; }

private:
    struct Field {
        std::string name;
        type_code type;
        std::vector<std::vector<uint8>> items;
    };
    Field* findField(const char* name);
    const Field* findField(const char* name) const;
    status_t addItem(const char* name, type_code type, const void* data, size_t size);

    std::vector<Field> fields_;
    BMessenger returnAddress_;
    bool sourceWaiting_ = false;
    bool delivered_ = false;
};

// System message codes.
enum : uint32 {
    B_QUIT_REQUESTED = fourcc("_QRQ"),
    B_NO_REPLY = fourcc("NONE"),
    B_MESSAGE_NOT_UNDERSTOOD = fourcc("_MNU"),
    B_PULSE = fourcc("_PUL"),
    B_MOUSE_DOWN = fourcc("_MDN"),
};
