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

std::string_view Trimme(std::string_view text) {
  auto leer = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t a = 0, e = text.size();
  while (a < e && leer(text[a])) ++a;
  while (e > a && leer(text[e - 1])) --e;
  return text.substr(a, e - a);
}

std::string Zahl(double wert, int stellen) {
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "%.*f", stellen, wert);
  return puffer;
}

}  // namespace tandril::basis
