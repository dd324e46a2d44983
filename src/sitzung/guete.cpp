#include "sitzung/guete.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace tandril::sitzung {

namespace {

// How often a second the changing tiles should all be refreshed.
constexpr double kAuffrischungenProSekunde = 4;
// Quality only rises when the higher one would use at most this share of the link: the measurement of
// one frame does not make the choice swing.
constexpr double kSpielraum = 0.8;

// Bytes of a screen tile at a JPEG quality, relative to quality 72 (TurboJPEG, 4:4:4, measured on text,
// windows and dense lines of glyphs; a tile's fixed headers keep the low end from falling further).
constexpr std::array<std::pair<int, double>, 11> kGroesse{{{15, 0.52}, {20, 0.57}, {25, 0.62}, {30, 0.67}, {35, 0.71},
                                                           {40, 0.75}, {50, 0.81}, {55, 0.85}, {72, 1.0}, {85, 1.24},
                                                           {100, 2.9}}};

double groesse(int q) {
  auto nach = std::lower_bound(kGroesse.begin(), kGroesse.end(), q, [](const auto& e, int v) { return e.first < v; });
  if (nach == kGroesse.begin()) return nach->second;
  if (nach == kGroesse.end()) return std::prev(nach)->second;
  auto vor = std::prev(nach);
  return vor->second + (nach->second - vor->second) * (q - vor->first) / (nach->first - vor->first);
}

}  // namespace

int Guete::Waehle(std::uint64_t budget, double zyklusMs, const bild::Bilanz& letzte) {
  if (budget == 0) return aktuell_ = stufe_;
  if (letzte.kachelnBewegt == 0 || letzte.bewegte == 0) return aktuell_;  // nothing learnt
  const double proKachel = static_cast<double>(letzte.bytesBewegt) / static_cast<double>(letzte.kachelnBewegt) /
                           groesse(letzte.qualitaetBewegt);
  const double platz = static_cast<double>(budget) * 1000 / zyklusMs / kAuffrischungenProSekunde;
  auto braucht = [&](int q) { return static_cast<double>(letzte.bewegte) * proKachel * groesse(q); };
  int q = stufe_;
  while (q > Boden && braucht(q) > platz) --q;
  if (q > aktuell_ && braucht(q) > kSpielraum * platz) q = std::max(aktuell_, Boden);
  return aktuell_ = std::max(q, Boden);
}

}  // namespace tandril::sitzung
