// Text helpers shared by the packages.
#pragma once

#include <string>
#include <string_view>

namespace tandril::basis {

// The text as valid UTF-8: every byte that does not belong to a valid sequence becomes U+FFFD.
std::string GueltigesUtf8(std::string_view text);

// The cutting rule for long texts: a text longer than `n` bytes is cut to its first `n` bytes, decoded
// as UTF-8 (every broken byte one replacement character) and its last character dropped. Shorter texts
// are returned unchanged.
std::string Schneide(std::string_view text, std::size_t n);

// Whether the code point has Unicode's White_Space property.
bool IstLeerraum(char32_t c);

// Text with white space (Unicode's White_Space, as UTF-8) removed at both ends. Bytes that are not valid
// UTF-8 are never white space.
std::string_view Trimme(std::string_view text);

// "%.Nf" formatting without locale surprises (GCC 12 has no std::format).
std::string Zahl(double wert, int stellen);

}  // namespace tandril::basis
