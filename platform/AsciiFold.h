// Text from outside (a player's titles, a volume's label) in the module's
// characters. The module shows ASCII and its own glyphs, and takes bytes
// below 0x20 as commands; a UTF-8 title sent as it is shows each of its
// letters beyond ASCII as one blank cell per byte, and a name cut in the
// middle of a letter leaves half of it behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/SupportDefs.h"

namespace tezu::kit {

// UTF-8 folded to ASCII, the same under every locale: letters are
// decomposed and lose their marks (é to e, Ü to U, ﬁ to fi, full-width Ａ
// to A), Latin letters and signs that have an ASCII spelling get it (ß to
// ss, Æ to AE, © to (C)), typographic quotes, dashes and the ellipsis
// become ' " - ..., invisible format characters (zero-width joiners,
// variation selectors, soft hyphens) go, and every other letter, a CJK
// ideograph or an emoji sequence or flag alike, becomes one "?". So does
// each byte that is not part of well-formed UTF-8. ASCII bytes, control
// bytes among them, come out as they went in: what to do with those is
// the caller's business.
//
// The letters come from libtezu-fold.so (ICU), which is loaded the first
// time a text beyond ASCII comes; without it, replaceBeyondAscii stands in
// and standard error says so once.
TEZU_EXPORT std::string foldToAscii(std::string_view utf8);

// ASCII bytes as they are, and one '?' for each UTF-8 character beyond
// ASCII and for each byte that is not part of one.
TEZU_EXPORT std::string replaceBeyondAscii(std::string_view utf8);

}  // namespace tezu::kit
