#include "bild/kodierer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "bild/dekodierer.h"
#include "bild/jpeg.h"
#include "bild/muster.h"

namespace tandril::bild {
namespace {

using muster::Bildschirm;
using muster::Leinwand;

std::vector<Stueck> kachelnVon(const std::vector<Nachricht>& m) {
  std::vector<Stueck> k;
  for (std::size_t i = 1; i + 1 < m.size(); ++i) {
    EXPECT_EQ(m[i][0], 2);
    k.push_back({int(Lies16(&m[i][1])), int(Lies16(&m[i][3])), int(Lies16(&m[i][5])), int(Lies16(&m[i][7]))});
  }
  return k;
}

// Start and end agree on nr, start carries the size, every tile is a JPEG of its stated size.
void pruefeFrame(const std::vector<Nachricht>& m, std::uint32_t nr, int breite, int hoehe) {
  ASSERT_GE(m.size(), 3u);
  ASSERT_EQ(m.front().size(), StartLaenge);
  EXPECT_EQ(m.front()[0], 1);
  EXPECT_EQ(Lies32(&m.front()[1]), nr);
  EXPECT_EQ(Lies16(&m.front()[5]), std::uint32_t(breite));
  EXPECT_EQ(Lies16(&m.front()[7]), std::uint32_t(hoehe));
  ASSERT_EQ(m.back().size(), EndeLaenge);
  EXPECT_EQ(m.back()[0], 3);
  EXPECT_EQ(Lies32(&m.back()[1]), nr);
  Entpacker jpeg;
  for (std::size_t i = 1; i + 1 < m.size(); ++i) {
    int b = 0, h = 0;
    ASSERT_TRUE(jpeg.Groesse(std::span(m[i]).subspan(KachelKopf), b, h));
    EXPECT_EQ(b, int(Lies16(&m[i][5])));
    EXPECT_EQ(h, int(Lies16(&m[i][7])));
  }
}

TEST(Kodierer, LeeresOderUnlesbaresBildLaesstSchluesselbildAnstehen) {
  auto k = Kodierer::Neu(72);
  auto gut = Bildschirm(300, 200);
  k.Vergiss();
  auto zuKurz = gut.bild();
  zuKurz.Pixel = std::make_shared<const std::vector<std::uint8_t>>(gut.pixel.begin(), gut.pixel.end() - 1);
  auto schmal = gut.bild();
  schmal.Zeile = 4 * 300 - 4;
  for (const auto& b : {plattform::Bild{0, 200, 0, gut.bild().Pixel}, plattform::Bild{300, 0, 1200, gut.bild().Pixel},
                        plattform::Bild{300, 200, 1200, nullptr}, zuKurz, schmal}) {
    EXPECT_TRUE(k.Kodiere(b).empty());
    EXPECT_TRUE(k.Vergessen());
  }
  auto m = k.Kodiere(gut.bild());
  pruefeFrame(m, 1, 300, 200);
  EXPECT_EQ(kachelnVon(m), muster::Raster(300, 200));
  EXPECT_FALSE(k.Vergessen());
}

TEST(Kodierer, GleichesBildZweimalGibtNurEinenFrame) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(1920, 1080);
  auto m = k.Kodiere(l.bild());
  pruefeFrame(m, 1, 1920, 1080);
  EXPECT_EQ(m.size(), 15u * 9u + 2u);
  EXPECT_EQ(kachelnVon(m), muster::Raster(1920, 1080));
  // a fresh buffer with the same bytes
  EXPECT_TRUE(k.Kodiere(l.bild()).empty());
  l.setze(5, 5, 0xff00ff00U);
  pruefeFrame(k.Kodiere(l.bild()), 2, 1920, 1080);  // nr stayed 1 in between
}

TEST(Kodierer, EinPixelGibtGenauSeineKachel) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(1920, 1080);
  k.Kodiere(l.bild());
  l.setze(200, 130, 0xff123456U);
  auto m = k.Kodiere(l.bild());
  ASSERT_EQ(m.size(), 3u);
  pruefeFrame(m, 2, 1920, 1080);
  EXPECT_EQ(kachelnVon(m), (std::vector<Stueck>{{128, 128, 128, 128}}));
  EXPECT_TRUE(k.Kodiere(l.bild()).empty());  // `vorher` took the change
}

