#include "basis/text.h"

#include <cstdio>

namespace tandril::basis {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when the byte there starts none.
std::size_t folge(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

constexpr std::string_view ersatz = "\xEF\xBF\xBD";

// The code point of the valid sequence of `n` bytes at `s[i]`.
char32_t zeichen(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  if (n == 1) return b(0);
  char32_t c = b(0) & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = c << 6 | (b(k) & 0x3F);
  return c;
}

// Where the last character of `s` begins (a valid sequence of up to four bytes), or npos.
std::size_t letztes(std::string_view s) {
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n)
    if (folge(s, s.size() - n) == n) return s.size() - n;
  return std::string_view::npos;
}

}  // namespace

std::string GueltigesUtf8(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = folge(text, i);
    if (n == 0) {
      aus += ersatz;
      ++i;
    } else {
      aus.append(text.substr(i, n));
      i += n;
    }
  }
  return aus;
}

std::string Schneide(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string aus = GueltigesUtf8(text.substr(0, n));
  // drop the last character (a whole sequence, or one replacement character)
  if (!aus.empty()) {
    std::size_t i = aus.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(aus[i]) & 0xC0) == 0x80) --i;
    aus.resize(i);
  }
  return aus;
}

bool IstLeerraum(char32_t c) {
  // Unicode's White_Space property (PropList.txt); a unit test compares it with ICU for every code point.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view Trimme(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = folge(text, 0);
    if (n == 0 || !IstLeerraum(zeichen(text, 0, n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t i = letztes(text);
    if (i == std::string_view::npos || !IstLeerraum(zeichen(text, i, text.size() - i))) break;
    text.remove_suffix(text.size() - i);
  }
  return text;
}

std::string Zahl(double wert, int stellen) {
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "%.*f", stellen, wert);
  return puffer;
}

}  // namespace tandril::basis
