// libtezu-fold.so: the kit's foldToAscii with ICU, which the kit loads the
// first time a text beyond ASCII comes. ICU's transliterator and its
// Latin-ASCII table give the same letters whatever the locale, where iconv's
// //TRANSLIT follows LC_CTYPE ("Caf?" under LANG=C, "UEber" in a German
// locale).
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Decompose, compatibility forms too; drop the marks and the characters
// that are not meant to be seen; compose again, so that a Hangul syllable
// stays one letter; then Latin letters and signs to their ASCII spelling.
constexpr const char* kFoldRules =
    "NFKD; [[:Mn:][:Me:][:Default_Ignorable_Code_Point:]] Remove; NFKC; Latin-ASCII";

class Folder {
public:
    Folder() {
        UErrorCode status = U_ZERO_ERROR;
        transliterator_.reset(
            icu::Transliterator::createInstance(kFoldRules, UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            transliterator_.reset();
        }
        status = U_ZERO_ERROR;
        letters_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            letters_.reset();
        }
    }

    std::string fold(std::string_view utf8) {
        // Bytes that are no UTF-8 become U+FFFD here, which is no ASCII.
        icu::UnicodeString text =
            icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
        // ICU's iterators keep state while they work: one caller at a time.
        std::lock_guard<std::mutex> hold(lock_);
        if (transliterator_) {
            transliterator_->transliterate(text);
        }
        return letters_ ? foldLetters(text) : foldCodePoints(text);
    }

private:
    // Each letter as the reader sees it (a grapheme cluster: a flag, an
    // emoji with its skin tone, a syllable with its vowel signs) as it is
    // when it is all ASCII, else one '?'.
    std::string foldLetters(const icu::UnicodeString& text) {
        std::string out;
        letters_->setText(text);
        int32_t start = letters_->first();
        for (int32_t end = letters_->next(); end != icu::BreakIterator::DONE;
             start = end, end = letters_->next()) {
            bool ascii = true;
            for (int32_t i = start; i < end; ++i) {
                ascii = ascii && text.charAt(i) < 0x80;
            }
            if (!ascii) {
                out.push_back('?');
                continue;
            }
            for (int32_t i = start; i < end; ++i) {
                out.push_back(char(text.charAt(i)));
            }
        }
        return out;
    }

    // Without ICU's data for letters: one '?' for each code point beyond ASCII.
    static std::string foldCodePoints(const icu::UnicodeString& text) {
        std::string out;
        for (int32_t i = 0; i < text.length();) {
            UChar32 c = text.char32At(i);
            out.push_back(c < 0x80 ? char(c) : '?');
            i += U16_LENGTH(c);
        }
        return out;
    }

    std::mutex lock_;
    std::unique_ptr<icu::Transliterator> transliterator_;
    std::unique_ptr<icu::BreakIterator> letters_;
};

}  // namespace

// The module's one entry point: `size` bytes of UTF-8 at `text`, folded,
// into `out`. The kit finds it by this name.
extern "C" __attribute__((visibility("default"))) void tezu_fold_to_ascii(const char* text,
                                                                          size_t size,
                                                                          std::string* out) {
    // Building the transliterator parses its rules, which takes
    // milliseconds: once, the first time.
    static Folder folder;
    *out = folder.fold(std::string_view(text, size));
}
