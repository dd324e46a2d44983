// Monitors and GDI capture, against the Xvfb screen (one monitor of 1920 x 1080) that Wine shows.
#include <gtest/gtest.h>

#include "hilfe.h"
#include "plattform/windows/windows_system.h"

namespace tandril::plattform::win {
namespace {

using test::Testfenster;

TEST(WinBildschirme, NamenDerGeraete) {
  const struct {
    const char* geraet;
    const char* name;
  } faelle[] = {
      {"\\\\.\\DISPLAY1", "Bildschirm 1"},
      {"\\\\.\\DISPLAY12", "Bildschirm 12"},
      {"\\\\.\\", ""},
      {"\\\\.", "\\\\."},              // three characters keep their text
      {"\\\\.\\MONITOR", "MONITOR"},   // without DISPLAY: only the prefix goes
      {"DISPLAY2DISPLAY", "Bildschirm 2DISPLAY"},  // only the first occurrence
  };
  for (const auto& f : faelle) EXPECT_EQ(SchirmName(f.geraet), f.name) << f.geraet;
}

TEST(WinBildschirme, ListetDenXBildschirm) {
  WinSystem s;
  auto liste = s.Bildschirme();
  ASSERT_TRUE(liste.has_value()) << liste.error();
  ASSERT_EQ(liste->size(), 1u);
  EXPECT_EQ(liste->front(), (Bildschirm{.ID = "\\\\.\\DISPLAY1", .Name = "Bildschirm 1", .Breite = 1920,
                                        .Hoehe = 1080, .Skalierung = 1, .Haupt = true}));
  auto r = s.lage("\\\\.\\DISPLAY1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Rechteck{0, 0, 1920, 1080}));
  EXPECT_FALSE(s.lage("\\\\.\\DISPLAY7").has_value());
}

// Waits for a frame newer than `nach`.
Aufnahme::Stand naechstes(Aufnahme& a, std::uint64_t nach) {
  Aufnahme::Stand st;
  test::PumpeBis(
      [&] {
        st = a.Neuestes();
        return st.verfuegbar && st.nr > nach;
      },
      15000);
  return st;
}

// Blue, green, red of the pixel at (x, y).
COLORREF farbe(const Bild& b, int x, int y) {
  const std::uint8_t* p = b.Daten() + static_cast<std::size_t>(y) * b.Zeile + static_cast<std::size_t>(x) * 4;
  return RGB(p[2], p[1], p[0]);
}

TEST(WinAufnahme, FarbenDesSchirmsUngeteiltUndVerkleinert) {
  const COLORREF links = RGB(200, 40, 30), rechts = RGB(20, 90, 220);
  Testfenster f(L"Farbfeld", RECT{0, 0, 1920, 1080}, links, rechts);
  WinSystem s;
  const std::string id = "\\\\.\\DISPLAY1";

  const struct {
    int maxBreite, breite, hoehe;
  } faelle[] = {{0, 1920, 1080}, {1920, 1920, 1080}, {4000, 1920, 1080}, {960, 960, 540}, {1000, 1000, 562}};
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.maxBreite);
    auto a = s.StarteAufnahme(id, fall.maxBreite);
    ASSERT_TRUE(a.has_value()) << a.error();
    auto erstes = naechstes(**a, 0);
    ASSERT_TRUE(erstes.verfuegbar);
    const Bild& b = erstes.bild;
    EXPECT_EQ(b.Breite, fall.breite);
    EXPECT_EQ(b.Hoehe, fall.hoehe);
    EXPECT_EQ(b.Zeile, 4 * fall.breite);
    ASSERT_EQ(b.Pixel->size(), static_cast<std::size_t>(fall.breite) * fall.hoehe * 4);
    EXPECT_EQ(farbe(b, b.Breite / 4, b.Hoehe / 2), links);
    EXPECT_EQ(farbe(b, b.Breite * 3 / 4, b.Hoehe / 2), rechts);
    EXPECT_EQ(farbe(b, 0, 0), links);
    EXPECT_EQ(farbe(b, b.Breite - 1, b.Hoehe - 1), rechts);

    // Every frame has a buffer of its own; the numbers grow one by one.
    auto zweites = naechstes(**a, erstes.nr);
    EXPECT_GT(zweites.nr, erstes.nr);
    EXPECT_NE(zweites.bild.Pixel.get(), erstes.bild.Pixel.get());

    (*a)->Stopp();
    auto danach = (*a)->Neuestes();
    Sleep(120);
    EXPECT_EQ((*a)->Neuestes().nr, danach.nr);
    EXPECT_TRUE(danach.verfuegbar);
    (*a)->Stopp();  // a second call does nothing
  }
}

TEST(WinAufnahme, UnbekannterBildschirm) {
  WinSystem s;
  auto a = s.StarteAufnahme("\\\\.\\DISPLAY9", 0);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "Dieser Bildschirm ist nicht mehr da.");
}

}  // namespace
}  // namespace tandril::plattform::win