TEST(Kodierer, ZerstreuteAenderungenInRasterfolge) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(1000, 700);
  k.Kodiere(l.bild());
  // a change in the last row of a tile, one in its first row, and the bottom-right corner
  l.setze(999, 699, 0);
  l.setze(130, 255, 0);
  l.setze(900, 256, 0);
  l.setze(0, 0, 0);
  auto m = k.Kodiere(l.bild());
  pruefeFrame(m, 2, 1000, 700);
  EXPECT_EQ(kachelnVon(m), (std::vector<Stueck>{{0, 0, 128, 128}, {128, 128, 128, 128}, {896, 256, 104, 128},
                                                {896, 640, 104, 60}}));
}

TEST(Kodierer, SchmaleLetzteSpalteUndZeile) {
  auto k = Kodierer::Neu(72);
  auto m = k.Kodiere(Bildschirm(1000, 700).bild());
  pruefeFrame(m, 1, 1000, 700);
  auto kacheln = kachelnVon(m);
  ASSERT_EQ(kacheln.size(), 48u);
  EXPECT_EQ(kacheln, muster::Raster(1000, 700));
  EXPECT_EQ(kacheln[7], (Stueck{896, 0, 104, 128}));
  EXPECT_EQ(kacheln[40], (Stueck{0, 640, 128, 60}));
  EXPECT_EQ(kacheln[47], (Stueck{896, 640, 104, 60}));
}

TEST(Kodierer, GroessenwechselGibtSchluesselbild) {
  auto k = Kodierer::Neu(72);
  auto gross = Bildschirm(1920, 1080);
  k.Kodiere(gross.bild());
  // the same pixels in the overlapping area
  Leinwand klein(1280, 720);
  for (int y = 0; y < 720; ++y) std::memcpy(klein.bei(0, y), gross.bei(0, y), 4 * 1280);
  auto m = k.Kodiere(klein.bild());
  pruefeFrame(m, 2, 1280, 720);
  EXPECT_EQ(kachelnVon(m), muster::Raster(1280, 720));
  // only one dimension changes
  Leinwand hoeher(1280, 721);
  for (int y = 0; y < 720; ++y) std::memcpy(hoeher.bei(0, y), klein.bei(0, y), 4 * 1280);
  m = k.Kodiere(hoeher.bild());
  pruefeFrame(m, 3, 1280, 721);
  EXPECT_EQ(kachelnVon(m), muster::Raster(1280, 721));
}

TEST(Kodierer, VergissGibtVollesSchluesselbild) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(640, 480);
  auto erst = k.Kodiere(l.bild());
  EXPECT_FALSE(k.Vergessen());
  k.Vergiss();
  k.Vergiss();  // two requests before a picture are one key frame
  EXPECT_TRUE(k.Vergessen());
  auto m = k.Kodiere(l.bild());
  EXPECT_FALSE(k.Vergessen());
  pruefeFrame(m, 2, 640, 480);
  EXPECT_EQ(kachelnVon(m), muster::Raster(640, 480));
  for (std::size_t i = 1; i + 1 < m.size(); ++i) EXPECT_EQ(m[i], erst[i]);
  EXPECT_TRUE(k.Kodiere(l.bild()).empty());
}

TEST(Kodierer, AufgefuellteZeilenWieDichte) {
  auto dicht = Bildschirm(700, 300, 7);
  auto breit = Bildschirm(700, 300, 7, 4 * 700 + 52);
  for (int y = 0; y < 300; ++y)  // something else in the padding
    std::fill(breit.bei(700, y), breit.bei(0, y) + breit.zeile, std::uint8_t(y * 7));
  auto a = Kodierer::Neu(85);
  auto b = Kodierer::Neu(85);
  EXPECT_EQ(a.Kodiere(dicht.bild()), b.Kodiere(breit.bild()));
  // a change only in the padding is no change
  for (int y = 0; y < 300; ++y) breit.bei(700, y)[0] ^= 0xff;
  EXPECT_TRUE(b.Kodiere(breit.bild()).empty());
  dicht.setze(699, 299, 0xff0000ffU);
  breit.setze(699, 299, 0xff0000ffU);
  auto ma = a.Kodiere(dicht.bild());
  EXPECT_EQ(ma.size(), 3u);
  EXPECT_EQ(ma, b.Kodiere(breit.bild()));
}

