// The Wayland platform in a headless GNOME desktop: capture of both monitors through the ScreenCast
// portal with a kept approval, a second start with the token the first one kept, the desktop's dialog
// cancelled or answered without control and the next try, input into a Wayland window, keep-awake
// through the session manager. The dialog is answered by clicks, as a customer would.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "plattform/linux/schale.h"
#include "plattform/linux/wayland/wayland.h"
#include "wayland/umgebung.h"

using namespace tandril;
using namespace tandril::test;
using plattform::wayland::Desktop;

namespace {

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
    auto* f = umgebung->Fenster(farbe, monitor);
    ASSERT_TRUE(f);
    fenster_.push_back(f);
  }
  void TearDown() override { umgebung.reset(); }

  std::unique_ptr<WaylandUmgebung> umgebung;
  std::vector<Kind*> fenster_;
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
    for (auto [x, y] : {std::pair{10, 10}, {640, 400}, {1270, 790}}) EXPECT_TRUE(Nahe(Bei(*e.bild, x, y), {0xd0, 0x20, 0x10}));

    // the second monitor, scaled to at most 512 pixels wide
    auto rechts = d.StarteAufnahme("1280,0", 512);
    ASSERT_TRUE(rechts);
    e = erstes(**rechts);
    ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
    EXPECT_EQ(e.bild->Breite, 512);
    EXPECT_EQ(e.bild->Hoehe, 384);
    EXPECT_TRUE(Nahe(Bei(*e.bild, 256, 192), {0x10, 0x30, 0xc0}));
    EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, true}));

    // the picture stays while the capture runs
    std::this_thread::sleep_for(300ms);
    auto s2 = (*links)->Neuestes();
    EXPECT_TRUE(s2.verfuegbar);
    EXPECT_TRUE(Nahe(Bei(s2.bild, 640, 400), {0xd0, 0x20, 0x10}));
  }
  // The token of the portal's answer is kept for the next session.
  EXPECT_FALSE(lies(token).empty());
}

// The token the portal gave at the end of a session brings the next one up without a dialog.
TEST_F(Wayland, ZweiteSitzungMitDemGemerktenTokenOhneDialog) {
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
  EXPECT_TRUE(Nahe(Bei(*e.bild, 500, 300), {0x10, 0x30, 0xc0}));
}

// The customer cancels the desktop's dialog: the capture ends with the reason and the right counts as
// refused; asked again, the next capture shows the dialog anew and runs once the customer shares.
TEST_F(Wayland, AbgebrochenerDialogWirdGemeldetUndDerNaechsteVersuchFragtNeu) {
  starte({"1280x800"});
  fenster("#20a040", 0);
  Desktop d(token);
  d.FrageBildschirm();
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(umgebung->BeantworteDialog(false, false, 15000, Gebaut("artefakte/wayland_abbruch.png")));
  auto e = erstes(**a, 10s);
  ASSERT_TRUE(e.fehler);
  EXPECT_EQ(*e.fehler, plattform::wayland::Abgebrochen);
  EXPECT_FALSE(d.Rechte().Bildschirm);
  EXPECT_TRUE(lies(token).empty());
  // A picture restarted meanwhile (another screen) does not bring the dialog back.
  auto wieder = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(wieder);
  e = erstes(**wieder, 5s);
  ASSERT_TRUE(e.fehler);
  EXPECT_EQ(*e.fehler, plattform::wayland::Abgebrochen);

  // Asking again: the right counts as given until the desktop answers, and a new capture asks anew.
  d.FrageBildschirm();
  EXPECT_TRUE(d.Rechte().Bildschirm);
  auto b = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(b);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000, Gebaut("artefakte/wayland_abbruch_neu.png")));
  e = erstes(**b, 10s);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
  EXPECT_TRUE(Nahe(Bei(*e.bild, 100, 100), {0x20, 0xa0, 0x40}));
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, true}));
  EXPECT_FALSE(lies(token).empty());
}

