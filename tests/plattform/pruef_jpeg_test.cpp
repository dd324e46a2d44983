#include <gtest/gtest.h>

#include "bild/dekodierer.h"
#include "bild/kodierer.h"
#include "plattform/pruef.h"

using namespace tandril;

// The full-change picture's stamps read back from what a viewer rebuilds, at the lowest quality the
// stream uses and at the levels'; a marker over a stamp never makes it read as another one.
TEST(Pruef, StempelUeberstehenJpeg) {
  plattform::Bildvorrat vorrat;
  const plattform::Pruef::Stempel soll{54321, 0xdeadbeefU};
  const plattform::Pruef::Marke marke{130.0 / 1920, 10.0 / 1080, 3};  // over the stamp of the second tile
  auto b = plattform::Pruef::ZeichneVoll(1920, 1080, 54321 + 65536 * 7, vorrat, marke, soll.ms);
  for (int q : {30, 55, 72, 85}) {
    SCOPED_TRACE(q);
    auto k = bild::Kodierer::Neu(q);
    bild::Dekodierer d;
    for (const auto& m : k.Kodiere(b)) ASSERT_TRUE(d.Nimm(m));
    int gelesen = 0;
    for (int y = 0; y < 1080; y += 128)
      for (int x = 0; x < 1920; x += 128) {
        auto s = plattform::Pruef::LiesStempel(d.Pixel().data(), 4 * 1920, 1920, 1080, x, y);
        if (x == 128 && y == 0) {
          EXPECT_NE(s, soll);
          continue;
        }
        ASSERT_TRUE(s) << x << ", " << y;
        EXPECT_EQ(*s, soll);
        ++gelesen;
      }
    EXPECT_EQ(gelesen, 15 * 9 - 1);
  }
}
