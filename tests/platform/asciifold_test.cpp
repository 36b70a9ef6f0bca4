// Folding outside text to the module's ASCII: accents, ligatures, quotes
// and dashes, scripts without an ASCII spelling, emoji, long and broken
// UTF-8, and the same letters under every locale the programs run in.
#include "platform/AsciiFold.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <string>

using tezu::kit::foldToAscii;
using tezu::kit::replaceBeyondAscii;

namespace {

struct Row {
    const char* name;
    std::string text;
    std::string expected;
};

const Row kRows[] = {
    {"plain ASCII", "Nina Simone - Sinnerman", "Nina Simone - Sinnerman"},
    {"control bytes stay",
     "a\tb\x0c"
     "c\x7f",
     "a\tb\x0c"
     "c\x7f"},
    {"accents",
     "Caf\xC3\xA9 \xC3\x9C"
     "ber",
     "Cafe Uber"},
    {"accents everywhere", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga", "Bjork - Joga"},
    {"Polish and Nordic",
     "\xC5\x81\xC3\xB3"
     "d\xC5\xBA \xC3\x85ngstr\xC3\xB6m \xC3\x98re",
     "Lodz Angstrom Ore"},
    {"Vietnamese, stacked marks", "Vi\xE1\xBB\x87t Nam", "Viet Nam"},
    {"combining mark after a letter", "Jose\xCC\x81", "Jose"},
    {"sharp s",
     "Stra\xC3\x9F"
     "e",
     "Strasse"},
    {"ligatures", "\xC3\x86sir \xC5\x93uvre \xEF\xAC\x81ne", "AEsir oeuvre fine"},
    {"typographic quotes", "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99",
     "\"Quoted\" 's'"},
    {"dashes and ellipsis",
     "a\xE2\x80\x94"
     "b\xE2\x80\x93"
     "c\xE2\x80\xA6",
     "a-b-c..."},
    {"no-break spaces",
     "a\xC2\xA0"
     "b\xE2\x80\xAF"
     "c",
     "a b c"},
    {"full-width letters", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\x91", "AB1"},
    {"signs with a spelling", "\xC2\xA9 \xE2\x84\xA2", "(C) TM"},
    {"CJK: one ? a letter", "\xE6\x9D\xB1\xE4\xBA\xAC - Tokyo", "?? - Tokyo"},
    {"Hangul syllables stay letters", "\xED\x95\x9C\xEA\xB5\xAD", "??"},
    {"Cyrillic and Greek", "\xD0\x9C\xD0\xB8\xD1\x80 \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
     "??? ?????"},
    {"an emoji", "Hit \xF0\x9F\x98\x80", "Hit ?"},
    {"emoji with its variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F", "?"},
    {"a family joined by ZWJ",
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "???"},
    {"emoji with a skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "?"},
    {"a flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "?"},
    {"invisible format characters go", "soft\xC2\xADhyphen zero\xE2\x80\x8Bwidth",
     "softhyphen zerowidth"},
    {"a byte that is no UTF-8",
     "a\xFF"
     "b",
     "a?b"},
    {"a letter cut off at the end", "Caf\xC3", "Caf?"},
    {"a lone continuation byte", "x\x80y", "x?y"},
    {"an overlong slash", "\xC0\xAF", "??"},
    {"a surrogate in UTF-8", "\xED\xA0\x80", "???"},
    {"empty", "", ""},
};

bool icuMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libicu") != std::string::npos) {
            return true;
        }
    }
    return false;
}

void expectRows() {
    for (const Row& row : kRows) {
        EXPECT_EQ(foldToAscii(row.text), row.expected) << row.name;
    }
}

}  // namespace

// First in this file, so that nothing before it has folded a letter in
// this process: ICU comes in with the first text beyond ASCII, not before.
TEST(AsciiFold, IcuIsLoadedOnlyForTextBeyondAscii) {
    EXPECT_EQ(foldToAscii("plain \t text"), "plain \t text");
    EXPECT_FALSE(icuMapped());
    EXPECT_EQ(foldToAscii("Caf\xC3\xA9"), "Cafe");
    EXPECT_TRUE(icuMapped());
}

TEST(AsciiFold, EveryKindOfText) {
    expectRows();
}

// The bridge runs under whatever locale the session has; the letters must
// not depend on it.
TEST(AsciiFold, TheSameUnderEveryLocale) {
    std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        expectRows();
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(AsciiFold, ALongTitleKeepsItsLetters) {
    std::string title;
    std::string expected;
    while (title.size() < 200) {
        title += "Caf\xC3\xA9 \xE2\x80\x93 ";
        expected += "Cafe - ";
    }
    std::string folded = foldToAscii(title);
    EXPECT_EQ(folded, expected);
    for (char c : folded) {
        EXPECT_LT((unsigned char)c, 0x80u);
    }
}

// Where libtezu-fold.so is missing: one '?' a character beyond ASCII, and
// one for each piece of malformed UTF-8, as ICU reads it.
TEST(AsciiFold, WithoutTheModuleEachCharacterIsOneQuestionMark) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
        bool sameAsFold;  // nothing here that ICU spells in ASCII
    };
    const Case rows[] = {
        {"ASCII", "a\tb\x7f", "a\tb\x7f", true},
        {"two-byte letters",
         "Caf\xC3\xA9 \xC3\x9C"
         "ber",
         "Caf? ?ber", false},
        {"three and four bytes", "\xE6\x9D\xB1 \xF0\x9F\x98\x80", "? ?", true},
        {"a stray byte",
         "a\xFF"
         "b",
         "a?b", true},
        {"cut off at the end", "Caf\xC3", "Caf?", true},
        {"cut off before a letter",
         "\xE6\x9D"
         "b",
         "?b", true},
        {"a lone continuation byte", "x\x80y", "x?y", true},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", "?????", true},
        {"a surrogate", "\xED\xA0\x80", "???", true},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????", true},
        {"the last code point", "\xF4\x8F\xBF\xBF", "?", true},
    };
    for (const Case& row : rows) {
        EXPECT_EQ(replaceBeyondAscii(row.text), row.expected) << row.name;
        if (row.sameAsFold) {
            EXPECT_EQ(foldToAscii(row.text), row.expected)
                << row.name << ": ICU reads it otherwise";
        }
    }
}
