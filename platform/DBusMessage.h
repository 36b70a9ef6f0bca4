// The D-Bus wire format: messages as the session bus carries them, the
// values of their bodies written and read by signature, and the parser of
// what comes in from the socket, which takes nothing on trust.
//
//   byte 0   'l' (little-endian) or 'B' (big-endian)
//        1   type: 1 method call, 2 method return, 3 error, 4 signal
//        2   flags: 1 no reply expected, 2 no auto-start
//        3   protocol version 1
//     4..7   body length          8..11  serial
//    12..    header fields a(yv), padded to 8, then the body
//
// Everything here is pure; the connection (DBusConnection.h) moves the
// bytes. Writer and Reader follow the signature: a writer that is handed
// values that do not make a valid body says so in ok(), and a reader that
// is asked for a value the body does not hold returns false, as does every
// read after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SupportDefs.h"

namespace tezu::dbus {

enum class MessageType : uint8 {
    invalid = 0,
    methodCall = 1,
    methodReturn = 2,
    error = 3,
    signal = 4
};

constexpr uint8 kNoReplyExpected = 0x1;
constexpr uint8 kNoAutoStart = 0x2;

// The protocol's limits.
constexpr size_t kMaxMessageSize = 128u << 20;
constexpr size_t kMaxArraySize = 64u << 20;
constexpr size_t kMaxSignatureSize = 255;
constexpr int kMaxContainerDepth = 32;  // arrays, and structs, each

// Names and signatures as the protocol defines them.
TEZU_EXPORT bool validSignature(std::string_view signature);   // any number of complete types
TEZU_EXPORT bool validSingleType(std::string_view signature);  // exactly one
// The complete types of a valid signature, one by one ("sa{sv}" gives "s"
// and "a{sv}"); empty for one that is not valid.
TEZU_EXPORT std::vector<std::string> completeTypes(std::string_view signature);
TEZU_EXPORT bool validObjectPath(std::string_view path);
TEZU_EXPORT bool validInterfaceName(std::string_view name);  // also error names
TEZU_EXPORT bool validMemberName(std::string_view name);
TEZU_EXPORT bool validBusName(std::string_view name);  // unique (":1.5") or well-known

// Writes the values of a body, little-endian, aligned as the protocol
// wants, and keeps the signature of what it wrote.
class TEZU_EXPORT Writer {
public:
    void byte(uint8 v);
    void boolean(bool v);
    void int16(int16_t v);
    void uint16(uint16_t v);
    void int32(int32_t v);
    void uint32(uint32_t v);
    void int64(int64_t v);
    void uint64(uint64_t v);
    void dbl(double v);
    void string(std::string_view s);
    void objectPath(std::string_view path);
    void signature(std::string_view signature);
    // An array of bytes in one go ("ay").
    void bytes(const uint8* data, size_t size);

    // Containers: each begin has its end. An array's elements are of
    // `elementType`, one complete type; a variant holds one value of `type`.
    void beginArray(std::string_view elementType);
    void endArray();
    void beginStruct();
    void endStruct();
    void beginDictEntry();
    void endDictEntry();
    void beginVariant(std::string_view type);
    void endVariant();

    // False once something written did not fit its signature (an array
    // element of another type, a string with a NUL byte, a container left
    // open, a body too big): such a body is never sent.
    bool ok() const { return ok_ && frames_.empty(); }
    const std::string& signatureSoFar() const { return signature_; }
    const std::vector<uint8>& data() const { return data_; }
    std::vector<uint8> take() { return std::move(data_); }

private:
    enum class Kind { array, structure, dictEntry, variant };
    struct Frame {
        Kind kind;
        std::string expected;  // an array's element type, a variant's type
        std::string written;   // the types written inside
        size_t lengthAt = 0;   // an array's length field
        size_t start = 0;      // an array's first element
    };
    void align(size_t n);
    void put(const void* bytes, size_t size);
    void wrote(std::string_view type);
    void fail() { ok_ = false; }
    template <typename T>
    void fixed(char code, T v);
    void stringLike(char code, std::string_view s, bool shortLength);

    std::vector<uint8> data_;
    std::string signature_;
    std::vector<Frame> frames_;
    bool ok_ = true;
};

// Reads the values of a body by its signature. The views it hands out
// point into the body, which must outlive them.
class TEZU_EXPORT Reader {
public:
    Reader(const uint8* body, size_t size, std::string_view signature, bool bigEndian);

