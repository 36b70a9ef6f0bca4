/*
 * Writes and reads D-Bus messages in their wire form. A Writer appends values to a byte buffer and
 * derives their signature as it goes, while a Reader walks bytes along a signature it is given;
 * both keep a stack of frames, one for each open container. serialize() writes the header through
 * a Writer and puts the finished body behind it. parseMessage() settles the sizes from the fixed
 * header first, then reads the header fields with one Reader and walks the body with a second, so
 * a message is handed out only when its body fits its signature. A Writer that fails goes on
 * writing, so its ok() has to be asked before the bytes are used, as setBody() and serialize() do.
 */
#include "platform/DBusMessage.h"

#include <cstring>

namespace tezu::dbus {

namespace {

// The test for 0 is needed because strchr also finds the terminating NUL of its string. These are
// the types a dict entry may have as its key; containers and the variant are not among them.
bool isBasic(char c) {
    return c != 0 && std::strchr("ybnqiuxtdsogh", c) != nullptr;
}

// The length of the complete type that starts at `at`, 0 when there is
// none there; `arrays` and `structs` count the containers around it.
size_t typeLength(std::string_view s, size_t at, int arrays = 0, int structs = 0) {
    // Recursive calls may pass a position just past the end, as for "a" with no element after it,
    // and get 0 here.
    if (at >= s.size()) {
        return 0;
    }
    char c = s[at];
    if (isBasic(c) || c == 'v') {
        return 1;
    }
    if (c == 'a') {
        if (arrays >= kMaxContainerDepth) {
            return 0;
        }
        if (at + 1 < s.size() && s[at + 1] == '{') {
            // A dict entry, only ever as an array's element: a basic key and one value.
            size_t p = at + 2;
            if (structs >= kMaxContainerDepth || p >= s.size() || !isBasic(s[p])) {
                return 0;
            }
            // For "a{sv}" at 0 the key is at 2 and the value at 3 with length 1, so p lands on the
            // brace at 4 and the result is 5. The value counts as one array and one struct deeper,
            // since a dict entry uses up struct depth.
            size_t value = typeLength(s, p + 1, arrays + 1, structs + 1);
            p += 1 + value;
            if (value == 0 || p >= s.size() || s[p] != '}') {
                return 0;
            }
            return p + 1 - at;
        }
        // A bad element makes the whole array bad: 0 is passed up rather than 1 added to it.
        size_t element = typeLength(s, at + 1, arrays + 1, structs);
        return element ? element + 1 : 0;
    }
    if (c == '(') {
        if (structs >= kMaxContainerDepth) {
            return 0;
        }
        size_t p = at + 1;
        while (p < s.size() && s[p] != ')') {
            // For "(ii)" at 0, p goes 1, 2, 3, meets the bracket and the result is 4. A member may
            // itself be a container, so p moves by whole types and a bracket seen here can only be
            // this struct's own.
            size_t member = typeLength(s, p, arrays, structs + 1);
            if (member == 0) {
                return 0;
            }
            p += member;
        }
        if (p >= s.size() || p == at + 1) {
            return 0;  // not closed, or empty
        }
        return p + 1 - at;
    }
    // A '{' without an 'a' before it ends here as well, so a dict entry is never a complete type
    // by itself.
    return 0;
}

// Takes the first character of a type, which alone decides how its value is aligned. For the
// fixed-size types the result is also the size of the value, which Reader::skip() relies on.
size_t alignmentOf(char c) {
    switch (c) {
        case 'n':
        case 'q':
            return 2;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
        case 's':
        case 'o':
        case 'a':
            return 4;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{':
            return 8;
        default:
            return 1;  // y, g, v
    }
}

// Accepts a NUL, since it is valid UTF-8; both stringLike() methods refuse it themselves.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n counts the continuation bytes after the lead byte, and cp starts with the lead byte's
        // own bits. E2 82 AC has n = 2 and cp goes 0x2, 0x82, 0x20AC.
        size_t n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + n, so the check has to come before the loop reads
        // that far.
        if (i + n >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        // The least code point that needs n continuation bytes. It refuses overlong forms: C0 80
        // decodes to 0, which is below kLeast[1]. Surrogates and values above 0x10FFFF are refused
        // with it.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

bool isNameChar(char c, bool digitAllowed, bool dashAllowed) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (digitAllowed && c >= '0' && c <= '9') || (dashAllowed && c == '-');
}

// Dot-separated elements, at least two, none empty; `leadingDigit` allows an
// element to start with a digit (unique bus names), `dash` allows '-'.
bool dottedName(std::string_view name, bool leadingDigit, bool dash) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    int elements = 0;
    size_t start = 0;
    while (true) {
        size_t end = name.find('.', start);
        // After a trailing dot, start equals the size of the name and the element is empty, so
        // "a." and "a..b" both fail on the emptiness test below.
        std::string_view element =
            name.substr(start, end == std::string_view::npos ? end : end - start);
        // Only the first character is held to leadingDigit; later ones may be digits in any case.
        // With `dash` set an element may even begin with '-'.
        if (element.empty() || !isNameChar(element[0], leadingDigit, dash)) {
            return false;
        }
        for (char c : element) {
            if (!isNameChar(c, true, dash)) {
                return false;
            }
        }
        ++elements;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return elements >= 2;
}

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of p
// matters. The bytes 01 02 give 0x0201 as little-endian and 0x0102 as big-endian. `size` must not
// exceed 8, or the shift would pass the width of the result.
uint64_t decode(const uint8* p, size_t size, bool bigEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        size_t shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
        v |= uint64_t(p[i]) << shift;
    }
    return v;
}

}  // namespace

// Accepts any number of complete types in a row, none included: the empty signature is that of a
// body without arguments.
bool validSignature(std::string_view signature) {
    if (signature.size() > kMaxSignatureSize) {
        return false;
    }
    size_t at = 0;
    while (at < signature.size()) {
        size_t n = typeLength(signature, at);
        if (n == 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// Exactly one complete type: "ii" is a valid signature but fails here, because its first type ends
// at 1 and not at 2. Array elements and variants need this stricter form.
bool validSingleType(std::string_view signature) {
    return !signature.empty() && signature.size() <= kMaxSignatureSize &&
           typeLength(signature, 0) == signature.size();
}

// "a{sv}i" gives "a{sv}" and "i". An invalid signature and an empty one both give an empty list,
// so a caller who must tell them apart has to ask validSignature(). Checking first also guarantees
// that n is never 0 and the loop moves on.
std::vector<std::string> completeTypes(std::string_view signature) {
    std::vector<std::string> types;
    if (!validSignature(signature)) {
        return types;
    }
    for (size_t at = 0; at < signature.size();) {
        size_t n = typeLength(signature, at);
        types.emplace_back(signature.substr(at, n));
        at += n;
    }
    return types;
}

bool validObjectPath(std::string_view path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    // The root is the one path that may end in a slash, so it has to be let through before the
    // test for a trailing one.
    if (path.size() == 1) {
        return true;
    }
    if (path.back() == '/') {
        return false;
    }
    char previous = 0;
    for (char c : path) {
        // A slash is refused only after another slash; since `previous` starts as 0, the leading
        // one passes. Any other character must be a letter, a digit or '_'.
        if (c == '/' ? previous == '/' : !isNameChar(c, true, false)) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool validInterfaceName(std::string_view name) {
    return dottedName(name, false, false);
}

bool validMemberName(std::string_view name) {
    if (name.empty() || name.size() > 255 || !isNameChar(name[0], false, false)) {
        return false;
    }
    for (char c : name) {
        if (!isNameChar(c, true, false)) {
            return false;
        }
    }
    return true;
}

// For a unique name such as ":1.42" the colon is taken off and "1.42" checked with leading digits
// allowed. The size is then checked on the whole name, because dottedName() saw it one character
// shorter.
bool validBusName(std::string_view name) {
    if (!name.empty() && name[0] == ':') {
        return dottedName(name.substr(1), true, true) && name.size() <= 255;
    }
    return dottedName(name, false, true);
}

// --- Writer ---------------------------------------------------------------

void Writer::align(size_t n) {
    // Counts from the start of this buffer. That holds inside a message too, because serialize()
    // places the body at a multiple of 8, the largest alignment there is.
    while (data_.size() % n != 0) {
        data_.push_back(0);
    }
}

void Writer::put(const void* bytes, size_t size) {
    auto* p = static_cast<const uint8*>(bytes);
    data_.insert(data_.end(), p, p + size);
}

// Notes a finished value's type with the innermost open container, or in the signature when none
// is open. A container calls this once it is closed and its frame is gone, so its parent sees it
// as one type, such as "(ii)".
void Writer::wrote(std::string_view type) {
    if (frames_.empty()) {
        signature_ += type;
        if (signature_.size() > kMaxSignatureSize) {
            fail();
        }
    } else {
        frames_.back().written += type;
    }
}

template <typename T>
void Writer::fixed(char code, T v) {
    // Padding comes before the value and goes by its size. The bits are copied rather than
    // converted, so a double takes the same path as the integers, and they go out lowest byte
    // first: int32 -2 becomes FE FF FF FF.
    align(sizeof(T));
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) {
        data_.push_back(uint8(bits >> (8 * i)));
    }
    char type[2] = {code, 0};
    wrote(type);
}

void Writer::byte(uint8 v) {
    fixed('y', v);
}
void Writer::boolean(bool v) {
    fixed('b', uint32_t(v ? 1 : 0));
}
void Writer::int16(int16_t v) {
    fixed('n', v);
}
void Writer::uint16(uint16_t v) {
    fixed('q', v);
}
void Writer::int32(int32_t v) {
    fixed('i', v);
}
void Writer::uint32(uint32_t v) {
    fixed('u', v);
}
void Writer::int64(int64_t v) {
    fixed('x', v);
}
void Writer::uint64(uint64_t v) {
    fixed('t', v);
}
void Writer::dbl(double v) {
    fixed('d', v);
}

// The length leaves out the closing NUL: "abc" as 's' at offset 0 becomes 03 00 00 00 61 62 63 00.
// With shortLength, used for signatures, it is a single byte and needs no padding. Failed input is
// written all the same, which keeps begin and end calls in step while the failure stays noted.
void Writer::stringLike(char code, std::string_view s, bool shortLength) {
    if (s.find('\0') != std::string_view::npos) {
        fail();
    }
    if (shortLength) {
        data_.push_back(uint8(s.size()));
    } else {
        align(4);
        uint32_t size = uint32_t(s.size());
        for (int i = 0; i < 4; ++i) {
            data_.push_back(uint8(size >> (8 * i)));
        }
    }
    put(s.data(), s.size());
    data_.push_back(0);
    char type[2] = {code, 0};
    wrote(type);
}

void Writer::string(std::string_view s) {
    if (!validUtf8(s)) {
        fail();
    }
    stringLike('s', s, false);
}

void Writer::objectPath(std::string_view path) {
    if (!validObjectPath(path)) {
        fail();
    }
    stringLike('o', path, false);
}

void Writer::signature(std::string_view signature) {
    if (!validSignature(signature)) {
        fail();
    }
    stringLike('g', signature, true);
}

void Writer::bytes(const uint8* data, size_t size) {
    beginArray("y");
    // Copies in one go instead of calling byte() for each. The frame's list of written types stays
    // empty, which endArray() accepts just as it accepts an array without elements.
    put(data, size);
    endArray();
}

void Writer::beginArray(std::string_view elementType) {
    // The 'a' is put in front because a dict entry such as "{sv}" is valid only as an array's
    // element and would fail the check alone.
    if (!validSingleType("a" + std::string(elementType))) {
        fail();
    }
    align(4);
    // Remembers where the length goes, since it is not known until endArray() fills it in. Four
    // zero bytes hold the place.
    Frame f{Kind::array, std::string(elementType), {}, data_.size(), 0};
    put("\0\0\0\0", 4);
    // The padding before the first element is not part of the array's length, so `start` is taken
    // after it. For "ax" at offset 0 the length is at 0, the padding at 4 and `start` is 8. The
    // padding is written even when no element follows.
    align(alignmentOf(elementType.empty() ? 'y' : elementType[0]));
    f.start = data_.size();
    frames_.push_back(std::move(f));
}

void Writer::endArray() {
    if (frames_.empty() || frames_.back().kind != Kind::array) {
        fail();
        return;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // Every element of the element type (bytes() writes none of its types).
    size_t n = f.expected.size();
    // What was written must be the element type repeated. With "{sv}" expected, n is 4: "{sv}{sv}"
    // passes, while "{sv}{si}" has the right size but fails in the loop at 4. An n of 0 comes from
    // an empty element type and must be caught before the modulo.
    if (n == 0 || f.written.size() % n != 0) {
        fail();
    }
    for (size_t at = 0; n && at + n <= f.written.size(); at += n) {
        if (f.written.compare(at, n, f.expected) != 0) {
            fail();
            break;
        }
    }
    size_t length = data_.size() - f.start;
    if (length > kMaxArraySize) {
        fail();
    }
    for (int i = 0; i < 4; ++i) {
        // Writes into the place beginArray() kept, lowest byte first. The position is an index and
        // not a pointer, because the buffer may have moved as it grew.
        data_[f.lengthAt + size_t(i)] = uint8(length >> (8 * i));
    }
    wrote("a" + f.expected);
}

void Writer::beginStruct() {
    align(8);
    // No type is expected up front: endStruct() builds it from the members written and leaves it
    // to the enclosing container to compare.
    frames_.push_back(Frame{Kind::structure, {}, {}, 0, 0});
}

void Writer::endStruct() {
    // An empty struct is refused because "()" is no valid type.
    if (frames_.empty() || frames_.back().kind != Kind::structure ||
        frames_.back().written.empty()) {
        fail();
        if (!frames_.empty()) {
            frames_.pop_back();
        }
        return;
    }
    std::string type = "(" + frames_.back().written + ")";
    frames_.pop_back();
    wrote(type);
}

void Writer::beginDictEntry() {
    // An array opened with an empty element type has already failed, but its frame still gets
    // here; indexing an empty std::string at 0 yields NUL, so the comparison is well defined.
    if (frames_.empty() || frames_.back().kind != Kind::array ||
        frames_.back().expected[0] != '{') {
        fail();
    }
    align(8);
    frames_.push_back(Frame{Kind::dictEntry, {}, {}, 0, 0});
}

void Writer::endDictEntry() {
    if (frames_.empty() || frames_.back().kind != Kind::dictEntry) {
        fail();
        return;
    }
    std::string type = "{" + frames_.back().written + "}";
    frames_.pop_back();
    // The array checks it against its element type.
    wrote(type);
}

void Writer::beginVariant(std::string_view type) {
    if (!validSingleType(type)) {
        fail();
    }
    // The variant carries its type in the form of a signature value: one length byte, the text, a
    // NUL, with no padding before it. The value that follows does its own aligning.
    data_.push_back(uint8(type.size()));
    put(type.data(), type.size());
    data_.push_back(0);
    frames_.push_back(Frame{Kind::variant, std::string(type), {}, 0, 0});
}

// Requires exactly the one value of the announced type: nothing written, a second value or another
// type all fail. To the container around it the variant counts as "v", whatever it holds, which is
// how the values of an "a{sv}" can differ in type.
void Writer::endVariant() {
    if (frames_.empty() || frames_.back().kind != Kind::variant ||
        frames_.back().written != frames_.back().expected) {
        fail();
    }
    if (!frames_.empty()) {
        frames_.pop_back();
    }
    wrote("v");
}

// --- Reader ---------------------------------------------------------------

Reader::Reader(const uint8* body, size_t size, std::string_view signature, bool bigEndian)
    : body_(body), size_(size), bigEndian_(bigEndian) {
    // The bottom frame stands for the whole body and is never popped, as exit() asks for at least
    // two frames. Frames hold views into the signature and the Reader keeps the bare body pointer,
    // so both must outlive it.
    frames_.push_back(Frame{Kind::top, signature, 0, size});
    if (!validSignature(signature)) {
        ok_ = false;
    }
}

// Gives the type of the value due next, or nothing at the end of the container or after a failure.
// An array's frame holds just its element type and gives it again as long as bytes remain; the
// other frames step through their types by `next`.
std::string_view Reader::peekType() const {
    if (!ok_) {
        return {};
    }
    const Frame& f = top();
    if (f.kind == Kind::array) {
        return pos_ < f.end ? f.types : std::string_view();
    }
    if (f.next >= f.types.size()) {
        return {};
    }
    return f.types.substr(f.next, typeLength(f.types, f.next));
}

char Reader::peek() const {
    std::string_view t = peekType();
    return t.empty() ? 0 : t[0];
}

// Only arrays state their length in bytes. Structs, dict entries and variants are bounded by the
// nearest array around them, or by the body when there is none.
size_t Reader::limit() const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->kind == Kind::array) {
            return it->end;
        }
    }
    return size_;
}

bool Reader::align(size_t n) {
    // Rounds up to a multiple of n: from 5 with n = 4 it goes to 8. The bound is checked before
    // the padding is looked at, so no byte past the end is read.
    size_t to = (pos_ + n - 1) / n * n;
    if (to > limit()) {
        return fail();
    }
    for (; pos_ < to; ++pos_) {
        if (body_[pos_] != 0) {
            return fail();  // padding is zero
        }
    }
    return true;
}

bool Reader::expect(char code) {
    if (!ok_ || peek() != code) {
        return fail();
    }
    return true;
}

// An array stays on its element type, since its end is found by position and not by counting
// types.
void Reader::advance() {
    Frame& f = top();
    if (f.kind != Kind::array) {
        f.next += typeLength(f.types, f.next);
    }
}

bool Reader::readRaw(void* out, size_t size) {
    // Comparing with what is left, rather than adding to pos_, keeps a huge size from wrapping
    // round. The difference itself cannot wrap, because each step forward is checked against
    // limit() first.
    if (size > limit() - pos_) {
        return fail();
    }
    std::memcpy(out, body_ + pos_, size);
    pos_ += size;
    return true;
}

template <typename T>
bool Reader::fixed(char code, T& v) {
    uint8 raw[sizeof(T)];
    // The type is checked before anything is consumed, and the signature advances only after the
    // bytes were read, so the two positions move together. `v` is left alone on failure.
    if (!expect(code) || !align(sizeof(T)) || !readRaw(raw, sizeof(T))) {
        return false;
    }
    uint64_t bits = decode(raw, sizeof(T), bigEndian_);
    std::memcpy(&v, &bits, sizeof(T));
    advance();
    return true;
}

bool Reader::byte(uint8& v) {
    return fixed('y', v);
}
bool Reader::boolean(bool& v) {
    uint32_t raw = 0;
    if (!fixed('b', raw)) {
        return false;
    }
    // A boolean takes four bytes but only 0 and 1 are valid, so the value needs a look after it
    // was read. This is also why skip() does not jump over arrays of them.
    if (raw > 1) {
        return fail();
    }
    v = raw == 1;
    return true;
}
bool Reader::int16(int16_t& v) {
    return fixed('n', v);
}
bool Reader::uint16(uint16_t& v) {
    return fixed('q', v);
}
bool Reader::int32(int32_t& v) {
    return fixed('i', v);
}
bool Reader::uint32(uint32_t& v) {
    return fixed('u', v);
}
bool Reader::int64(int64_t& v) {
    return fixed('x', v);
}
bool Reader::uint64(uint64_t& v) {
    return fixed('t', v);
}
bool Reader::dbl(double& v) {
    return fixed('d', v);
}

bool Reader::stringLike(char code, std::string_view& s) {
    if (!expect(code)) {
        return false;
    }
    size_t length = 0;
    if (code == 'g') {
        uint8 n = 0;
        if (!readRaw(&n, 1)) {
            return false;
        }
        length = n;
    } else {
        uint8 raw[4];
        if (!align(4) || !readRaw(raw, 4)) {
            return false;
        }
        length = size_t(decode(raw, 4, bigEndian_));
    }
    // The text and its NUL, within the innermost array.
    if (length >= limit() - pos_ || body_[pos_ + length] != 0) {
        return fail();
    }
    // A view into the body and not a copy: what the caller gets lasts only as long as those bytes.
    // Of the overloads, string(std::string&) is the one that copies.
    std::string_view text(reinterpret_cast<const char*>(body_ + pos_), length);
    bool valid =
        text.find('\0') == std::string_view::npos && (code == 's'   ? validUtf8(text)
                                                      : code == 'o' ? validObjectPath(text)
                                                                    : validSignature(text));
    if (!valid) {
        return fail();
    }
    pos_ += length + 1;
    s = text;
    advance();
    return true;
}

bool Reader::string(std::string_view& s) {
    return stringLike('s', s);
}

bool Reader::string(std::string& s) {
    std::string_view view;
    if (!stringLike('s', view)) {
        return false;
    }
    s.assign(view);
    return true;
}

bool Reader::objectPath(std::string_view& s) {
    return stringLike('o', s);
}

bool Reader::signature(std::string_view& s) {
    return stringLike('g', s);
}

bool Reader::enter(char open, Kind kind) {
    // Has to be fetched before the new frame is pushed, as peekType() looks at the top one.
    std::string_view type = peekType();
    // Signatures limit their own nesting, but every variant starts a new signature, so variants
    // inside variants are bounded only by counting open frames here and in the other enter
    // methods.
    if (!expect(open) || frames_.size() > size_t(2 * kMaxContainerDepth)) {
        return fail();
    }
    if (kind == Kind::dictEntry && top().kind != Kind::array) {
        return fail();
    }
    if (!align(8)) {
        return false;
    }
    // Cuts off the brackets, so "(ii)" leaves "ii" to step through. The parent's position in its
    // types does not move yet; exit() moves it once this frame is gone.
    frames_.push_back(Frame{kind, type.substr(1, type.size() - 2), 0, top().end});
    return true;
}

bool Reader::enterArray() {
    std::string_view type = peekType();
    uint8 raw[4];
    if (!expect('a') || frames_.size() > size_t(2 * kMaxContainerDepth) || !align(4) ||
        !readRaw(raw, 4)) {
        return fail();
    }
    size_t length = size_t(decode(raw, 4, bigEndian_));
    std::string_view element = type.substr(1);
    // The order matters: the stated length leaves out the padding before the first element, so the
    // room left can be judged only after aligning. An empty array has that padding too.
    if (length > kMaxArraySize || !align(alignmentOf(element[0])) || length > limit() - pos_) {
        return fail();
    }
    frames_.push_back(Frame{Kind::array, element, 0, pos_ + length});
    return true;
}

bool Reader::enterStruct() {
    return enter('(', Kind::structure);
}

bool Reader::enterDictEntry() {
    return enter('{', Kind::dictEntry);
}

bool Reader::enterVariant(std::string_view* type) {
    if (!expect('v') || frames_.size() > size_t(2 * kMaxContainerDepth)) {
        return fail();
    }
    uint8 n = 0;
    // The strict comparison leaves room for the NUL behind the type, so the byte at pos_ + n is
    // inside the bounds when it is read.
    if (!readRaw(&n, 1) || n >= limit() - pos_ || body_[pos_ + n] != 0) {
        return fail();
    }
    std::string_view inner(reinterpret_cast<const char*>(body_ + pos_), n);
    if (!validSingleType(inner)) {
        return fail();
    }
    pos_ += n + 1;
    frames_.push_back(Frame{Kind::variant, inner, 0, top().end});
    if (type) {
        *type = inner;
    }
    return true;
}

// Leaves the innermost container, first skipping whatever was not read, so a caller may stop
// halfway through. The skipped values are checked like any others and can make this fail.
bool Reader::exit() {
    if (!ok_ || frames_.size() < 2) {
        return fail();
    }
    while (!atEnd()) {
        if (!skip()) {
            return false;
        }
    }
    Frame f = top();
    // An array must end exactly where its length said. A last element cannot reach past that, as
    // limit() stops it, so this guards the agreement between bytes and length.
    if (f.kind == Kind::array && pos_ != f.end) {
        return fail();
    }
    frames_.pop_back();
    // Runs after the pop, so it moves the parent past the container just left.
    advance();
    return true;
}

// Passes over one value by reading it in full, with the same checks a caller's read would get.
// parseMessage() depends on this to verify a body. It calls exit(), which calls it again for
// nested values; the frame limit of the enter methods bounds that recursion.
bool Reader::skip() {
    std::string_view type = peekType();
    if (type.empty()) {
        return fail();
    }
    switch (type[0]) {
        case 'y': {
            uint8 v;
            return byte(v);
        }
        case 'b': {
            bool v;
            return boolean(v);
        }
        case 'n': {
            int16_t v;
            return int16(v);
        }
        case 'q': {
            uint16_t v;
            return uint16(v);
        }
        case 'i': {
            int32_t v;
            return int32(v);
        }
        case 'u': {
            uint32_t v;
            return uint32(v);
        }
        case 'h': {
            uint32_t v;
            return fixed('h', v);
        }
        case 'x': {
            int64_t v;
            return int64(v);
        }
        case 't': {
            uint64_t v;
            return uint64(v);
        }
        case 'd': {
            double v;
            return dbl(v);
        }
        case 's':
        case 'o':
        case 'g': {
            std::string_view v;
            return stringLike(type[0], v);
        }
        case 'a': {
            if (!enterArray()) {
                return false;
            }
            // Fixed-size elements that need no look at their value are
            // passed over in one step.
            char e = top().types[0];
            // Only a one-character element type can be jumped over, and for those let through by
            // the test below the alignment is the size. An array of 'u' with 12 bytes left has 12
            // % 4 = 0 and is passed in one step; 10 bytes would fail.
            size_t size = top().types.size() == 1 ? alignmentOf(e) : 0;
            if (size && std::strchr("ynqiuxtdh", e)) {
                size_t length = top().end - pos_;
                if (length % size != 0) {
                    return fail();
                }
                pos_ = top().end;
            }
            return exit();
        }
        case '(':
            return enterStruct() && exit();
        case '{':
            return enterDictEntry() && exit();
        case 'v':
            return enterVariant() && exit();
        default:
            return fail();
    }
}

bool Reader::bytes(const uint8*& data, size_t& size) {
    if (peekType() != "ay" || !enterArray()) {
        return fail();
    }
    // Points into the body without copying. Moving pos_ to the end first leaves exit() nothing to
    // skip.
    data = body_ + pos_;
    size = top().end - pos_;
    pos_ = top().end;
    return exit();
}

bool Reader::strings(std::vector<std::string>& out) {
    if (peekType() != "as" || !enterArray()) {
        return fail();
    }
    // `out` is emptied only once the type has proved right. If a later string is bad, those read
    // before it stay in the list.
    out.clear();
    while (!atEnd()) {
        std::string s;
        if (!string(s)) {
            return false;
        }
        out.push_back(std::move(s));
    }
    return exit();
}

// --- Messages -------------------------------------------------------------

Message Message::methodCall(std::string destination, std::string path, std::string interface,
                            std::string member) {
    Message m;
    m.type = MessageType::methodCall;
    m.destination = std::move(destination);
    m.path = std::move(path);
    m.interface = std::move(interface);
    m.member = std::move(member);
    return m;
}

Message Message::signal(std::string path, std::string interface, std::string member) {
    Message m;
    m.type = MessageType::signal;
    m.path = std::move(path);
    m.interface = std::move(interface);
    m.member = std::move(member);
    return m;
}

// The sender's serial and name turn into the reply's replySerial and destination, which is how the
// answer finds its call. A call that never got a serial leaves replySerial 0, and serialize()
// refuses such a reply.
Message Message::methodReturn(const Message& call) {
    Message m;
    m.type = MessageType::methodReturn;
    m.flags = kNoReplyExpected;
    m.replySerial = call.serial;
    m.destination = call.sender;
    return m;
}

Message Message::errorReply(const Message& call, std::string name, const std::string& text) {
    Message m;
    m.type = MessageType::error;
    m.flags = kNoReplyExpected;
    m.replySerial = call.serial;
    m.destination = call.sender;
    m.errorName = std::move(name);
    Writer w;
    w.string(text);
    // A text that is not valid UTF-8 makes the writer fail; setBody() then leaves the body empty
    // and the error goes out with its name alone.
    m.setBody(w);
    return m;
}

// Replaces signature and body together, so that one always describes the other. After a failed
// write the message keeps what it had.
bool Message::setBody(Writer& writer) {
    if (!writer.ok()) {
        return false;
    }
    signature = writer.signatureSoFar();
    body = writer.take();
    return true;
}

// The Reader looks into this message's own body and signature, so the message must stay alive and
// unchanged while it is in use.
Reader Message::reader() const {
    return Reader(body.data(), body.size(), signature, bigEndian);
}

std::string Message::errorText() const {
    Reader r = reader();
    std::string text;
    // Errors need not carry a text; when the first argument is no string, or there is none, the
    // result is empty.
    if (r.peek() == 's') {
        r.string(text);
    }
    return text;
}

namespace {

enum FieldCode : uint8 {
    kPath = 1,
    kInterface = 2,
    kMember = 3,
    kErrorName = 4,
    kReplySerial = 5,
    kDestination = 6,
    kSender = 7,
    kSignature = 8,
    kUnixFds = 9,
};

// Whether the message has what its type needs, with valid names.
bool wellFormed(const Message& m, std::string* why) {
    auto bad = [&](const char* what) {
        *why = what;
        return false;
    };
    // First what each type cannot do without, then below the form of every name that is set. A
    // method call may leave out its interface, while a signal may not.
    switch (m.type) {
        case MessageType::methodCall:
            if (m.path.empty() || m.member.empty()) {
                return bad("a method call without a path or member");
            }
            break;
        case MessageType::signal:
            if (m.path.empty() || m.interface.empty() || m.member.empty()) {
                return bad("a signal without a path, interface or member");
            }
            break;
        case MessageType::error:
            if (m.errorName.empty()) {
                return bad("an error without its name");
            }
            // An error is a reply as well and needs the serial of its call.
            [[fallthrough]];
        case MessageType::methodReturn:
            if (m.replySerial == 0) {
                return bad("a reply without the serial of its call");
            }
            break;
        default:
            break;
    }
    if (!m.path.empty() && !validObjectPath(m.path)) {
        return bad("an invalid object path");
    }
    if (!m.interface.empty() && !validInterfaceName(m.interface)) {
        return bad("an invalid interface name");
    }
    if (!m.member.empty() && !validMemberName(m.member)) {
        return bad("an invalid member name");
    }
    if (!m.errorName.empty() && !validInterfaceName(m.errorName)) {
        return bad("an invalid error name");
    }
    if ((!m.destination.empty() && !validBusName(m.destination)) ||
        (!m.sender.empty() && !validBusName(m.sender))) {
        return bad("an invalid bus name");
    }
    if (!validSignature(m.signature)) {
        return bad("an invalid body signature");
    }
    return true;
}

void stringField(Writer& w, uint8 code, char type, const std::string& value) {
    // An empty value means the field is absent, so it is left out rather than written empty.
    // wellFormed() has already made sure that no required one is missing.
    if (value.empty()) {
        return;
    }
    w.beginStruct();
    w.byte(code);
    char t[2] = {type, 0};
    w.beginVariant(t);
    if (type == 'o') {
        w.objectPath(value);
    } else if (type == 'g') {
        w.signature(value);
    } else {
        w.string(value);
    }
    w.endVariant();
    w.endStruct();
}

}  // namespace

std::vector<uint8> serialize(const Message& m, uint32_t serial) {
    std::string why;
    // A body read from a big-endian sender stays in its byte order; it is
    // never sent on as it is.
    if (m.type == MessageType::invalid || serial == 0 || m.bigEndian || !wellFormed(m, &why) ||
        m.body.size() > kMaxMessageSize) {
        return {};
    }
    Writer w;
    // 'l' announces little-endian, the order in which Writer puts its numbers.
    w.byte('l');
    w.byte(uint8(m.type));
    w.byte(m.flags);
    w.byte(1);
    w.uint32(uint32_t(m.body.size()));
    w.uint32(serial);
    // The values above fill 12 bytes, so the array's length lies at 12 and its first field at 16,
    // already a multiple of 8. parseMessage() counts on these same offsets.
    w.beginArray("(yv)");
    stringField(w, kPath, 'o', m.path);
    stringField(w, kInterface, 's', m.interface);
    stringField(w, kMember, 's', m.member);
    stringField(w, kErrorName, 's', m.errorName);
    if (m.replySerial) {
        w.beginStruct();
        w.byte(kReplySerial);
        w.beginVariant("u");
        w.uint32(m.replySerial);
        w.endVariant();
        w.endStruct();
    }
    stringField(w, kDestination, 's', m.destination);
    stringField(w, kSender, 's', m.sender);
    stringField(w, kSignature, 'g', m.signature);
    w.endArray();
    if (!w.ok()) {
        return {};
    }
    std::vector<uint8> out = w.take();
    // The body has to start at a multiple of 8, because its own padding was counted from 0. A
    // header of 61 bytes grows to 64; the added zeros are not part of the field array's length.
    out.resize((out.size() + 7) / 8 * 8, 0);
    if (out.size() + m.body.size() > kMaxMessageSize) {
        return {};
    }
    out.insert(out.end(), m.body.begin(), m.body.end());
    return out;
}

// Ends in one of three ways: malformed with a reason, complete with `*out` filled and `used` set,
// or with the untouched result when more bytes are needed. `*out` is written only in the complete
// case.
ParseResult parseMessage(const uint8* data, size_t size, Message* out) {
    ParseResult result;
    auto malformed = [&](std::string why) {
        result.status = ParseStatus::malformed;
        result.why = std::move(why);
        return result;
    };
    constexpr size_t kFixedHeader = 16;
    if (size < kFixedHeader) {
        // One byte is enough to tell that this is no message, so such input is refused at once
        // instead of waiting for 16 bytes.
        if (size > 0 && data[0] != 'l' && data[0] != 'B') {
            return malformed("not a message: the first byte is no byte order");
        }
        return result;
    }
    if (data[0] != 'l' && data[0] != 'B') {
        return malformed("not a message: the first byte is no byte order");
    }
    bool big = data[0] == 'B';
    if (data[3] != 1) {
        return malformed("protocol version " + std::to_string(data[3]) + ", not 1");
    }
    // Held in 64 bits so that the sums below cannot wrap, whatever two 32-bit lengths say. Both
    // limits are checked before the wait for more bytes, so an oversized message is refused from
    // its first 16.
    uint64_t bodyLength = decode(data + 4, 4, big);
    uint64_t fieldsLength = decode(data + 12, 4, big);
    if (fieldsLength > kMaxArraySize) {
        return malformed("header fields too long");
    }
    // The header with its padding: fields of 109 bytes end at 125 and the body begins at 128.
    uint64_t headerEnd = (kFixedHeader + fieldsLength + 7) / 8 * 8;
    uint64_t total = headerEnd + bodyLength;
    if (total > kMaxMessageSize) {
        return malformed("a message of " + std::to_string(total) + " bytes");
    }
    if (size < total) {
        return result;
    }

    Message m;
    m.bigEndian = big;
    // A type outside 1 to 4 is not an error. The message is read in full and handed out as
    // invalid, without the checks of wellFormed(), so the stream stays in step behind it.
    m.type = data[1] >= 1 && data[1] <= 4 ? MessageType(data[1]) : MessageType::invalid;
    m.flags = data[2];
    m.serial = uint32_t(decode(data + 8, 4, big));
    if (m.serial == 0) {
        return malformed("serial 0");
    }
    // Starts at the first byte of the message and not at the fields, so that offsets, and with
    // them the padding, come out right. The six values before the array were decoded above and are
    // only stepped over.
    Reader header(data, size_t(headerEnd), "yyyyuua(yv)", big);
    uint8 skipByte;
    uint32_t skipWord;
    header.byte(skipByte);
    header.byte(skipByte);
    header.byte(skipByte);
    header.byte(skipByte);
    header.uint32(skipWord);
    header.uint32(skipWord);
    uint32_t unixFds = 0;
    bool haveSignature = false;
    bool fieldsOk = header.enterArray();
    while (fieldsOk && !header.atEnd()) {
        uint8 code = 0;
        std::string_view type;
        if (!header.enterStruct() || !header.byte(code) || !header.enterVariant(&type)) {
            fieldsOk = false;
            break;
        }
        // A field this side does not know is passed over; a known one must
        // hold its own type.
        const char* wanted = code == kPath                              ? "o"
                             : code == kSignature                       ? "g"
                             : code == kReplySerial || code == kUnixFds ? "u"
                             : code >= kInterface && code <= kSender    ? "s"
                                                                        : nullptr;
        if (wanted && type != wanted) {
            fieldsOk = false;
            break;
        }
        std::string_view text;
        // The results of these reads may be dropped here because header.ok() is asked after the
        // switch. A field that comes twice overwrites the earlier one.
        switch (code) {
            case kPath:
                if (header.objectPath(text)) {
                    m.path = text;
                }
                break;
            case kInterface:
            case kMember:
            case kErrorName:
            case kDestination:
            case kSender:
                if (header.string(text)) {
                    (code == kInterface     ? m.interface
                     : code == kMember      ? m.member
                     : code == kErrorName   ? m.errorName
                     : code == kDestination ? m.destination
                                            : m.sender) = text;
                }
                break;
            case kReplySerial:
                header.uint32(m.replySerial);
                break;
            case kSignature:
                if (header.signature(text)) {
                    m.signature = text;
                    haveSignature = true;
                }
                break;
            case kUnixFds:
                header.uint32(unixFds);
                break;
            default:
                break;
        }
        // The first exit leaves the variant, skipping the value of an unknown field on the way;
        // the second leaves the struct.
        fieldsOk = header.ok() && header.exit() && header.exit();
    }
    fieldsOk = fieldsOk && header.exit();
    if (!fieldsOk || header.position() != kFixedHeader + fieldsLength) {
        return malformed("malformed header fields");
    }
    // These bytes lie behind the array and before the body, where neither Reader looks, so they
    // are checked by hand.
    for (uint64_t i = kFixedHeader + fieldsLength; i < headerEnd; ++i) {
        if (data[i] != 0) {
            return malformed("header padding that is not zero");
        }
    }
    if (unixFds != 0) {
        return malformed("file descriptors, which this connection did not ask for");
    }
    if (!haveSignature && bodyLength != 0) {
        return malformed("a body without a signature");
    }
    std::string why;
    if (m.type != MessageType::invalid && !wellFormed(m, &why)) {
        return malformed(why);
    }
    m.body.assign(data + headerEnd, data + total);
    Reader body = m.reader();
    // Goes through every value once. Bytes missing or wrong show up as a failure, and bytes left
    // over show up in the position afterwards.
    while (body.ok() && !body.atEnd()) {
        body.skip();
    }
    if (!body.ok() || body.position() != m.body.size()) {
        return malformed("a body that does not match its signature \"" + m.signature + "\"");
    }
    *out = std::move(m);
    result.status = ParseStatus::complete;
    // Counts header, padding and body, so a following message begins at data + used.
    result.used = size_t(total);
    return result;
}

}  // namespace tezu::dbus
