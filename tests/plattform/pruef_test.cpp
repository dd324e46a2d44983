#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "basis/log.h"
#include "bild/dekodierer.h"
#include "bild/kodierer.h"
#include "gemeinsam/attrappe.h"
#include "plattform/pruef.h"

using namespace tandril;
using namespace std::chrono_literals;

namespace {

struct Pixel {
  int b, g, r, x;
  bool operator==(const Pixel&) const = default;
};
Pixel bei(const plattform::Bild& b, int i, int j) {
  const auto* p = b.Daten() + static_cast<std::size_t>(i) * b.Zeile + j * 4;
  return {p[0], p[1], p[2], p[3]};
}

struct Aufbau {
  std::vector<std::string> log;
  std::mutex mu;
  plattform::Pruef p{std::make_unique<test::AttrappenSystem>()};
  plattform::Bildvorrat vorrat;
  Aufbau() {
    basis::SetzeLogZiel([this](const std::string& z) {
      std::lock_guard l(mu);
      log.push_back(z.substr(z.find("Tandril: ") + 9));
    });
  }
  ~Aufbau() { basis::SetzeLogZiel(nullptr); }
};

}  // namespace

TEST(Pruef, BildformelBalkenUndMarker) {
  Aufbau t;
  auto b = t.p.Zeichne(1280, 800, 3, t.vorrat);
  EXPECT_EQ(b.Zeile, 1280 * 4);
  // background at (i, j): blue 40 + 60i/H, green 30 + 40j/W, red 20
  EXPECT_EQ(bei(b, 799, 1279), (Pixel{40 + 60 * 799 / 800, 30 + 40 * 1279 / 1280, 20, 255}));
  EXPECT_EQ(bei(b, 100, 640), (Pixel{40 + 60 * 100 / 800, 30 + 40 * 640 / 1280, 20, 255}));
  // bar of picture 3 starts at column 24, rows 380..419
  EXPECT_EQ(bei(b, 380, 24), (Pixel{212, 182, 6, 255}));
  EXPECT_EQ(bei(b, 419, 83), (Pixel{212, 182, 6, 255}));
  EXPECT_NE(bei(b, 420, 24), (Pixel{212, 182, 6, 255}));
  EXPECT_NE(bei(b, 380, 84), (Pixel{212, 182, 6, 255}));
  // marker in the top-left corner with no input yet: rows and columns 0..11, n = 0
  EXPECT_EQ(bei(b, 11, 11), (Pixel{0, 255, 255, 255}));
  EXPECT_NE(bei(b, 12, 0).g, 255);
  // the bar starts again at the left after reaching the right edge
  EXPECT_EQ(bei(t.p.Zeichne(1280, 800, 160, t.vorrat), 400, 0), (Pixel{212, 182, 6, 255}));
}

TEST(Pruef, MarkerFolgtKlickUndWirdBeschnitten) {
  Aufbau t;
  t.p.Bewege("test1", 0.5, 0.5);
  EXPECT_EQ(t.p.Eingaben().size(), 0u);  // a move alone records nothing
  t.p.Maus("test1", 0, true, 0.5, 0.25);
  auto b = t.p.Zeichne(1000, 800, 0, t.vorrat);
  // n = 1: blue 40, green 255, red 225; centre (200, 500)
  EXPECT_EQ(bei(b, 200, 500), (Pixel{40, 255, 225, 255}));
  EXPECT_EQ(bei(b, 188, 488), (Pixel{40, 255, 225, 255}));
  EXPECT_NE(bei(b, 212, 512).g, 255);
  for (auto [x, y] : {std::pair{-0.01, -0.01}, {1.005, 0.999}, {-50.0, 3.0}, {1e300, -1e300}}) {
    t.p.Bewege("test1", x, y);
    auto c = t.p.Zeichne(200, 100, 0, t.vorrat);  // partly or wholly off the picture, never outside the buffer
    EXPECT_EQ(c.Pixel->size(), 200u * 100 * 4);
  }
  t.p.Bewege("test1", 1.0, 1.0);
  EXPECT_EQ(bei(t.p.Zeichne(200, 100, 0, t.vorrat), 99, 199).g, 255);
}

