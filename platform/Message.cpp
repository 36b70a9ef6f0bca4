/*
 * Stores a message as a list of named fields whose items are raw byte vectors, and turns the whole
 * into a checked byte form and back. The typed Add methods encode a value and pass it through
 * addItem, which enforces the field rules; the typed Find methods read through FindData and
 * decode. Flatten and Unflatten run the recursive pair flattenInto and unflattenFrom over a Writer
 * and a Reader. Within a process a local messenger has an empty bus name; flattening with a local
 * bus name fills it in, and unflattening with one empties it again, in nested messages too.
 */
#include "platform/Message.h"

#include <cstdio>
#include <cstring>

#include "platform/Entry.h"
#include "platform/Looper.h"
#include "platform/View.h"

// The flattened form, all numbers little-endian:
//   "TZM1", what (u32), flags (u8: 1 = return address follows, 2 = source waits),
//   [return address: messenger], field count (u32),
//   per field: name length (u8, 1..255), name, type (u32), item count (u32, >= 1),
//              per item: length (u32), bytes.
//   A messenger is: bus name length (u16, 0..255), bus name, token (u64).
//
// Flatten writes only what Unflatten takes back, so every message that
// flattens comes back equal: a return address is written only when it has
// a token (flag 2 never stands without flag 1), an address without a token
// is refused on the way in, and messenger or message items that would not
// come back (raw bytes given to AddData, messages nested deeper than
// kMaxNesting, bus names over 255 bytes) make Flatten fail. The bytes of
// every message that made the round trip before are unchanged.

