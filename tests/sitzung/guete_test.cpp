// The quality of changing tiles at "auto": from the bytes per tile the last frame measured and what the
// link drains per cycle.
#include "sitzung/guete.h"

#include <gtest/gtest.h>

namespace tandril::sitzung {
namespace {

// The last frame: `bewegte` tiles keep changing, `kacheln` of them went at quality `q` with `proKachel`
// bytes each.
bild::Bilanz bilanz(std::size_t bewegte, int q, std::size_t proKachel, std::size_t kacheln = 10) {
  return {.kacheln = kacheln, .bewegte = bewegte, .qualitaetBewegt = q, .kachelnBewegt = kacheln,
          .bytesBewegt = kacheln * proKachel};
}

TEST(Guete, FolgtDerLeitungZwischenBodenUndStufe) {
  struct Fall {
    const char* was;
    std::uint64_t budget;  // bytes per 50 ms cycle
    std::size_t bewegte;
    int erwartet;
  };
  // 135 changing tiles of 7,900 bytes at quality 72 (a full-change 1080p screen)
  for (const auto& f : {Fall{"no limit", 0, 135, 72},
                        Fall{"a link that refreshes them all four times a second", 300'000, 135, 72},
                        Fall{"20 Mbit/s", 125'000, 135, Guete::Boden},
                        Fall{"1 Mbit/s", 6'250, 135, Guete::Boden},
                        Fall{"20 Mbit/s, three quarters of the screen change", 125'000, 100, 0},
                        Fall{"20 Mbit/s, a few tiles", 125'000, 8, 72}}) {
    SCOPED_TRACE(f.was);
    Guete g(72);
    const int q = g.Waehle(f.budget, 50, bilanz(f.bewegte, 72, 7'900));
    if (f.erwartet == 0)  // between: as high as the link carries
      EXPECT_TRUE(q > Guete::Boden && q < 72) << q;
    else
      EXPECT_EQ(q, f.erwartet);
  }
}

// Measured at a lower quality, the same link gives the same choice; it rises again only with room to spare,
// and with nothing measured it stays where it is.
TEST(Guete, SteigtNurMitSpielraum) {
  Guete g(72);
  const int unten = g.Waehle(125'000, 50, bilanz(100, 72, 7'900));
  EXPECT_EQ(g.Waehle(125'000, 50, bilanz(100, unten, 7'900 * 3 / 4)), unten);
  EXPECT_EQ(g.Waehle(125'000, 50, bild::Bilanz{}), unten);
  // the same tiles at a link just fast enough for the level: not yet
  const double genug = 100 * 7'900 * 4 / 20.0;
  EXPECT_EQ(g.Waehle(static_cast<std::uint64_t>(genug * 1.05), 50, bilanz(100, 72, 7'900)), unten);
  EXPECT_EQ(g.Waehle(static_cast<std::uint64_t>(genug * 1.3), 50, bilanz(100, 72, 7'900)), 72);
}

}  // namespace
}  // namespace tandril::sitzung