// Control asked for but left off in the dialog: the screen is shared, the right to control counts as
// missing and input does not reach the desktop; asked again, the next capture asks for both anew.
TEST_F(Wayland, SteuerungImDialogAusgelassenUndErneutGefragt) {
  starte({"1280x800"});
  fenster("#20a040", 0);
  Desktop d(token);
  d.FrageSteuern();
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000, Gebaut("artefakte/wayland_ohne_steuerung.png")));
  ASSERT_TRUE(erstes(**a, 10s).bild);
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, false}));
  auto& f = *fenster_[0];
  auto ab = f.Ausgabe().size();
  d.Maus("0,0", 0, true, 0.5, 0.5);
  d.Maus("0,0", 0, false, 0.5, 0.5);

  d.FrageSteuern();
  a->reset();
  auto b = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(b);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 15000, Gebaut("artefakte/wayland_ohne_steuerung_neu.png")));
  ASSERT_TRUE(erstes(**b, 10s).bild);
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, true}));
  // Only the dialog's clicks came through before: none at the refused position.
  for (std::size_t i = ab; i < f.Ausgabe().size(); ++i) EXPECT_NE(f.Ausgabe()[i], R"({"klick":[640,400,1]})");
  ab = f.Ausgabe().size();
  d.Maus("0,0", 0, true, 0.5, 0.5);
  d.Maus("0,0", 0, false, 0.5, 0.5);
  EXPECT_TRUE(f.WarteAufAusgabe([](const std::string& z) { return z == R"({"klick":[640,400,1]})"; }, 5s, ab));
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

// The customer allows control in the desktop's dialog: a click, text with characters the US layout has
// no key for, and keys pressed together reach a Wayland window exactly.
TEST_F(Wayland, EingabeErreichtEinWaylandFenster) {
  starte({"1280x800"});
  fenster("#20a040", 0);
  Desktop d(token);
  d.FrageSteuern();
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 15000, Gebaut("artefakte/wayland_eingabe.png")));
  auto e = erstes(**a, 10s);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, true}));
  auto& f = *fenster_[0];
  auto ab = f.Ausgabe().size();  // the dialog's clicks went to the window too

  d.Maus("0,0", 0, true, 0.25, 0.75);
  d.Maus("0,0", 0, false, 0.25, 0.75);
  EXPECT_TRUE(f.WarteAufAusgabe([](const std::string& z) { return z == R"({"klick":[320,600,1]})"; }, 5s, ab));

  // what the window shows last, for the messages
  auto zuletzt = [&] {
    auto z = f.Ausgabe();
    return z.empty() ? std::string() : z.back();
  };
  const std::string text = "Grüße, 5 € für Ωmega & 😀!\n";
  d.Text(text);
  EXPECT_TRUE(f.WarteAufAusgabe([&](const std::string& z) { return z == R"({"text":"Grüße, 5 € für Ωmega & 😀!\u000a"})"; }, 10s)) << zuletzt();
  // Physical keys together: Shift+A types a capital, Ctrl+A selects everything, Backspace removes it.
  for (auto [code, unten] : std::initializer_list<std::pair<const char*, bool>>{
           {"ShiftLeft", true}, {"KeyA", true}, {"KeyA", false}, {"ShiftLeft", false}})
    d.Taste(code, unten);
  EXPECT_TRUE(f.WarteAufAusgabe([&](const std::string& z) { return z == R"({"text":"Grüße, 5 € für Ωmega & 😀!\u000aA"})"; }, 5s)) << zuletzt();
  for (auto [code, unten] : std::initializer_list<std::pair<const char*, bool>>{
           {"ControlLeft", true}, {"KeyA", true}, {"KeyA", false}, {"ControlLeft", false}, {"Backspace", true},
           {"Backspace", false}})
    d.Taste(code, unten);
  EXPECT_TRUE(f.WarteAufAusgabe([&](const std::string& z) { return z == R"({"text":""})"; }, 5s)) << zuletzt();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(zuletzt(), R"({"text":""})") << "a key went on repeating";

  // the right button, elsewhere
  ab = f.Ausgabe().size();
  d.Maus("0,0", 2, true, 0.5, 0.5);
  d.Maus("0,0", 2, false, 0.5, 0.5);
  EXPECT_TRUE(f.WarteAufAusgabe([](const std::string& z) { return z == R"({"klick":[640,400,3]})"; }, 5s, ab));
}
