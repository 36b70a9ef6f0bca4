// Text from outside on standard error: a bus peer's path, a server's answer.
#include "platform/Printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each control byte becomes a backslash, an x and two lowercase hex digits, so a line feed (0x0a)
// turns into the four characters \x0a, while bytes from 0x80 up pass through and keep UTF-8
// intact.
TEST(Printable, ControlBytesAreWrittenAsEscapes) {
    struct Row {
        const char* name;
        // A std::string carries its own length, so the NUL row keeps all three bytes instead of
        // ending at "a".
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain", "/home/me/lib/tezu/tezu-replicant.so", "/home/me/lib/tezu/tezu-replicant.so"},
        {"line feed", "/tmp/a\nTezu: forged", "/tmp/a\\x0aTezu: forged"},
        {"escape sequence", "/tmp/\x1b[2Kb.so", "/tmp/\\x1b[2Kb.so"},
        {"carriage return and tab", "/tmp/\r\t", "/tmp/\\x0d\\x09"},
        {"delete", "/tmp/\x7f", "/tmp/\\x7f"},
        {"a NUL", std::string("a\0b", 3), "a\\x00b"},
        {"UTF-8 and a backslash stay", "/tmp/M\xc3\xbcll\\er.so", "/tmp/M\xc3\xbcll\\er.so"},
    };
    for (const Row& row : rows) {
        // EXPECT lets the remaining rows run after a mismatch, and the name tells which one
        // failed.
        EXPECT_EQ(tezu::kit::withControlBytesEscaped(row.text), row.shown) << row.name;
    }
}

}  // namespace