TEST(Kodierer, ViertesByteZaehltFuerAenderung) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(512, 512);
  auto erst = k.Kodiere(l.bild());
  l.bei(300, 400)[3] ^= 0x5a;
  l.bei(10, 10)[3] ^= 0x01;
  auto m = k.Kodiere(l.bild());
  pruefeFrame(m, 2, 512, 512);
  ASSERT_EQ(kachelnVon(m), (std::vector<Stueck>{{0, 0, 128, 128}, {256, 384, 128, 128}}));
  // same colours, so the same image
  EXPECT_EQ(m[1], erst[1]);
  EXPECT_EQ(m[2], erst[1 + 3 * 4 + 2]);
}

TEST(Kodierer, QualitaetWirktAufFolgendeKacheln) {
  auto l = Bildschirm(512, 256);
  auto groesse = [&](Kodierer& k) {
    k.Vergiss();
    std::size_t summe = 0;
    for (const auto& m : k.Kodiere(l.bild())) summe += m.size();
    return summe;
  };
  auto k = Kodierer::Neu(20);
  auto klein = groesse(k);
  k.SetzeQualitaet(95);
  auto gross = groesse(k);
  EXPECT_GT(gross, klein * 3 / 2);
  // out of range means the nearest end of the scale
  auto hundert = Kodierer::Neu(100);
  k.SetzeQualitaet(250);
  EXPECT_EQ(groesse(k), groesse(hundert));
  auto eins = Kodierer::Neu(1);
  k.SetzeQualitaet(-3);
  EXPECT_EQ(groesse(k), groesse(eins));
}

// Kodiere on one thread, Vergiss on another: every request is answered by exactly one key frame.
TEST(Kodierer, VergissAusAnderemThread) {
  auto k = Kodierer::Neu(55);
  auto l = Bildschirm(384, 256);
  auto bild = l.bild();
  ASSERT_FALSE(k.Kodiere(bild).empty());
  std::atomic<bool> fertig{false};
  std::atomic<int> frames{0};
  std::atomic<int> falsch{0};
  std::thread kodierend([&] {
    while (!fertig.load()) {
      auto m = k.Kodiere(bild);
      if (m.empty()) continue;
      if (m.size() != 3 * 2 + 2) falsch.fetch_add(1);
      frames.fetch_add(1);
    }
  });
  constexpr int anfragen = 200;
  bool verloren = false;
  for (int i = 1; i <= anfragen && !verloren; ++i) {
    if (i % 3 == 0) std::this_thread::yield();
    k.Vergiss();
    auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames.load() < i && !verloren) {
      (void)k.Vergessen();
      std::this_thread::yield();
      verloren = std::chrono::steady_clock::now() > bis;
    }
  }
  fertig.store(true);
  kodierend.join();
  EXPECT_FALSE(verloren);
  EXPECT_EQ(frames.load(), anfragen);
  EXPECT_EQ(falsch.load(), 0);
  EXPECT_FALSE(k.Vergessen());
}

// ---- Frames within a budget ----

using Zeit = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

bool rasterfolge(const Stueck& a, const Stueck& b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); }

void nimm(Dekodierer& d, const std::vector<Nachricht>& m) {
  for (const auto& n : m) ASSERT_TRUE(d.Nimm(n).has_value());
}

// What a viewer draws from a fresh key frame of `b` at quality `q`.
std::vector<std::uint8_t> frisch(const plattform::Bild& b, int q) {
  auto k = Kodierer::Neu(q);
  Dekodierer d;
  nimm(d, k.Kodiere(b));
  return d.Pixel();
}

std::size_t kachelBytes(const std::vector<Nachricht>& m) {
  std::size_t n = 0;
  for (std::size_t i = 1; i + 1 < m.size(); ++i) n += m[i].size();
  return n;
}

