// The technician rebuilds the picture from real frames of the tile encoder (sent by the stand-in
// customer) and writes it as PNG.
#include <gtest/gtest.h>

#include <fstream>

#include "bild/kodierer.h"
#include "gemeinsam/kind.h"
#include "techniker/aufbau.h"
#include "techniker/kunde.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// Builds a test picture with 4 bytes per pixel and no padding between rows (`Zeile` = b * 4). Byte
// 0 follows x plus the shift and wraps at 256, byte 1 follows y, byte 2 stays at 128. Changing the
// shift therefore changes byte 0 of every pixel and nothing else.
plattform::Bild verlauf(int b, int h, int verschiebung) {
  auto p = std::make_shared<std::vector<std::uint8_t>>(std::size_t(b) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < b; ++x) {
      auto* px = p->data() + (std::size_t(y) * b + x) * 4;
      px[0] = static_cast<std::uint8_t>(x + verschiebung);
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = 128;
      px[3] = 0;
    }
  return {.Breite = b, .Hoehe = h, .Zeile = b * 4, .Pixel = p};
}

}  // namespace

TEST(Bild, WirdWiederAufgebautUndAlsPngGeschrieben) {
  MitKunde m;
  ASSERT_TRUE(m.Bereit());
  Kunde& kunde = *m.kunde;
  techniker::Techniker t(m.Optionen());
  ASSERT_TRUE(t.Biete());
  ASSERT_TRUE(kunde.WarteVerbunden());
  ASSERT_TRUE(kunde.WarteKanal("bild"));

  auto k = bild::Kodierer::Neu(90);
  // One encoder takes both pictures, and a picture may yield several messages, which are sent in
  // the order they were produced.
  for (int v : {0, 40}) {
    for (const auto& m : k.Kodiere(verlauf(300, 200, v)))
      ASSERT_TRUE(kunde.Sende("bild", std::string(m.begin(), m.end()), true));
  }
  ASSERT_TRUE(t.WarteBild([](const techniker::BildStand& b) { return b.frames == 2; }));
  EXPECT_TRUE(t.Bild().dekodiert);
  EXPECT_FALSE(t.Warte([](const techniker::Objekt& x) { return x.value("art", "") == "bild-fehler"; }, 0ms));

  auto b = t.Bildinhalt();
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->Breite, 300);
  ASSERT_EQ(b->Hoehe, 200);
  // The expected values belong to the second picture, with shift 40: at x = 299, 339 wraps to 83.
  // No point lies close to x = 216, where byte 0 drops from 255 to 0 and a small coding error
  // would look huge.
  for (auto [x, y] : {std::pair{0, 0}, {150, 100}, {299, 199}, {200, 30}}) {
    const auto* px = b->Daten() + std::size_t(y) * b->Zeile + std::size_t(x) * 4;
    EXPECT_NEAR(px[0], std::uint8_t(x + 40), 12) << x << "," << y;
    EXPECT_NEAR(px[1], y, 12) << x << "," << y;
    EXPECT_NEAR(px[2], 128, 12) << x << "," << y;
  }

  TempOrdner ordner;
  const std::string pfad = ordner.Pfad() + "/bild.png";
  ASSERT_TRUE(t.SchreibePng(pfad));
  std::ifstream f(pfad, std::ios::binary);
  char kopf[8] = {};
  f.read(kopf, 8);
  // A PNG file starts with the byte 0x89, so the letters are at positions 1 to 3.
  EXPECT_EQ(std::string(kopf + 1, 3), "PNG");
}
