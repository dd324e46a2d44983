// The Wayland platform in a headless GNOME desktop: capture of both monitors through the ScreenCast
// portal with a kept approval, a second start with the token the first one kept, the cancelled dialog
// and the next try, keep-awake through the session manager.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "plattform/linux/schale.h"
#include "plattform/linux/wayland.h"
#include "wayland/umgebung.h"

using namespace tandril;
using namespace tandril::test;
using plattform::wayland::Desktop;

namespace {

struct Farbe {
  int r, g, b;
};
// The pixel (x, y) of a picture as red, green, blue.
Farbe bei(const plattform::Bild& b, int x, int y) {
  const auto* p = b.Daten() + static_cast<std::size_t>(y) * b.Zeile + x * 4;
  return {p[2], p[1], p[0]};
}
bool nahe(Farbe a, Farbe e) { return std::abs(a.r - e.r) < 12 && std::abs(a.g - e.g) < 12 && std::abs(a.b - e.b) < 12; }

// The first picture of a capture, or its end's reason.
struct Erstes {
  std::optional<plattform::Bild> bild;
  std::optional<std::string> fehler;
};
Erstes erstes(plattform::Aufnahme& a, std::chrono::milliseconds zeit = 15s) {
  auto bis = std::chrono::steady_clock::now() + zeit;
  while (std::chrono::steady_clock::now() < bis) {
    if (auto f = a.Fehler()) return {std::nullopt, f};
    auto s = a.Neuestes();
    if (s.verfuegbar) return {s.bild, std::nullopt};
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad);
  std::string t;
  std::getline(f, t);
  return t;
}

class Wayland : public ::testing::Test {
 protected:
  void starte(std::vector<std::string> monitore) {
    umgebung = std::make_unique<WaylandUmgebung>(std::move(monitore));
    ASSERT_EQ(umgebung->Fehler(), "");
  }
  // A window of one colour, full screen on a monitor, drawn.
  void fenster(const char* farbe, int monitor) {
    fenster_.push_back(std::make_unique<Kind>(
        std::vector<std::string>{Gebaut("tests/wayland/tandril-testfenster"), farbe, std::to_string(monitor)},
        umgebung->Umgebung()));
    ASSERT_TRUE(fenster_.back()->WarteAufAusgabe([](const std::string& z) { return z == R"({"bereit":true})"; }, 10s));
    std::this_thread::sleep_for(300ms);  // full screen is set after the first picture
  }
  void TearDown() override {
    for (auto& f : fenster_) ::kill(f->Pid(), SIGTERM);
    fenster_.clear();
    umgebung.reset();
  }

  std::unique_ptr<WaylandUmgebung> umgebung;
  std::vector<std::unique_ptr<Kind>> fenster_;
  TempOrdner daten;
  std::string token = daten.Pfad() + "/bildschirm-freigabe";
};

}  // namespace

TEST_F(Wayland, BeideBildschirmeMitGemerkterFreigabe) {
  starte({"1280x800", "1024x768"});
  fenster("#d02010", 0);
  fenster("#1030c0", 1);
  // An approval of both monitors the customer gave before.
  ASSERT_TRUE(umgebung->MerkeFreigabe("0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a", {"0x00", "0x01"}));
  std::ofstream(token) << "0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a\n";

  {
    Desktop d(token);
    d.FrageBildschirm();
    auto links = d.StarteAufnahme("0,0", 0);
    ASSERT_TRUE(links);
    auto e = erstes(**links);
    ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
    EXPECT_EQ(e.bild->Breite, 1280);
    EXPECT_EQ(e.bild->Hoehe, 800);
    for (auto [x, y] : {std::pair{10, 10}, {640, 400}, {1270, 790}}) EXPECT_TRUE(nahe(bei(*e.bild, x, y), {0xd0, 0x20, 0x10}));

    // the second monitor, scaled to at most 512 pixels wide
    auto rechts = d.StarteAufnahme("1280,0", 512);
    ASSERT_TRUE(rechts);
    e = erstes(**rechts);
    ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
    EXPECT_EQ(e.bild->Breite, 512);
    EXPECT_EQ(e.bild->Hoehe, 384);
    EXPECT_TRUE(nahe(bei(*e.bild, 256, 192), {0x10, 0x30, 0xc0}));
    EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, true}));

    // A still screen sends nothing: the capture keeps giving its last picture, numbered on.
    auto s1 = (*links)->Neuestes();
    std::this_thread::sleep_for(300ms);
    auto s2 = (*links)->Neuestes();
    EXPECT_GT(s2.nr, s1.nr);
    EXPECT_TRUE(nahe(bei(s2.bild, 640, 400), {0xd0, 0x20, 0x10}));
  }
  // The token of the portal's answer is kept for the next session.
  EXPECT_FALSE(lies(token).empty());
}

