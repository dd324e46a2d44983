// The picture loop's plan of a frame on channels of known rate: the hold-back (Abfluss), the quality of
// changing tiles (Guete) and the real encoder, driven every 50 ms as the loop drives them, with a stand-in
// channel that sends whole messages. The viewer's side is followed tile by tile: which picture each of its
// tiles shows, and since when.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "bild/kodierer.h"
#include "bild/muster.h"
#include "sitzung/abfluss.h"
#include "sitzung/guete.h"
#include "sitzung/kanal_attrappe.h"

namespace tandril::sitzung {
namespace {

using namespace std::chrono_literals;
using test::Kanal;

constexpr basis::Dauer kZyklus{50};
constexpr int kBreite = 1024, kHoehe = 768;  // 8 × 6 tiles
const bild::Punkt kZeiger{600, 300};          // in the tile at 512, 256
constexpr int kZeigerKachel = 2 * 8 + 4;

struct Frame {
  basis::Dauer wann;
  std::uint64_t budget;
  std::uint64_t bytes;
  std::uint64_t groessteKachel;
  std::vector<int> kacheln;  // grid indices
};

struct Verlauf {
  std::vector<Frame> frames;
  // Per tile: the oldest picture the viewer showed there (the time from the screen's picture to the
  // moment the viewer had nothing newer).
  std::vector<basis::Dauer> hoechstesAlter = std::vector<basis::Dauer>(48, basis::Dauer{0});
};

// Screens that the runs cycle through, made once (a sanitizer build takes long to draw them).
const std::vector<bild::muster::Leinwand>& Schirme() {
  static const auto schirme = [] {
    std::vector<bild::muster::Leinwand> s;
    for (std::uint32_t saat = 1; saat <= 8; ++saat) s.push_back(bild::muster::Bildschirm(kBreite, kHoehe, saat));
    return s;
  }();
  return schirme;
}

// `dauer` of a screen that changes in every tile every 50 ms (a new picture each cycle), the pointer on it.
// From 5 s on (the first key frame and the first round after it have arrived on every channel), the
// oldest picture each tile showed.
Verlauf Lauf(double rate, basis::Dauer dauer, bool folgen = true) {
  Kanal k{rate};
  Abfluss abfluss(1'048'576, kZyklus);
  Guete guete(72);
  auto kodierer = bild::Kodierer::Neu(72);
  Verlauf v;
  const basis::Uhr::time_point t0{};
  std::map<int, std::pair<int, basis::Dauer>> unterwegs;  // mark → tile, the moment of its picture
  std::vector<std::optional<basis::Dauer>> gezeigt(48);   // per tile, the moment of the picture the viewer shows
  int marke = 0;
  for (basis::Dauer t{0}; t < dauer; t += kZyklus) {
    for (int m : k.Laufe(kZyklus)) {
      if (m < 0) continue;  // a frame's start or end
      auto [kachel, bildzeit] = unterwegs.at(m);
      unterwegs.erase(m);
      gezeigt[kachel] = std::max(gezeigt[kachel].value_or(bildzeit), bildzeit);
    }
    for (int i = 0; i < 48; ++i)  // once the first key frame and the first round have arrived
      if (gezeigt[i] && t >= 5s) v.hoechstesAlter[i] = std::max(v.hoechstesAlter[i], t - *gezeigt[i]);
    abfluss.Sieh(k.Gepuffert(), t0 + t);
    if (!abfluss.Erlaubt()) continue;
    bild::Vorgabe vorgabe{.budget = abfluss.Budget(), .zeiger = kZeiger, .jetzt = t0 + t};
    if (folgen) vorgabe.bewegt = guete.Waehle(vorgabe.budget, 50, kodierer.Letzte());
    auto l = Schirme()[static_cast<std::size_t>(t / kZyklus) % Schirme().size()];
    for (const auto& s : bild::muster::Raster(kBreite, kHoehe))  // no tile the same as in the last picture
      l.setze(s.x, s.y, 0xff000000U | static_cast<std::uint32_t>(t.count()));
    auto frame = kodierer.Kodiere(l.bild(), vorgabe);
    if (frame.empty()) continue;
    Frame f{t, vorgabe.budget, 0, 0, {}};
    std::uint64_t alles = 0;
    for (const auto& m : frame) {  // one or two frames: the pointer's surroundings may go ahead
      alles += m.size();
      if (m[0] != std::uint8_t(bild::Art::Kachel)) {
        k.Sende(m.size());
        continue;
      }
      const int kachel = int(bild::Lies16(&m[3]) / 128 * 8 + bild::Lies16(&m[1]) / 128);
      f.kacheln.push_back(kachel);
      f.bytes += m.size();
      f.groessteKachel = std::max<std::uint64_t>(f.groessteKachel, m.size());
      unterwegs[marke] = {kachel, t};
      k.Sende(m.size(), marke++);
    }
    abfluss.Gesendet(alles);
    v.frames.push_back(std::move(f));
  }
  return v;
}

// On slow channels a frame carries about one cycle of the channel and the pointer's tile at least every
// other time: the viewer's picture there is never more than a few cycles old, and every other tile of a
// screen that never rests still gets through within about two refreshes of the whole screen at the
// link's rate.
TEST(Bildplan, LangsamerKanalZeigerZuerstUndNichtsBleibtZurueck) {
  for (double rate : {125'000.0, 625'000.0, 2'500'000.0}) {  // 1, 5 and 20 Mbit/s
    SCOPED_TRACE(testing::Message() << rate << " B/s");
    auto v = Lauf(rate, 20s);
    ASSERT_GT(v.frames.size(), 20u);
    double bytes = 0, kacheln = 0;
    for (std::size_t i = 2; i < v.frames.size(); ++i) {  // the first two come before the rate is known
      const auto& f = v.frames[i];
      SCOPED_TRACE(testing::Message() << "frame at " << f.wann.count() << " ms");
      ASSERT_GT(f.budget, 0u);
      // one tile past the budget at most, besides the pointer's and the longest-waiting one
      EXPECT_LE(f.bytes, f.budget + 2 * f.groessteKachel);
      // the pointer's tile at least in every other frame
      const auto& davor = v.frames[i - 1];
      EXPECT_TRUE(std::count(f.kacheln.begin(), f.kacheln.end(), kZeigerKachel) +
                  std::count(davor.kacheln.begin(), davor.kacheln.end(), kZeigerKachel));
      bytes += static_cast<double>(f.bytes);
      kacheln += static_cast<double>(f.kacheln.size());
    }
    const auto kachelZeit = std::chrono::milliseconds(int(bytes / kacheln / rate * 1000));
    EXPECT_LE(v.hoechstesAlter[kZeigerKachel], 6 * kZyklus + 4 * kachelZeit);
    for (int i = 0; i < 48; ++i) EXPECT_LE(v.hoechstesAlter[i], 2 * 48 * kachelZeit + 500ms) << "tile " << i;
  }
}

// A channel that takes a whole frame within a cycle gets every changed tile in every cycle once its rate
// has shown (it rises by a tenth per cycle at most).
TEST(Bildplan, SchnellerKanalGanzeFramesJedenZyklus) {
  auto v = Lauf(60'000'000, 3s);
  ASSERT_EQ(v.frames.size(), 60u);
  for (const auto& f : v.frames) {
    if (f.wann < 1s) continue;
    EXPECT_EQ(f.kacheln.size(), 48u) << f.wann.count() << " ms, budget " << f.budget;
  }
}

}  // namespace
}  // namespace tandril::sitzung
