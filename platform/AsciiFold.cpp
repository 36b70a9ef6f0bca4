// The kit's side of the fold: ASCII goes through untouched, anything else
// to libtezu-fold.so, which holds ICU and is loaded only when it is needed.
#include "platform/AsciiFold.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "platform/Roster.h"

namespace tezu::kit {
namespace {

constexpr const char* kFoldModule = "libtezu-fold.so";
using FoldFunction = void (*)(const char* text, size_t size, std::string* out);

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// How many bytes at the start of `text` (which begins with a byte beyond
// ASCII) make one character, or one piece of malformed UTF-8: as far as
// the bytes could still begin a well-formed character, and at least one,
// as Unicode's "maximal subpart" (and ICU) reads them.
size_t pieceLength(std::string_view text) {
    auto at = [&](size_t i) { return (unsigned char)text[i]; };
    unsigned char lead = at(0);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 1;
    // The second byte's range also rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    size_t i = 1;
    while (i < length && i < text.size() && at(i) >= low && at(i) <= high) {
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    return i;
}

FoldFunction loadFoldModule() {
    std::string path = findAddOn(kFoldModule);
    void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto fold =
        module ? reinterpret_cast<FoldFunction>(dlsym(module, "tezu_fold_to_ascii")) : nullptr;
    if (fold == nullptr) {
        const char* error = path.empty() ? nullptr : dlerror();
        std::fprintf(stderr, "tezu: %s: letters beyond ASCII show as \"?\" on the module\n",
                     error ? error : (std::string(kFoldModule) + " is not installed").c_str());
    }
    return fold;
}

}  // namespace

std::string replaceBeyondAscii(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        if ((unsigned char)utf8[i] < 0x80) {
            out.push_back(utf8[i++]);
            continue;
        }
        out.push_back('?');
        i += pieceLength(utf8.substr(i));
    }
    return out;
}

std::string foldToAscii(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    // Loaded once, by the first text beyond ASCII.
    static const FoldFunction fold = loadFoldModule();
    if (fold == nullptr) {
        return replaceBeyondAscii(utf8);
    }
    std::string out;
    fold(utf8.data(), utf8.size(), &out);
    return out;
}

}  // namespace tezu::kit