// Open: the portal shows its dialog again for the token it gave (under investigation).
TEST_F(Wayland, DISABLED_ZweiteSitzungMitDemGemerktenTokenOhneDialog) {
  starte({"1280x800", "1024x768"});
  fenster("#1030c0", 1);
  ASSERT_TRUE(umgebung->MerkeFreigabe("0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a", {"0x00", "0x01"}));
  std::ofstream(token) << "0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a\n";
  {
    Desktop d(token);
    auto a = d.StarteAufnahme("1280,0", 0);
    ASSERT_TRUE(a);
    ASSERT_TRUE(erstes(**a).bild);
  }
  // The portal stores the approval under the token of its answer again when the sharing has ended.
  std::string neu = lies(token);
  ASSERT_FALSE(neu.empty());
  auto bis = std::chrono::steady_clock::now() + 5s;
  while (!umgebung->FreigabeGemerkt(neu) && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(umgebung->FreigabeGemerkt(neu));

  // The next session starts with it, without a dialog (nobody here would answer one).
  Desktop d(token);
  auto a = d.StarteAufnahme("1280,0", 0);
  ASSERT_TRUE(a);
  auto e = erstes(**a);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture: the dialog was shown again");
  EXPECT_TRUE(nahe(bei(*e.bild, 500, 300), {0x10, 0x30, 0xc0}));
}

// Open: Escape through the compositor's remote-desktop interface does not reach the dialog yet (focus).
TEST_F(Wayland, DISABLED_AbgebrochenerDialogWirdGemeldetUndDerNaechsteVersuchFragtNeu) {
  starte({"1280x800"});
  fenster("#20a040", 0);
  Desktop d(token);
  d.FrageBildschirm();
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  // The desktop's dialog is open: the capture waits, the right still counts as given.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE((*a)->Neuestes().verfuegbar);
  EXPECT_FALSE((*a)->Fehler());
  EXPECT_TRUE(d.Rechte().Bildschirm);
  // The customer cancels it (Escape on the dialog, which has the focus).
  ASSERT_TRUE(umgebung->Taste(KEY_ESC));
  auto e = erstes(**a, 10s);
  ASSERT_TRUE(e.fehler);
  EXPECT_EQ(*e.fehler, plattform::wayland::Abgebrochen);
  EXPECT_FALSE(d.Rechte().Bildschirm);
  EXPECT_TRUE(lies(token).empty());

  // Asking again: the right counts as given until the desktop answers, and a new capture asks anew.
  d.FrageBildschirm();
  EXPECT_TRUE(d.Rechte().Bildschirm);
  auto b = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(b);
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE((*b)->Fehler()) << "no new dialog";
  // The only monitor is chosen already; the dialog's default button shares it.
  ASSERT_TRUE(umgebung->Taste(KEY_ENTER));
  e = erstes(**b, 10s);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
  EXPECT_TRUE(nahe(bei(*e.bild, 100, 100), {0x20, 0xa0, 0x40}));
  EXPECT_FALSE(lies(token).empty());
}

TEST_F(Wayland, WachHaltenUeberDenSitzungsManager) {
  starte({"1280x800"});
  {
    plattform::schale::Dienste dienste;
    dienste.WachHalten(true);
    auto bis = std::chrono::steady_clock::now() + 10s;
    while (umgebung->Hemmungen() < 1 && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(umgebung->Hemmungen(), 1);
    dienste.WachHalten(true);  // already on: nothing more
    dienste.WachHalten(false);
    bis = std::chrono::steady_clock::now() + 10s;
    while (umgebung->Hemmungen() > 0 && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(umgebung->Hemmungen(), 0);
  }
  EXPECT_EQ(umgebung->Aufrufe(), 2);  // one Inhibit, one Uninhibit
}
