/*
 * Checks the picture decoder by feeding it messages from the real encoder, and the PNG writer by
 * unpacking its file with zlib. A frame is a start message, its tiles and an end message, and the
 * decoder must take them in that sequence. The round trip compares tile lists exactly but colours
 * only by signal-to-noise ratio, since JPEG loses detail. The other decoder tests send damaged,
 * oversized or interrupted frames and then check that the decoder's state is still usable.
 */
#include "bild/dekodierer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bild/kodierer.h"
#include "bild/muster.h"
#include "bild/png.h"

namespace tandril::bild {
namespace {

using muster::Bildschirm;
using muster::Leinwand;

// Peak signal-to-noise ratio over red, green and blue.
double psnr(const Leinwand& quelle, const std::vector<std::uint8_t>& neu) {
  // The source rows may be padded and are stepped by `zeile`; the decoded rows are dense, 4 *
  // breite bytes each. The fourth byte is left out, which is why the mean divides by three
  // channels.
  double summe = 0;
  for (int y = 0; y < quelle.hoehe; ++y) {
    const std::uint8_t* a = quelle.pixel.data() + std::size_t(quelle.zeile) * y;
    const std::uint8_t* b = neu.data() + 4 * std::size_t(quelle.breite) * y;
    for (int i = 0; i < 4 * quelle.breite; ++i) {
      if (i % 4 == 3) continue;
      double d = double(a[i]) - double(b[i]);
      summe += d * d;
    }
  }
  double mse = summe / (3.0 * quelle.breite * quelle.hoehe);
  // Equal pictures have no error to divide by, so a fixed high value takes the place of infinity.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The tiles whose bytes (all four of each pixel) differ.
std::vector<Stueck> geaendert(const Leinwand& vorher, const Leinwand& jetzt) {
  // Both pictures must have the same size, because `vorher` is read at the coordinates of `jetzt`.
  // The walk goes row by row through the grid, as the result is compared with the decoder's list
  // in order.
  std::vector<Stueck> k;
  for (int y = 0; y < jetzt.hoehe; y += 128) {
    for (int x = 0; x < jetzt.breite; x += 128) {
      Stueck s = KachelBei(x, y, jetzt.breite, jetzt.hoehe);
      bool anders = false;
      for (int r = 0; r < s.h && !anders; ++r)
        anders = std::memcmp(&vorher.pixel[std::size_t(vorher.zeile) * (y + r) + 4 * x],
                             &jetzt.pixel[std::size_t(jetzt.zeile) * (y + r) + 4 * x], 4 * std::size_t(s.b)) != 0;
      if (anders) k.push_back(s);
    }
  }
  return k;
}

// One draw in five changes nothing, which exercises the case where the encoder has no frame to
// send. All randomness comes from `z`, so a fixed seed repeats the same run.
void aendere(Leinwand& l, std::mt19937& z) {
  int zahl = static_cast<int>(z() % 5);
  for (int i = 0; i < zahl; ++i) {
    int x = static_cast<int>(z() % l.breite), y = static_cast<int>(z() % l.hoehe);
    int b = 1 + static_cast<int>(z() % 300), h = 1 + static_cast<int>(z() % 200);
    switch (z() % 4) {
      case 0:
        l.fuelle(x, y, b, h, 0xff000000U | (z() & 0xffffffU));
        break;
      case 1:
        l.fuelle(x, y, b, h, 0xfff4f4f4U);
        l.text(x, y, b, h, 0xff202020U, z);
        break;
      case 2:
        l.setze(x, y, 0xff000000U | (z() & 0xffffffU));
        break;
      default:
        // Invisible to psnr, yet geaendert compares this byte, so the encoder is expected to send
        // the tile.
        l.bei(x, y)[3] ^= 0x40;  // only the fourth byte
    }
  }
}

TEST(Dekodierer, RundreiseMitZufaelligenAenderungen) {
  std::mt19937 z(42);
  auto k = Kodierer::Neu(85);
  Dekodierer d;
  // The stride of 4016 leaves 16 bytes of padding after the 4000 bytes of each row.
  auto quelle = Bildschirm(1000, 700, 3, 4 * 1000 + 16);
  Leinwand vorher(0, 0);
  std::uint32_t nr = 0;
  for (int schritt = 0; schritt < 30; ++schritt) {
    SCOPED_TRACE(schritt);
    if (schritt == 20) quelle = Bildschirm(1280, 720, 9);  // size change
    if (schritt == 12) k.Vergiss();
    // These are the steps where every tile is due: the first picture, the one after Vergiss and
    // the new size. geaendert could not be used for the first and the last, as `vorher` has
    // another size there.
    bool schluessel = schritt == 0 || schritt == 12 || schritt == 20;
    auto m = k.Kodiere(quelle.bild());
    auto erwartet = schluessel ? muster::Raster(quelle.breite, quelle.hoehe) : geaendert(vorher, quelle);
    if (erwartet.empty()) {
      EXPECT_TRUE(m.empty());
    } else {
      ++nr;
      for (std::size_t i = 0; i < m.size(); ++i) {
        auto r = d.Nimm(m[i]);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Nimm reports true for the message that completes the frame and false for those before
        // it.
        EXPECT_EQ(*r, i + 1 == m.size());
      }
      EXPECT_EQ(d.Nr(), nr);
      EXPECT_EQ(d.Kacheln(), erwartet);
    }
    EXPECT_TRUE(d.Vollstaendig());
    EXPECT_EQ(d.Breite(), quelle.breite);
    // 35 dB allows a mean squared error of about 65025 / 3162 = 20.6, roughly 4.5 levels per
    // channel.
    EXPECT_GT(psnr(quelle, d.Pixel()), 35.0);
    // The copy has to be taken before the change; the other way round both pictures would be equal
    // and no tile would be expected.
    vorher = quelle;
    aendere(quelle, z);
  }
}

TEST(Dekodierer, WeistKaputteNachrichtenAb) {
  auto k = Kodierer::Neu(72);
  // The columns are 128, 128 and 44 wide, the rows 128 and 72 high. m[0] is the start, m[1] to
  // m[6] are the tiles and m[7] is the end.
  auto m = k.Kodiere(Bildschirm(300, 200).bild());  // 3 × 2 tiles
  Dekodierer d;
  auto nimm = [&](const Nachricht& n) { return d.Nimm(n).has_value(); };
  EXPECT_FALSE(nimm(m[1]));  // tile before any start
  EXPECT_FALSE(nimm(m.back()));
  EXPECT_FALSE(nimm({}));
  EXPECT_FALSE(nimm({9, 0, 0}));
  EXPECT_FALSE(nimm({1, 1, 0, 0, 0, 0, 0, 5, 0}));     // no width
  EXPECT_FALSE(nimm({1, 1, 0, 0, 0, 44, 1, 200}));     // short start
  ASSERT_TRUE(nimm(m[0]));
  // A tile message has its type in byte 0, then x, y, width and height from bytes 1, 3, 5 and 7,
  // each two bytes with the low one first.
  Nachricht verschoben = m[1];
  verschoben[1] = 64;  // x not on the grid
  Nachricht falschBreit = m[3];
  falschBreit[5] = 128;  // the last column is 44 wide
  Nachricht ausserhalb = m[1];
  ausserhalb[3] = 0;
  ausserhalb[4] = 1;  // y = 256
  Nachricht kaputt = m[2];
  kaputt.resize(kaputt.size() / 2);
  // A valid nine-byte header is kept, so that it is the image data that fails.
  Nachricht keinJpeg(m[2].begin(), m[2].begin() + 9);
  keinJpeg.insert(keinJpeg.end(), 40, 7);
  // The header promises a tile 128 wide while the JPEG behind it is 44 wide.
  Nachricht fremdesJpeg = m[2];
  std::copy(m[3].begin(), m[3].end(), fremdesJpeg.begin());
  fremdesJpeg.resize(m[3].size());
  std::copy(m[2].begin(), m[2].begin() + 9, fremdesJpeg.begin());  // tile 1's header on tile 2's JPEG
  for (const auto& n : {verschoben, falschBreit, ausserhalb, kaputt, keinJpeg, fremdesJpeg}) EXPECT_FALSE(nimm(n));
  // The same frame can still be finished, so the rejected messages must not have closed it or
  // spoiled its state.
  for (std::size_t i = 1; i + 1 < m.size(); ++i) ASSERT_TRUE(nimm(m[i]));
  EXPECT_FALSE(nimm(FrameEnde(7)));  // another frame's number
  // The number is right, but the message is one byte longer than a type and a four-byte number.
  EXPECT_FALSE(nimm({3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(d.Nr(), 0u);
  auto fertig = d.Nimm(m.back());
  ASSERT_TRUE(fertig.has_value());
  EXPECT_TRUE(*fertig);
  EXPECT_EQ(d.Nr(), 1u);
  EXPECT_EQ(d.Kacheln().size(), 6u);
  EXPECT_TRUE(d.Vollstaendig());
}

// Found by fuzzing: a start of 65535 × 65535 made the viewer claim 17 GB. It is refused and the picture
// so far stays as it was.
TEST(Dekodierer, RiesigerStartWirdAbgewiesen) {
  auto k = Kodierer::Neu(72);
  auto m = k.Kodiere(Bildschirm(300, 200).bild());
  Dekodierer d;
  for (const auto& n : m) ASSERT_TRUE(d.Nimm(n).has_value());
  // 8193 × 8192 is just one column more than the largest accepted picture. 65535 × 1100 is low but
  // has 72,088,500 pixels, more than the 67,108,864 of 8192 × 8192.
  for (auto [b, h] : {std::pair{65535, 65535}, {8193, 8192}, {65535, 1100}}) {
    auto r = d.Nimm(FrameStart(2, b, h));
    ASSERT_FALSE(r.has_value()) << b << " x " << h;
    EXPECT_EQ(r.error(), "Bild zu groß.");
  }
  EXPECT_EQ(d.Breite(), 300);
  EXPECT_EQ(d.Hoehe(), 200);
  EXPECT_EQ(d.Pixel().size(), 300u * 200u * 4u);
  // An accepted start takes effect at once: the new width is visible before any tile has come.
  EXPECT_TRUE(d.Nimm(FrameStart(3, 8192, 8192)).has_value());  // the largest allowed picture
  EXPECT_EQ(d.Breite(), 8192);
}

TEST(Dekodierer, NeuerStartMittenImFrame) {
  auto alt = Kodierer::Neu(72);
  auto m = alt.Kodiere(Bildschirm(300, 200).bild());
  auto neu = Kodierer::Neu(72);
  auto n = neu.Kodiere(Bildschirm(300, 200, 5).bild());
  Dekodierer d;
  ASSERT_TRUE(d.Nimm(m[0]).has_value());
  ASSERT_TRUE(d.Nimm(m[1]).has_value());
  EXPECT_FALSE(d.Vollstaendig());
  for (const auto& x : n) ASSERT_TRUE(d.Nimm(x).has_value());
  EXPECT_EQ(d.Nr(), 1u);
  EXPECT_EQ(d.Kacheln().size(), 6u);
  EXPECT_TRUE(d.Vollstaendig());
  // Both encoders count from 1, so this end carries the same number as the one just accepted. It
  // is refused because no frame is open any more.
  EXPECT_FALSE(d.Nimm(m.back()).has_value());  // the old frame's end is no longer expected
}

std::uint32_t gross32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(Png, EnthaeltDieFarbenDesBildes) {
  Leinwand l(37, 5, 4 * 37 + 12);
  std::mt19937 z(1);
  // The padding and the fourth byte are random too, so either one leaking into the file would show
  // up in the comparison.
  for (auto& b : l.pixel) b = static_cast<std::uint8_t>(z());
  auto datei = KodierePng(l.bild());
  ASSERT_TRUE(datei.has_value()) << datei.error();
  const auto& d = *datei;
  ASSERT_EQ(std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  std::vector<std::string> arten;
  std::vector<std::uint8_t> idat;
  // A chunk is a four-byte length, a four-byte type, n bytes of data and a four-byte checksum, 12
  // + n in all. The checksum covers type and data but not the length, hence n + 4 bytes from p +
  // 4.
  for (std::size_t p = 8; p + 12 <= d.size();) {
    std::uint32_t n = gross32(&d[p]);
    ASSERT_LE(p + 12 + n, d.size());
    std::string art(d.begin() + p + 4, d.begin() + p + 8);
    EXPECT_EQ(gross32(&d[p + 8 + n]), crc32(0, &d[p + 4], n + 4)) << art;
    if (art == "IHDR") {
      EXPECT_EQ(gross32(&d[p + 8]), 37u);
      EXPECT_EQ(gross32(&d[p + 12]), 5u);
      // Bit depth 8 and colour type 2, which is red, green and blue without alpha.
      EXPECT_EQ(d[p + 16], 8);
      EXPECT_EQ(d[p + 17], 2);
    }
    if (art == "IDAT") idat.insert(idat.end(), d.begin() + p + 8, d.begin() + p + 8 + n);
    arten.push_back(art);
    p += 12 + n;
  }
  EXPECT_EQ(arten, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Each row is one filter byte and 37 * 3 = 111 colour bytes, so five rows make 560.
  std::vector<std::uint8_t> roh(5 * (1 + 37 * 3));
  uLongf laenge = roh.size();
  ASSERT_EQ(uncompress(roh.data(), &laenge, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(laenge, roh.size());
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(roh[y * (1 + 37 * 3)], 0);
    for (int x = 0; x < 37; ++x) {
      const std::uint8_t* q = l.bei(x, y);
      const std::uint8_t* r = &roh[y * (1 + 37 * 3) + 1 + 3 * x];
      // The picture stores blue first and PNG red first, so the outer two channels swap places.
      ASSERT_EQ(r[0], q[2]);
      ASSERT_EQ(r[1], q[1]);
      ASSERT_EQ(r[2], q[0]);
    }
  }
  EXPECT_FALSE(KodierePng(plattform::Bild{}).has_value());
  EXPECT_FALSE(SchreibePng(l.bild(), "/gibt/es/nicht/bild.png").has_value());
}

}  // namespace
}  // namespace tandril::bild