namespace {

constexpr uint8 kMagic[4] = {'T', 'Z', 'M', '1'};
// The outermost message has depth 0 and depth 8 is still accepted, so a chain may hold nine
// messages counting the outermost. The limit bounds the recursion in both directions.
constexpr int kMaxNesting = 8;

// Appends to a vector it borrows, so the vector must outlive the writer. It has no way to go back
// and patch bytes, which is why counts and lengths must be known before they are written.
class Writer {
public:
    explicit Writer(std::vector<uint8>* out) : out_(out) {}
    void u8(uint8 v) { out_->push_back(v); }
    void u16(uint16 v) { raw(&v, 2); }
    void u32(uint32 v) { raw(&v, 4); }
    void u64(uint64 v) { raw(&v, 8); }
    void raw(const void* data, size_t size) {
        // The kit only runs on little-endian machines (x86-64, arm64).
        auto* p = static_cast<const uint8*>(data);
        out_->insert(out_->end(), p, p + size);
    }

private:
    std::vector<uint8>* out_;
};

// A cursor over bytes it doesn't own. A read that doesn't fit returns false and leaves the
// position where it was, so callers can chain reads with || and stop at the first failure.
class Reader {
public:
    Reader(const uint8* data, size_t size) : data_(data), size_(size) {}
    bool u8(uint8* v) { return raw(v, 1); }
    bool u16(uint16* v) { return raw(v, 2); }
    bool u32(uint32* v) { return raw(v, 4); }
    bool u64(uint64* v) { return raw(v, 8); }
    bool raw(void* out, size_t n) {
        // The position never passes the size, so this subtraction can't wrap. Adding n to the
        // position instead could overflow for a huge n and let the read through.
        if (n > size_ - pos_) {
            return false;
        }
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // Hands out a pointer into the buffer instead of a copy; it is valid only as long as the
    // buffer is.
    bool span(const uint8** out, size_t n) {
        if (n > size_ - pos_) {
            return false;
        }
        *out = data_ + pos_;
        pos_ += n;
        return true;
    }
    size_t remaining() const { return size_ - pos_; }

private:
    const uint8* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Puts the name length in front of the name, so an empty name gives 2 + 0 + 8 = 10 bytes and "app"
// gives 13. The length limit isn't checked here: a name of 300 bytes is encoded, and
// decodeMessenger refuses it later.
std::vector<uint8> encodeMessenger(const std::string& busName, uint64 token) {
    std::vector<uint8> out;
    Writer w(&out);
    w.u16(uint16(busName.size()));
    w.raw(busName.data(), busName.size());
    w.u64(token);
    return out;
}

// The item must be used up exactly; left-over bytes make it invalid. The bus name is assigned only
// on success, but the token may already be written when the trailing-bytes check fails.
bool decodeMessenger(const uint8* data, size_t size, std::string* busName, uint64* token) {
    Reader r(data, size);
    uint16 length;
    const uint8* name;
    if (!r.u16(&length) || length > 255 || !r.span(&name, length) || !r.u64(token) || r.remaining()) {
        return false;
    }
    busName->assign(reinterpret_cast<const char*>(name), length);
    return true;
}

// The size a fixed-size type must have, or 0 for variable sizes.
size_t fixedSize(type_code type) {
    switch (type) {
        case B_BOOL_TYPE:
        case B_INT8_TYPE:
            return 1;
        case B_INT16_TYPE:
            return 2;
        case B_INT32_TYPE:
        case B_FLOAT_TYPE:
            return 4;
        case B_INT64_TYPE:
        case B_DOUBLE_TYPE:
        case B_POINT_TYPE:
        case B_POINTER_TYPE:
            return 8;
        case B_RECT_TYPE:
            return 16;
        default:
            return 0;
    }
}

// Rewrites the bus name of a flattened messenger item: `from` becomes `to`.
std::vector<uint8> translateMessenger(const std::vector<uint8>& item, const std::string& from,
                                      const std::string& to) {
    // An item that can't be decoded, or that names another process, comes back unchanged. With
    // from "" and to "app", a 10-byte local item becomes a 13-byte one, so callers must take the
    // item's length after this call.
    std::string name;
    uint64 token;
    if (!decodeMessenger(item.data(), item.size(), &name, &token) || name != from) {
        return item;
    }
    return encodeMessenger(to, token);
}

// flattenInto parses nested messages with unflattenFrom, which is defined after it, so the
// declarations have to come first.
status_t flattenInto(const BMessage& message, Writer& w, const std::string& localBusName, int depth);
status_t unflattenFrom(BMessage* message, Reader& r, const std::string& localBusName, int depth);

}  // namespace

BMessage::BMessage() = default;
BMessage::BMessage(uint32 what) : what(what) {}
// A copy gets its own field bytes and also takes over the return address and the waiting and
// delivered flags.
BMessage::BMessage(const BMessage& other) = default;
BMessage& BMessage::operator=(const BMessage& other) = default;
BMessage::~BMessage() = default;

// Searches in the order of adding; names are unique because addItem looks here before it makes a
// field. The pointer goes into fields_, so adding a field can invalidate it.
BMessage::Field* BMessage::findField(const char* name) {
    if (!name) {
        return nullptr;
    }
    for (auto& f : fields_) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

const BMessage::Field* BMessage::findField(const char* name) const {
    // Casting const away is fine because the other overload changes nothing.
    return const_cast<BMessage*>(this)->findField(name);
}

int32 BMessage::CountNames() const { return int32(fields_.size()); }
bool BMessage::HasField(const char* name) const { return findField(name) != nullptr; }

// Either output may be null when the caller doesn't need it, and both stay untouched when the name
// isn't found.
status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const {
    const Field* f = findField(name);
    if (!f) {
        return B_NAME_NOT_FOUND;
    }
    if (type) {
        *type = f->type;
    }
    if (count) {
        *count = int32(f->items.size());
    }
    return B_OK;
}

const char* BMessage::FieldName(int32 index) const {
    if (index < 0 || index >= int32(fields_.size())) {
        return nullptr;
    }
    return fields_[size_t(index)].name.c_str();
}

// Every Add method ends here, so this is where the field rules hold: a name of 1 to 255 bytes (its
// flattened length is one byte), one type per name, and the exact size for fixed-size types. Three
// bytes given as B_INT32_TYPE return B_BAD_VALUE; a string added under the name of an int32 field
// returns B_BAD_TYPE. A new field gets its first item in the same call, so no field stays empty,
// and Unflatten relies on that by refusing an item count of 0.
status_t BMessage::addItem(const char* name, type_code type, const void* data, size_t size) {
    if (!name || !*name || std::strlen(name) > 255 || (size && !data)) {
        return B_BAD_VALUE;
    }
    size_t fixed = fixedSize(type);
    if (fixed && size != fixed) {
        return B_BAD_VALUE;
    }
    Field* f = findField(name);
    if (!f) {
        // The pointer is taken after push_back, since growing the vector may move the fields.
        fields_.push_back(Field{name, type, {}});
        f = &fields_.back();
    } else if (f->type != type) {
        return B_BAD_TYPE;
    }
    auto* p = static_cast<const uint8*>(data);
    f->items.emplace_back(p, p + size);
    return B_OK;
}

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t size) {
    // The sign is checked before the cast, because -1 as size_t would be an enormous length.
    if (size < 0) {
        return B_BAD_VALUE;
    }
    return addItem(name, type, data, size_t(size));
}

status_t BMessage::AddString(const char* name, const char* string) {
    if (!string) {
        return B_BAD_VALUE;
    }
    // The closing NUL is stored as part of the item, since FindString insists on one: "ab" takes 3
    // bytes.
    return addItem(name, B_STRING_TYPE, string, std::strlen(string) + 1);
}

status_t BMessage::AddString(const char* name, const std::string& string) {
    // A string field ends at its first NUL, as a C string does.
    return AddString(name, string.c_str());
}

status_t BMessage::AddBool(const char* name, bool value) {
    // Written as a byte of 0 or 1, so the item doesn't depend on how the compiler stores bool.
    // FindBool takes any nonzero byte as true.
    uint8 b = value ? 1 : 0;
    return addItem(name, B_BOOL_TYPE, &b, 1);
}
status_t BMessage::AddInt16(const char* name, int16 value) { return addItem(name, B_INT16_TYPE, &value, 2); }
status_t BMessage::AddInt32(const char* name, int32 value) { return addItem(name, B_INT32_TYPE, &value, 4); }
status_t BMessage::AddInt64(const char* name, int64 value) { return addItem(name, B_INT64_TYPE, &value, 8); }

// A local messenger keeps its empty bus name in the item. The name of this process is put in only
// when the message is flattened with a local bus name.
status_t BMessage::AddMessenger(const char* name, const BMessenger& messenger) {
    auto item = encodeMessenger(messenger.busName(), messenger.token());
    return addItem(name, B_MESSENGER_TYPE, item.data(), item.size());
}

status_t BMessage::AddMessage(const char* name, const BMessage& message) {
    std::vector<uint8> flat;
    // The nested message is stored as bytes, a snapshot that later changes to the original don't
    // reach. It is flattened without a bus name, so its local messengers stay local until the
    // outer message is flattened. Its pointer fields are dropped at this point, even if the outer
    // message never leaves the process.
    status_t s = message.Flatten(&flat);
    if (s != B_OK) {
        return s;
    }
    return addItem(name, B_MESSAGE_TYPE, flat.data(), flat.size());
}

status_t BMessage::AddPoint(const char* name, BPoint point) {
    float v[2] = {point.x, point.y};
    return addItem(name, B_POINT_TYPE, v, sizeof v);
}

status_t BMessage::AddRect(const char* name, BRect rect) {
    float v[4] = {rect.left, rect.top, rect.right, rect.bottom};
    return addItem(name, B_RECT_TYPE, v, sizeof v);
}

status_t BMessage::AddRef(const char* name, const entry_ref* ref) {
    if (!ref) {
        return B_BAD_VALUE;
    }
    // The path is stored without a closing NUL; FindRef takes its length from the item size.
    return addItem(name, B_REF_TYPE, ref->path.data(), ref->path.size());
}

status_t BMessage::AddPointer(const char* name, const void* pointer) {
    // Widened to 64 bits so that the item has the 8 bytes that fixedSize demands, whatever the
    // pointer width.
    uint64 v = reinterpret_cast<uintptr_t>(pointer);
    return addItem(name, B_POINTER_TYPE, &v, 8);
}

// The checks run in order: unknown name, wrong type (B_ANY_TYPE matches every type), then index
// out of range. The data pointer refers to the message's own bytes, so it must not be used after
// the message is changed or destroyed.
status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* size) const {
    const Field* f = findField(name);
    if (!f) {
        return B_NAME_NOT_FOUND;
    }
    if (type != B_ANY_TYPE && f->type != type) {
        return B_BAD_TYPE;
    }
    if (index < 0 || index >= int32(f->items.size())) {
        return B_BAD_VALUE;
    }
    const auto& item = f->items[size_t(index)];
    if (data) {
        *data = item.data();
    }
    if (size) {
        *size = ssize_t(item.size());
    }
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data, ssize_t* size) const {
    return FindData(name, type, 0, data, size);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const {
    const void* data;
    ssize_t size;
    status_t s = FindData(name, B_STRING_TYPE, index, &data, &size);
    if (s != B_OK) {
        return s;
    }
    // AddData can store a string item without a NUL, and so can a flattened buffer. Without this
    // check a caller would read past the end of the item.
    if (size == 0 || std::memchr(data, 0, size_t(size)) == nullptr) {
        return B_BAD_DATA;
    }
    *string = static_cast<const char*>(data);
    return B_OK;
}

status_t BMessage::FindString(const char* name, const char** string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, std::string* string) const {
    return FindString(name, 0, string);
}

// Copies the text, so the result outlives the message, unlike the pointer from the overload it
// calls.
status_t BMessage::FindString(const char* name, int32 index, std::string* string) const {
    const char* s;
    status_t status = FindString(name, index, &s);
    if (status == B_OK) {
        *string = s;
    }
    return status;
}

namespace {
// Copies the item out with memcpy, since item bytes carry no alignment promise for T. T can be an
// array: FindRect passes a float[4], so the item must have 16 bytes.
template <typename T>
status_t findFixed(const BMessage& m, const char* name, type_code type, int32 index, T* value) {
    const void* data;
    ssize_t size;
    status_t s = m.FindData(name, type, index, &data, &size);
    if (s != B_OK) {
        return s;
    }
    if (size_t(size) != sizeof(T)) {
        return B_BAD_DATA;
    }
    std::memcpy(value, data, sizeof(T));
    return B_OK;
}
}  // namespace

status_t BMessage::FindBool(const char* name, bool* value) const { return FindBool(name, 0, value); }
status_t BMessage::FindBool(const char* name, int32 index, bool* value) const {
    uint8 b;
    status_t s = findFixed(*this, name, B_BOOL_TYPE, index, &b);
    if (s == B_OK) {
        *value = b != 0;
    }
    return s;
}
status_t BMessage::FindInt16(const char* name, int16* value) const {
    return findFixed(*this, name, B_INT16_TYPE, 0, value);
}
status_t BMessage::FindInt32(const char* name, int32* value) const {
    return findFixed(*this, name, B_INT32_TYPE, 0, value);
}
status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const {
    return findFixed(*this, name, B_INT32_TYPE, index, value);
}
status_t BMessage::FindInt64(const char* name, int64* value) const {
    return findFixed(*this, name, B_INT64_TYPE, 0, value);
}

status_t BMessage::FindMessenger(const char* name, BMessenger* messenger) const {
    const void* data;
    ssize_t size;
    status_t s = FindData(name, B_MESSENGER_TYPE, 0, &data, &size);
    if (s != B_OK) {
        return s;
    }
    // Nothing is written to the caller's messenger unless the whole item decodes.
    std::string busName;
    uint64 token;
    if (!decodeMessenger(static_cast<const uint8*>(data), size_t(size), &busName, &token)) {
        return B_BAD_DATA;
    }
    *messenger = BMessenger::fromAddress(busName, token);
    return B_OK;
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const {
    const void* data;
    ssize_t size;
    status_t s = FindData(name, B_MESSAGE_TYPE, 0, &data, &size);
    if (s != B_OK) {
        return s;
    }
    // Parsed without a local bus name, because stored nested messages already have local
    // messengers in their empty-name form. A failed parse leaves the caller's message as it was.
    return message->Unflatten(static_cast<const uint8*>(data), size_t(size));
}

status_t BMessage::FindPoint(const char* name, BPoint* point) const {
    float v[2];
    status_t s = findFixed(*this, name, B_POINT_TYPE, 0, &v);
    if (s == B_OK) {
        *point = BPoint(v[0], v[1]);
    }
    return s;
}

status_t BMessage::FindRect(const char* name, BRect* rect) const {
    float v[4];
    status_t s = findFixed(*this, name, B_RECT_TYPE, 0, &v);
    if (s == B_OK) {
        *rect = BRect(v[0], v[1], v[2], v[3]);
    }
    return s;
}

status_t BMessage::FindRef(const char* name, entry_ref* ref) const {
    const void* data;
    ssize_t size;
    status_t s = FindData(name, B_REF_TYPE, 0, &data, &size);
    if (s != B_OK) {
        return s;
    }
    ref->path.assign(static_cast<const char*>(data), size_t(size));
    return B_OK;
}

status_t BMessage::FindPointer(const char* name, void** pointer) const {
    uint64 v;
    status_t s = findFixed(*this, name, B_POINTER_TYPE, 0, &v);
    if (s == B_OK) {
        *pointer = reinterpret_cast<void*>(uintptr_t(v));
    }
    return s;
}

// A missing field, a wrong type and a malformed item all give the default. The pointer returned on
// success belongs to the message.
const char* BMessage::GetString(const char* name, const char* defaultValue) const {
    const char* s;
    return FindString(name, &s) == B_OK ? s : defaultValue;
}

bool BMessage::GetBool(const char* name, bool defaultValue) const {
    bool v;
    return FindBool(name, &v) == B_OK ? v : defaultValue;
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const {
    int32 v;
    return FindInt32(name, &v) == B_OK ? v : defaultValue;
}

// Without a return address the call fails before the waiting flag is touched. Otherwise the flag
// is cleared before sending and stays cleared even if the send fails.
status_t BMessage::SendReply(BMessage* reply, BHandler* replyTo, bigtime_t timeout) {
    if (returnAddress_.token() == BMessenger::kNoToken) {
        return B_BAD_PORT_ID;
    }
    // One reply per message: a waiting sender takes the first.
    sourceWaiting_ = false;
    return returnAddress_.SendMessage(reply, replyTo, timeout);
}

status_t BMessage::SendReply(uint32 command) {
    BMessage reply(command);
    return SendReply(&reply);
}

namespace {

// Appends one message to the writer and calls itself for nested ones. Whatever unflattenFrom would
// refuse has to fail here, so the two functions must change together.
status_t flattenInto(const BMessage& message, Writer& w, const std::string& localBusName, int depth) {
    if (depth > kMaxNesting) {
        return B_BAD_DATA;
    }
    w.raw(kMagic, 4);
    w.u32(message.what);
    BMessenger ret = message.ReturnAddress();
    bool hasReturn = ret.token() != BMessenger::kNoToken;
    // A sender can only wait for a reply that has somewhere to go.
    w.u8(hasReturn ? uint8(1 | (message.IsSourceWaiting() ? 2 : 0)) : 0);
    if (hasReturn) {
        // An empty name means this process, which would be wrong on the other side, so the local
        // name takes its place.
        const std::string& busName = ret.busName().empty() ? localBusName : ret.busName();
        if (busName.size() > 255) {
            return B_BAD_DATA;
        }
        auto item = encodeMessenger(busName, ret.token());
        w.raw(item.data(), item.size());
    }
    // Pointer fields stay behind: they mean nothing elsewhere.
    uint32 count = 0;
    // The field count comes before the fields, so the fields to be written are counted in a pass
    // of their own. It must skip exactly the types that the writing loop skips.
    for (int32 i = 0; i < message.CountNames(); ++i) {
        type_code type;
        message.GetInfo(message.FieldName(i), &type);
        count += type != B_POINTER_TYPE;
    }
    w.u32(count);
    for (int32 i = 0; i < message.CountNames(); ++i) {
        const char* name = message.FieldName(i);
        type_code type;
        int32 items;
        message.GetInfo(name, &type, &items);
        if (type == B_POINTER_TYPE) {
            continue;
        }
        size_t nameLength = std::strlen(name);
        // The cast can't lose anything, because addItem admits no name over 255 bytes.
        w.u8(uint8(nameLength));
        w.raw(name, nameLength);
        w.u32(type);
        w.u32(uint32(items));
        for (int32 k = 0; k < items; ++k) {
            const void* data;
            ssize_t size;
            message.FindData(name, type, k, &data, &size);
            std::vector<uint8> item(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size);
            // Items that the other end would refuse are refused here.
            if (type == B_MESSENGER_TYPE) {
                std::string busName;
                uint64 token;
                // The second condition covers a local name too long to be decoded again; it
                // matters only when the item's own name is empty and would be replaced by it.
                if (!decodeMessenger(item.data(), item.size(), &busName, &token) ||
                    (busName.empty() && localBusName.size() > 255)) {
                    return B_BAD_DATA;
                }
                item = translateMessenger(item, "", localBusName);
            } else if (type == B_MESSAGE_TYPE) {
                BMessage inner;
                Reader innerReader(item.data(), item.size());
                // Parsing the stored bytes proves that the item is a complete message with nothing
                // behind it and within the nesting limit. No local name is passed, so the names in
                // it stay as they are.
                if (unflattenFrom(&inner, innerReader, {}, depth + 1) != B_OK || innerReader.remaining()) {
                    return B_BAD_DATA;
                }
                // Only a local name makes rewriting necessary, because messengers inside the
                // nested message need it too. Without one the stored bytes are written as they
                // are.
                if (!localBusName.empty()) {
                    std::vector<uint8> again;
                    Writer innerWriter(&again);
                    status_t s = flattenInto(inner, innerWriter, localBusName, depth + 1);
                    if (s != B_OK) {
                        return s;
                    }
                    item.swap(again);
                }
            }
            // The length is taken after the rewriting above: a local messenger item of 10 bytes
            // goes out as 13 when the local name is "app".
            w.u32(uint32(item.size()));
            w.raw(item.data(), item.size());
        }
    }
    return B_OK;
}

// Builds the message in a local result and assigns it only at the end, so a failure anywhere
// leaves the caller's message alone. Bytes behind the message are not an error here; both callers
// check for them.
status_t unflattenFrom(BMessage* message, Reader& r, const std::string& localBusName, int depth) {
    if (depth > kMaxNesting) {
        return B_BAD_DATA;
    }
    uint8 magic[4];
    // A wrong or cut-off start has its own error code, so at the top level a caller can tell
    // foreign data from a damaged message.
    if (!r.raw(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) {
        return B_NOT_A_MESSAGE;
    }
    uint32 what;
    uint8 flags;
    // Only the two lowest bits have a meaning; a flags byte of 4, for example, is refused.
    if (!r.u32(&what) || !r.u8(&flags) || (flags & ~3u)) {
        return B_BAD_DATA;
    }
    BMessage result(what);
    if (flags & 1) {
        uint16 length;
        const uint8* name;
        uint64 token;
        // Flatten never writes an address without a token.
        if (!r.u16(&length) || length > 255 || !r.span(&name, length) || !r.u64(&token) ||
            token == BMessenger::kNoToken) {
            return B_BAD_DATA;
        }
        std::string busName(reinterpret_cast<const char*>(name), length);
        // The reverse of what flattenInto does: an address that names this process becomes a local
        // one again.
        if (!localBusName.empty() && busName == localBusName) {
            busName.clear();
        }
        result.setReturnAddress(BMessenger::fromAddress(busName, token), (flags & 2) != 0);
    } else if (flags & 2) {
        return B_BAD_DATA;
    }
    uint32 fieldCount;
    if (!r.u32(&fieldCount)) {
        return B_BAD_DATA;
    }
    // Each field takes at least 14 bytes; a larger count cannot be honest.
    if (fieldCount > r.remaining() / 14) {
        return B_BAD_DATA;
    }
    for (uint32 i = 0; i < fieldCount; ++i) {
        uint8 nameLength;
        const uint8* nameBytes;
        uint32 type, itemCount;
        // Each item needs at least its 4 length bytes, so with 8 bytes left an item count of 3 is
        // refused. The checks run left to right, so no value is used before it has been read.
        if (!r.u8(&nameLength) || nameLength == 0 || !r.span(&nameBytes, nameLength) || !r.u32(&type) ||
            !r.u32(&itemCount) || itemCount == 0 || itemCount > r.remaining() / 4) {
            return B_BAD_DATA;
        }
        std::string name(reinterpret_cast<const char*>(nameBytes), nameLength);
        // The lookup by C string would cut a name at an embedded NUL and confuse it with a shorter
        // one. A repeated name would merge two fields into one, and pointer fields never appear in
        // the flattened form.
        if (name.find('\0') != std::string::npos || result.HasField(name.c_str()) || type == B_POINTER_TYPE) {
            return B_BAD_DATA;
        }
        size_t fixed = fixedSize(type);
        for (uint32 k = 0; k < itemCount; ++k) {
            uint32 size;
            const uint8* data;
            if (!r.u32(&size) || !r.span(&data, size) || (fixed && size != fixed)) {
                return B_BAD_DATA;
            }
            std::vector<uint8> item(data, data + size);
            if (type == B_MESSENGER_TYPE) {
                std::string busName;
                uint64 token;
                if (!decodeMessenger(data, size, &busName, &token)) {
                    return B_BAD_DATA;
                }
                if (!localBusName.empty()) {
                    item = translateMessenger(item, localBusName, "");
                }
            } else if (type == B_MESSAGE_TYPE) {
                BMessage inner;
                Reader innerReader(data, size);
                // The nested message gets the same local name, so messengers at every level turn
                // local. The depth grows by one per level, which stops deep nesting.
                status_t s = unflattenFrom(&inner, innerReader, localBusName, depth + 1);
                if (s != B_OK || innerReader.remaining()) {
                    return B_BAD_DATA;
                }
                // The nested message is flattened again without a name, so the stored item has the
                // same form that AddMessage makes and FindMessage expects.
                std::vector<uint8> local;
                inner.Flatten(&local);
                item.swap(local);
            }
            // Going through AddData applies the addItem rules to data from a buffer as well.
            if (result.AddData(name.c_str(), type, item.data(), ssize_t(item.size())) != B_OK) {
                return B_BAD_DATA;
            }
        }
    }
    *message = std::move(result);
    return B_OK;
}

}  // namespace

status_t BMessage::Flatten(std::vector<uint8>* out, const std::string& localBusName) const {
    if (!out) {
        return B_BAD_VALUE;
    }
    // Earlier contents of the vector are dropped, even when flattening then fails.
    out->clear();
    Writer w(out);
    status_t s = flattenInto(*this, w, localBusName, 0);
    // The size is known only once everything is written. Exactly 16 MiB still passes, the same
    // limit that Unflatten applies.
    if (s == B_OK && out->size() > kMaxFlattenedSize) {
        out->clear();
        return B_NO_MEMORY;
    }
    return s;
}

// Replaces this message only when the whole buffer is one valid message. The new state comes
// entirely from the buffer, so a delivered mark set earlier is gone afterwards.
status_t BMessage::Unflatten(const uint8* data, size_t size, const std::string& localBusName) {
    if ((!data && size) || size > kMaxFlattenedSize) {
        return B_BAD_VALUE;
    }
    static const uint8 nothing = 0;
    // A null pointer with size 0 is allowed; the reader then gets a valid address, finds no bytes,
    // and the result is B_NOT_A_MESSAGE.
    Reader r(data ? data : &nothing, size);
    BMessage parsed;
    status_t s = unflattenFrom(&parsed, r, localBusName, 0);
    if (s != B_OK) {
        return s;
    }
    if (r.remaining()) {
        return B_BAD_DATA;
    }
    *this = std::move(parsed);
    return B_OK;
}