// A budget below what is due: every frame carries part of it, in row-major order and about the budget;
// the tiles left out follow in later frames of the same picture, each exactly once, until the viewer's
// picture is what a fresh encoding draws.
TEST(Kodierer, BudgetTeiltDenFrameOhneDassEtwasFehlt) {
  auto a = Bildschirm(1024, 512, 1), b = Bildschirm(1024, 512, 2);
  auto k = Kodierer::Neu(72);
  Dekodierer d;
  nimm(d, k.Kodiere(a.bild()));
  auto ganz = Kodierer::Neu(72);
  ganz.Kodiere(a.bild());
  auto erwartet = kachelnVon(ganz.Kodiere(b.bild()));  // what changed, as one whole frame
  ASSERT_GT(erwartet.size(), 8u);

  const std::size_t budget = 12'000;
  std::vector<Stueck> gesendet;
  std::size_t groesste = 0;
  int frames = 0;
  const auto bild = b.bild();
  for (auto m = k.Kodiere(bild, {.budget = budget}); !m.empty(); m = k.Kodiere(bild, {.budget = budget})) {
    SCOPED_TRACE(frames);
    ++frames;
    pruefeFrame(m, std::uint32_t(frames + 1), 1024, 512);
    auto t = kachelnVon(m);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), rasterfolge));
    for (std::size_t i = 1; i + 1 < m.size(); ++i) groesste = std::max(groesste, m[i].size());
    // tiles are handed out until the budget is reached: at most one more than fits
    EXPECT_LT(kachelBytes(m) - m[m.size() - 2].size(), budget + groesste * (std::thread::hardware_concurrency() + 1));
    gesendet.insert(gesendet.end(), t.begin(), t.end());
    nimm(d, m);
    ASSERT_LT(frames, 100);
  }
  EXPECT_GT(frames, 2);
  EXPECT_FALSE(k.Faellig());
  std::sort(gesendet.begin(), gesendet.end(), rasterfolge);
  EXPECT_EQ(gesendet, erwartet);
  EXPECT_EQ(d.Pixel(), frisch(bild, 72));
}

// A key frame is every tile, whatever the budget: the viewer cannot draw from a partial one.
TEST(Kodierer, SchluesselbildGanzAuchMitBudget) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(640, 384);
  EXPECT_EQ(kachelnVon(k.Kodiere(l.bild(), {.budget = 1})), muster::Raster(640, 384));
  k.Vergiss();
  EXPECT_EQ(kachelnVon(k.Kodiere(l.bild(), {.budget = 1})), muster::Raster(640, 384));
}

// With room for one tile a frame: the pointer's surroundings first, then the tiles in the order they
// began to wait (not in grid order).
TEST(Kodierer, ZeigerZuerstDannDieAeltesten) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(1024, 512);
  const Zeit t0{};
  k.Kodiere(l.bild(), {.jetzt = t0});
  const Punkt zeiger{4 * 128 + 60, 2 * 128 + 60};
  // the tiles of each frame
  auto frame = [&](Zeit t) {
    auto m = k.Kodiere(l.bild(), {.budget = 1, .zeiger = zeiger, .jetzt = t});
    std::vector<std::vector<Stueck>> f;
    for (const auto& n : m) {
      if (n[0] == std::uint8_t(Art::Start)) f.emplace_back();
      if (n[0] == std::uint8_t(Art::Kachel)) f.back().push_back(kachelnVon({{}, n, {}})[0]);
    }
    return f;
  };
  const Stueck x{0, 384, 128, 128}, y{896, 0, 128, 128}, z{0, 0, 128, 128}, p{512, 256, 128, 128};
  l.setze(x.x + 5, x.y + 5, 0);
  l.setze(y.x + 5, y.y + 5, 0);
  using Frames = std::vector<std::vector<Stueck>>;
  EXPECT_EQ(frame(t0 + 1s), Frames{{y}});  // both since 1 s: grid order breaks the tie
  l.setze(z.x + 5, z.y + 5, 0);
  l.setze(p.x + 5, p.y + 5, 0);
  // the pointer's tile as a frame of its own, then the one that has waited longest
  EXPECT_EQ(frame(t0 + 2s), (Frames{{p}, {x}}));
  EXPECT_EQ(frame(t0 + 3s), Frames{{z}});
  EXPECT_FALSE(k.Faellig());
  EXPECT_TRUE(frame(t0 + 4s).empty());
}

