// Feeds arbitrary bytes to the D-Bus message parser: it must take a
// message, ask for more or refuse, without reading past the input; a body
// it takes must read to its end by its signature; and a message it takes
// must come through the writer and the parser again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/DBusMessage.h"

using namespace tezu::dbus;

namespace {

// Reads every value, entering every container, as a receiver would.
void readAll(Reader& r, int depth) {
    while (r.ok() && !r.atEnd()) {
        char c = r.peek();
        std::string_view type;
        if (c == 'a') {
            if (!r.enterArray()) {
                return;
            }
        } else if (c == '(') {
            if (!r.enterStruct()) {
                return;
            }
        } else if (c == '{') {
            if (!r.enterDictEntry()) {
                return;
            }
        } else if (c == 'v') {
            if (!r.enterVariant(&type)) {
                return;
            }
        } else {
            if (!r.skip()) {
                std::abort();  // the parser passed this body
            }
            continue;
        }
        readAll(r, depth + 1);
        if (!r.exit()) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Message m;
    ParseResult r = parseMessage(data, size, &m);
    if (r.status != ParseStatus::complete) {
        return 0;
    }
    if (r.used > size) {
        std::abort();
    }
    Reader body = m.reader();
    readAll(body, 0);
    if (!body.ok() || body.position() != m.body.size()) {
        std::abort();
    }
    if (m.bigEndian || m.type == MessageType::invalid) {
        return 0;
    }
    std::vector<uint8> again = serialize(m, m.serial);
    if (again.empty()) {
        std::abort();  // what was taken in can go out
    }
    Message back;
    if (parseMessage(again.data(), again.size(), &back).status != ParseStatus::complete ||
        back.type != m.type || back.flags != m.flags || back.serial != m.serial ||
        back.replySerial != m.replySerial || back.path != m.path || back.interface != m.interface ||
        back.member != m.member || back.errorName != m.errorName ||
        back.destination != m.destination || back.sender != m.sender ||
        back.signature != m.signature || back.body != m.body) {
        std::abort();
    }
    return 0;
}