    // The type code of the next value in the current container, or 0 at
    // its end; and the whole next complete type.
    char peek() const;
    std::string_view peekType() const;
    bool atEnd() const { return peek() == 0; }

    bool byte(uint8& v);
    bool boolean(bool& v);
    bool int16(int16_t& v);
    bool uint16(uint16_t& v);
    bool int32(int32_t& v);
    bool uint32(uint32_t& v);
    bool int64(int64_t& v);
    bool uint64(uint64_t& v);
    bool dbl(double& v);
    bool string(std::string_view& s);
    bool string(std::string& s);
    bool objectPath(std::string_view& s);
    bool signature(std::string_view& s);
    // An array of bytes in one go ("ay").
    bool bytes(const uint8*& data, size_t& size);
    // An array of strings ("as").
    bool strings(std::vector<std::string>& out);

    bool enterArray();
    bool enterStruct();
    bool enterDictEntry();
    // `type`, when given, is the signature of the value inside.
    bool enterVariant(std::string_view* type = nullptr);
    // Leaves the container entered last, skipping what is left of it.
    bool exit();
    // Skips the next complete value, whatever it is.
    bool skip();

    bool ok() const { return ok_; }
    // Bytes of the body read so far.
    size_t position() const { return pos_; }

private:
    enum class Kind { top, array, structure, dictEntry, variant };
    struct Frame {
        Kind kind;
        std::string_view types;  // what the container holds (an array: one element's type)
        size_t next = 0;         // where in `types` the next value's type starts
        size_t end = 0;          // an array's end in the body
    };
    bool fail() {
        ok_ = false;
        return false;
    }
    // Where the innermost array ends, or the body.
    size_t limit() const;
    bool align(size_t n);
    bool expect(char code);
    void advance();
    bool readRaw(void* out, size_t size);
    template <typename T>
    bool fixed(char code, T& v);
    bool stringLike(char code, std::string_view& s);
    bool enter(char open, Kind kind);
    bool skipValue(std::string_view type, int depth);
    Frame& top() { return frames_.back(); }
    const Frame& top() const { return frames_.back(); }

    const uint8* body_;
    size_t size_;
    size_t pos_ = 0;
    bool bigEndian_;
    bool ok_ = true;
    std::vector<Frame> frames_;
};

struct TEZU_EXPORT Message {
    MessageType type = MessageType::invalid;
    uint8 flags = 0;
    uint32 serial = 0;       // given by the connection when it is sent
    uint32 replySerial = 0;  // a return's or error's call
    std::string path;
    std::string interface;
    std::string member;
    std::string errorName;
    std::string destination;
    std::string sender;
    std::string signature;
    std::vector<uint8> body;
    bool bigEndian = false;

    static Message methodCall(std::string destination, std::string path, std::string interface,
                              std::string member);
    static Message signal(std::string path, std::string interface, std::string member);
    // The return of `call`, and an error in answer to it.
    static Message methodReturn(const Message& call);
    static Message errorReply(const Message& call, std::string name, const std::string& text);

    // Takes the writer's values as the body; false (the body unchanged)
    // when they are not a valid body.
    bool setBody(Writer& writer);
    Reader reader() const;
    bool expectsReply() const {
        return type == MessageType::methodCall && !(flags & kNoReplyExpected);
    }
    // An error's text, its first argument when that is a string.
    std::string errorText() const;
};

// The message as bytes on the wire, little-endian, under `serial`; empty
// when it lacks what its type needs, holds a name that is not valid, or
// has a body in the other byte order.
TEZU_EXPORT std::vector<uint8> serialize(const Message& message, uint32 serial);

enum class ParseStatus { complete, needMore, malformed };
struct ParseResult {
    ParseStatus status = ParseStatus::needMore;
    size_t used = 0;  // bytes of a complete message
    std::string why;  // what is wrong with a malformed one
};
// Takes one message from the start of `data`: complete (its bytes are
// `used`), incomplete (more bytes are needed), or malformed, which a
// connection cannot read on from.
TEZU_EXPORT ParseResult parseMessage(const uint8* data, size_t size, Message* out);

}  // namespace tezu::dbus
