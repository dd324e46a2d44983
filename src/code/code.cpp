/*
 * Finds a certificate fingerprint in an SDP text and condenses two of them into a short code
 * people can compare. `AusSDP` hands each line to `fingerabdruck` and stops at the first usable
 * value. `Sicherheitscode` hashes both values with SHA-256 and keeps no state.
 */
#include "code/code.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace tandril::code {

namespace {

char gross(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string grossText(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), gross);
  return r;
}

bool hexOderDoppelpunkt(char c) {
  c = gross(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':';
}

// The value of one SDP line if it is a SHA-256 fingerprint line; empty otherwise.
std::string_view fingerabdruck(std::string_view zeile) {
  constexpr std::string_view vorne = "A=FINGERPRINT:SHA-256 ";
  // trailing white space, such as the carriage return of an SDP line
  while (!zeile.empty() && (zeile.back() == ' ' || zeile.back() == '\t' || zeile.back() == '\r' ||
                            zeile.back() == '\f'))
    zeile.remove_suffix(1);
  // A line with nothing after the prefix fails here, so an empty result can only mean "no match"
  // and the search moves on.
  if (zeile.size() <= vorne.size() || grossText(zeile.substr(0, vorne.size())) != vorne) return {};
  const std::string_view wert = zeile.substr(vorne.size());
  return std::all_of(wert.begin(), wert.end(), hexOderDoppelpunkt) ? wert : std::string_view{};
}

}  // namespace

std::string AusSDP(std::string_view sdp) {
  std::size_t pos = 0;
  while (pos <= sdp.size()) {
    std::size_t ende = sdp.find('\n', pos);
    if (ende == std::string_view::npos) ende = sdp.size();
    const std::string_view wert = fingerabdruck(sdp.substr(pos, ende - pos));
    if (!wert.empty()) return grossText(wert);
    // Without a further newline `pos` becomes size + 1, which ends the loop.
    pos = ende + 1;
  }
  return {};
}

std::string Sicherheitscode(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return {};
  std::string x = grossText(a), y = grossText(b);
  // Sorting after upper-casing gives both ends the same text to hash.
  if (y < x) std::swap(x, y);
  const std::string text = x + "\n" + y;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int laenge = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &laenge, EVP_sha256(), nullptr) != 1 || laenge < 3) return {};
  // The first three bytes form a big-endian number: 00 30 39 is 12345, printed as "012 345".
  const unsigned long zahl = ((static_cast<unsigned long>(digest[0]) << 16) | (digest[1] << 8) | digest[2]) % 1000000;
  char puffer[16];
  std::snprintf(puffer, sizeof puffer, "%03lu %03lu", zahl / 1000, zahl % 1000);
  return puffer;
}

}  // namespace tandril::code