// The pointer's surroundings change with every picture and would fill every frame's budget: they go
// first in every other frame, and every other changed tile still goes within a frame or two per tile
// ahead of it.
TEST(Kodierer, NebenDemZeigerVerhungertNichts) {
  auto k = Kodierer::Neu(72);
  auto l = Bildschirm(1024, 512);
  Zeit t{};
  k.Kodiere(l.bild(), {.jetzt = t});
  const Punkt zeiger{700, 300};
  const Stueck beimZeiger{640, 256, 128, 128};
  std::vector<Stueck> offen;
  for (int i = 0; i < 12; ++i) {
    Stueck s = KachelBei(128 * (i % 4), 128 * (i / 4), 1024, 512);
    l.setze(s.x + 3, s.y + 3, 0);
    offen.push_back(s);
  }
  int mitZeiger = 0, frames = 0;
  for (; !offen.empty() && frames < 24; ++frames) {
    l.setze(zeiger.x, zeiger.y, 0xff000000U | std::uint32_t(frames + 1));  // the pointer's tile changes again
    t += 50ms;
    auto m = k.Kodiere(l.bild(), {.budget = 1, .zeiger = zeiger, .jetzt = t});
    bool zeigerVorn = m.size() == 6 && kachelnVon({m.begin(), m.begin() + 3}) == std::vector{beimZeiger};
    // a frame of its own every other time (the key frame has just sent it)
    EXPECT_EQ(zeigerVorn, frames % 2 == 1) << frames;
    mitZeiger += zeigerVorn;
    for (std::size_t i = 1; i + 1 < m.size(); ++i)
      if (m[i][0] == std::uint8_t(Art::Kachel)) std::erase(offen, kachelnVon({{}, m[i], {}})[0]);
  }
  EXPECT_TRUE(offen.empty());
  EXPECT_LE(frames, 12 + 12 / 2 + 1);
  EXPECT_GE(mitZeiger, frames / 2);
}

// Tiles that keep changing go at the lower quality; once the picture rests for `Ruhezeit` they are sent
// again at the encoder's quality, and the viewer's picture is exactly a fresh encoding's.
TEST(Kodierer, RuhendeKachelnKommenInVollerQualitaet) {
  auto k = Kodierer::Neu(72);
  Dekodierer d;
  Zeit t{};
  for (std::uint32_t i = 1; i <= 4; ++i, t += 50ms) {
    auto m = k.Kodiere(Bildschirm(640, 384, i).bild(), {.bewegt = 30, .jetzt = t});
    nimm(d, m);
    EXPECT_EQ(k.Letzte().qualitaetBewegt, 30);
  }
  auto still = Bildschirm(640, 384, 4).bild();  // the last picture again, in a buffer of its own
  EXPECT_TRUE(k.Kodiere(still, {.bewegt = 30, .jetzt = t}).empty());
  EXPECT_TRUE(k.Faellig());
  EXPECT_NE(d.Pixel(), frisch(still, 72));
  auto m = k.Kodiere(still, {.bewegt = 30, .jetzt = t + Ruhezeit});
  EXPECT_EQ(kachelnVon(m), muster::Raster(640, 384));
  nimm(d, m);
  EXPECT_FALSE(k.Faellig());
  EXPECT_TRUE(k.Kodiere(still, {.bewegt = 30, .jetzt = t + 2 * Ruhezeit}).empty());
  EXPECT_EQ(d.Pixel(), frisch(still, 72));
  // a changed tile of a resting picture goes at the full quality at once
  auto l = Bildschirm(640, 384, 4);
  l.setze(300, 200, 0);
  auto einzeln = k.Kodiere(l.bild(), {.bewegt = 30, .jetzt = t + 3 * Ruhezeit});
  ASSERT_EQ(einzeln.size(), 3u);
  nimm(d, einzeln);
  EXPECT_EQ(d.Pixel(), frisch(l.bild(), 72));
}

}  // namespace
}  // namespace tandril::bild