TEST(Pruef, EintraegeUndLogzeilen) {
  Aufbau t;
  t.p.Maus("test1", 2, false, 0.12345, 1);
  t.p.Rad(-120, 2.5);
  t.p.Taste("AltLeft", true);
  t.p.Text("Grüße", [] { return true; });
  EXPECT_TRUE(t.p.Kombination("strg-alt-entf"));
  t.p.LasseAllesLos();
  t.p.WachHalten(true);
  t.p.SetzeZwischenablage("abc");
  t.p.ZeigeDatei("/x/y");
  const std::vector<std::string> erwartet = {
      "maus 2 false 0.123 1.000", "rad -120 2", "taste AltLeft true", "text Grüße", "kombination strg-alt-entf",
      "loslassen",  "wach true", "zwischenablage abc", "datei zeigen /x/y"};
  EXPECT_EQ(t.p.Eingaben(), erwartet);
  std::lock_guard l(t.mu);
  ASSERT_EQ(t.log.size(), erwartet.size());
  EXPECT_EQ(t.log[0], "Testeingabe: maus 2 false 0.123 1.000");
  auto z = t.p.Zeiger("gibtsnicht");
  EXPECT_TRUE(z.drin);
  EXPECT_DOUBLE_EQ(z.x, 0.12345);
  EXPECT_EQ(t.p.Zwischenablage(), "Text aus der Testablage");
  EXPECT_EQ(t.p.Rechte(), (plattform::Rechte{true, true}));
  EXPECT_EQ(t.p.Version(), "1.2.3");  // forwarded
}

TEST(Pruef, AufnahmeGroessenUndStopp) {
  Aufbau t;
  struct Fall {
    const char* schirm;
    int max, b, h;
  };
  for (auto f : {Fall{"test1", 0, 1280, 800}, Fall{"test2", 1000, 1000, 750}, Fall{"unbekannt", 0, 1280, 800},
                 Fall{"test2", 2000, 1024, 768}, Fall{"test1", 1280, 1280, 800}}) {
    auto g = plattform::TestbildGroesse(f.schirm, f.max);
    EXPECT_EQ(g.breite, f.b) << f.schirm << f.max;
    EXPECT_EQ(g.hoehe, f.h) << f.schirm << f.max;
  }
  auto a = t.p.StarteAufnahme("test2", 1000);
  ASSERT_TRUE(a);
  plattform::Aufnahme::Stand s;
  for (int i = 0; i < 200 && !(s = (*a)->Neuestes()).verfuegbar; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(s.verfuegbar);
  EXPECT_EQ(s.bild.Breite, 1000);
  EXPECT_EQ(s.bild.Hoehe, 750);
  (*a)->Stopp();
  (*a)->Stopp();
  auto nach = (*a)->Neuestes().nr;
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ((*a)->Neuestes().nr, nach);  // nothing published after Stopp
  EXPECT_TRUE((*a)->Neuestes().verfuegbar);
}

TEST(Pruef, PruefdateiFormatUndGroesse) {
  Aufbau t;
  auto w = t.p.WaehleDatei();
  ASSERT_TRUE(w.gewaehlt);
  std::filesystem::path pfad(w.pfad);
  EXPECT_EQ(pfad.filename(), "Tandril Prüfdatei.txt");
  EXPECT_TRUE(pfad.parent_path().filename().string().starts_with("tandril-pruefdatei-"));
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream ss;
  ss << ein.rdbuf();
  std::string text = ss.str();
  EXPECT_GE(text.size(), 300000u);
  std::size_t letzte = text.rfind('\n', text.size() - 2);
  EXPECT_LT(text.size() - (text.substr(letzte + 1).size()), 300000u);  // the last line crossed the size
  std::regex zeile("Zeile (\\d{6}): Velkor Tandril, Prüfdatei vom \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d");
  std::istringstream zeilen(text);
  std::string z;
  int i = 0;
  while (std::getline(zeilen, z)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(z, m, zeile)) << z;
    EXPECT_EQ(std::stoi(m[1]), i++);
  }
  EXPECT_EQ(t.p.Eingaben().back(), "datei gewählt " + w.pfad);
  EXPECT_EQ(std::filesystem::status(pfad).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
  std::filesystem::remove_all(pfad.parent_path());
}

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
  // a marker over part of a stamp (the pointer in the corner at the start) never passes for another
  // stamp, whatever the stamp's bits
  for (std::uint32_t ms = 1; ms < 4000; ms += 7) {
    auto c = plattform::Pruef::ZeichneVoll(256, 128, ms * 3, vorrat, plattform::Pruef::Marke{0, 0, 0}, ms * 12345);
    auto s = plattform::Pruef::LiesStempel(c.Daten(), c.Zeile, 256, 128, 0, 0);
    EXPECT_TRUE(!s || *s == (plattform::Pruef::Stempel{static_cast<std::uint16_t>(ms * 3), ms * 12345})) << ms;
  }
  // a picture without stamps has none
  auto normal = Aufbau{}.p.Zeichne(1280, 800, 3, vorrat);
  EXPECT_FALSE(plattform::Pruef::LiesStempel(normal.Daten(), normal.Zeile, 1280, 800, 256, 256));
}
