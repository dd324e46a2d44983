#include "datei/name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tandril::datei {

namespace {

constexpr std::size_t laengsterName = 200;
constexpr std::size_t laengsteEndung = 20;
// A name may take 255 bytes on the usual file systems (NAME_MAX); the numbered variant " (9999)" and the
// partial file's ".teil" come on top of the safe name.
constexpr std::size_t laengsterNameBytes = 255 - std::string_view(" (9999)").size() - std::string_view(".teil").size();

// Device names that Windows reserves in every folder, whatever the extension.
constexpr std::array<std::u32string_view, 22> reserviert = {
    U"CON",  U"PRN",  U"AUX",  U"NUL",  U"COM1", U"COM2", U"COM3", U"COM4", U"COM5", U"COM6", U"COM7",
    U"COM8", U"COM9", U"LPT1", U"LPT2", U"LPT3", U"LPT4", U"LPT5", U"LPT6", U"LPT7", U"LPT8", U"LPT9"};

bool steuerzeichen(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool verboten(UChar32 c) { return std::u32string_view(U"<>:\"|?*").find(static_cast<char32_t>(c)) != std::u32string_view::npos; }

bool punktOderLeer(char32_t c) { return c == U'.' || c == U' '; }

void schneideHinten(std::u32string& t, bool (*weg)(char32_t)) {
  while (!t.empty() && weg(t.back())) t.pop_back();
}

void schneideVorne(std::u32string& t, bool (*weg)(char32_t)) {
  std::size_t i = 0;
  while (i < t.size() && weg(t[i])) ++i;
  t.erase(0, i);
}

bool weissraum(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool istReserviert(const std::u32string& t) {
  std::u32string g;
  for (char32_t c : t) {
    if (c == U'.') break;
    g.push_back(static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
  }
  schneideVorne(g, weissraum);
  schneideHinten(g, weissraum);
  return std::find(reserviert.begin(), reserviert.end(), g) != reserviert.end();
}

std::size_t zeichen(char32_t) { return 1; }
std::size_t bytes(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Shortens a name that weighs more than `grenze` (in characters or bytes, by `gewicht`): its extension
// (from the last dot, at most 20 characters) is kept whole, the rest is cut at a character so that both
// together fit, and blanks and dots at the end of the cut part go.
void kuerze(std::u32string& t, std::size_t grenze, std::size_t (*gewicht)(char32_t)) {
  auto summe = [&](std::u32string_view s) {
    std::size_t n = 0;
    for (char32_t c : s) n += gewicht(c);
    return n;
  };
  if (summe(t) <= grenze) return;
  std::u32string endung;
  if (const auto p = t.rfind(U'.'); p != std::u32string::npos && t.size() - p <= laengsteEndung) endung = t.substr(p);
  const std::size_t platz = grenze - summe(endung);
  std::size_t n = 0, i = 0;
  while (i < t.size() && n + gewicht(t[i]) <= platz) n += gewicht(t[i++]);
  t.resize(i);
  schneideHinten(t, punktOderLeer);
  t += endung;
}

std::string utf8(std::u32string_view t) {
  std::string r;
  r.reserve(t.size());
  for (char32_t c : t) {
    uint8_t puffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(puffer, n, static_cast<UChar32>(c));
    r.append(reinterpret_cast<const char*>(puffer), static_cast<std::size_t>(n));
  }
  return r;
}

}  // namespace

std::string SaubererName(std::string_view name) {
  if (const auto p = name.find_last_of("/\\"); p != std::string_view::npos) name.remove_prefix(p + 1);

  std::u32string t;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto laenge = static_cast<int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
  for (int32_t i = 0; i < laenge;) {
    UChar32 c;
    U8_NEXT(s, i, laenge, c);
    if (c < 0 || c == 0xFFFD || steuerzeichen(c) || u_charType(c) == U_FORMAT_CHAR) continue;
    t.push_back(verboten(c) ? U'_' : static_cast<char32_t>(c));
  }

  schneideVorne(t, punktOderLeer);
  schneideHinten(t, punktOderLeer);
  if (t.empty()) return "Datei";

  kuerze(t, laengsterName, zeichen);
  if (istReserviert(t)) t.insert(t.begin(), U'_');
  kuerze(t, laengsterNameBytes, bytes);
  return utf8(t);
}

std::string Variante(std::string_view name, int n) {
  if (n < 2) return std::string(name);
  std::size_t punkt = std::string_view::npos;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') break;
    if (name[i] == '.') {
      punkt = i;
      break;
    }
  }
  if (punkt == 0) punkt = std::string_view::npos;  // ".profile" is a name, not an extension
  const std::string_view stamm = name.substr(0, punkt);
  const std::string_view endung = punkt == std::string_view::npos ? std::string_view{} : name.substr(punkt);
  return std::string(stamm) + " (" + std::to_string(n) + ")" + std::string(endung);
}

}  // namespace tandril::datei
