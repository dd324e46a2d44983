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
    if (auto f = a.Fehler()) return {std::nullopt, f->Techniker};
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
    // the screen only: control is to be asked for
    EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, false, plattform::Steuerweg::Dialog}));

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
  EXPECT_EQ(*e.fehler, plattform::wayland::ende::Abgebrochen.Techniker);
  EXPECT_FALSE(d.Rechte().Bildschirm);
  EXPECT_TRUE(lies(token).empty());
  // A picture restarted meanwhile (another screen) does not bring the dialog back.
  auto wieder = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(wieder);
  e = erstes(**wieder, 5s);
  ASSERT_TRUE(e.fehler);
  EXPECT_EQ(*e.fehler, plattform::wayland::ende::Abgebrochen.Techniker);

  // Asking again: the right counts as given until the desktop answers, and a new capture asks anew.
  d.FrageBildschirm();
  EXPECT_TRUE(d.Rechte().Bildschirm);
  auto b = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(b);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000, Gebaut("artefakte/wayland_abbruch_neu.png")));
  e = erstes(**b, 10s);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
  EXPECT_TRUE(Nahe(Bei(*e.bild, 100, 100), {0x20, 0xa0, 0x40}));
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, false, plattform::Steuerweg::Dialog}));
  EXPECT_FALSE(lies(token).empty());
}

// A sharing without control: control left off in the dialog, or only the screen asked for ("Nur
// sehen"). The screen is shared, the right to control counts as missing (not as granted) and input does
// not reach the desktop; asked again, the next capture asks for both anew and input arrives.
TEST_F(Wayland, OhneSteuerungGeteiltUndErneutGefragt) {
  struct Fall {
    const char* name;
    bool steuernGefragt;
  };
  for (const Fall& fall : {Fall{"control left off in the dialog", true}, Fall{"only the screen asked for", false}}) {
    SCOPED_TRACE(fall.name);
    starte({"1280x800"});
    fenster("#20a040", 0);
    Desktop d(token);
    if (fall.steuernGefragt) d.FrageSteuern();
    else d.FrageBildschirm();
    auto a = d.StarteAufnahme("0,0", 0);
    ASSERT_TRUE(a);
    ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000, Gebaut("artefakte/wayland_ohne_steuerung.png")));
    ASSERT_TRUE(erstes(**a, 10s).bild);
    EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, false, plattform::Steuerweg::Dialog}));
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
    b->reset();
    umgebung.reset();
    fenster_.clear();
  }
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
  d.Text(text, [] { return true; });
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

// A portal with screen sharing but no remote desktop (as on wlroots desktops): "Sehen und bedienen"
// shares the screen, and control counts as not to be had there.
TEST_F(Wayland, PortalOhneFernsteuerungTeiltDenBildschirm) {
  umgebung = std::make_unique<WaylandUmgebung>(std::vector<std::string>{"1280x800"},
                                               WaylandUmgebung::Optionen{.ohneFernsteuerung = true});
  ASSERT_EQ(umgebung->Fehler(), "");
  fenster("#20a040", 0);
  Desktop d(token);
  d.FrageSteuern();
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000, Gebaut("artefakte/wayland_ohne_fern.png")));
  auto e = erstes(**a, 10s);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
  EXPECT_TRUE(Nahe(Bei(*e.bild, 100, 100), {0x20, 0xa0, 0x40}));
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, false, plattform::Steuerweg::Keiner}));
  // Asking for control again does not bring a new dialog: the sharing stays.
  d.FrageSteuern();
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{true, false, plattform::Steuerweg::Keiner}));
}

// An approval kept for the second monitor only: a capture of the first asks the desktop again (the
// customer chooses there) instead of sending the second; a monitor that does not exist is refused.
TEST_F(Wayland, GemerkteFreigabeEinesAnderenBildschirmsFragtNeu) {
  starte({"1280x800", "1024x768"});
  fenster("#d02010", 0);
  fenster("#1030c0", 1);
  ASSERT_TRUE(umgebung->MerkeFreigabe("0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a", {"0x01"}));
  std::ofstream(token) << "0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a\n";
  Desktop d(token);
  d.FrageBildschirm();
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000, Gebaut("artefakte/wayland_andere_wahl.png")))
      << "no dialog: the kept approval of the other monitor was taken";
  auto e = erstes(**a, 10s);
  ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
  EXPECT_EQ(e.bild->Breite, 1280);
  EXPECT_TRUE(Nahe(Bei(*e.bild, 640, 400), {0xd0, 0x20, 0x10}));
  auto fremd = d.StarteAufnahme("9999,0", 0);
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.error(), "Dieser Bildschirm ist nicht mehr da.");
}

namespace {

// What fails in the desktop, when, and what the capture says then.
struct Ausfall {
  const char* name;
  const char* dienst;      // the process ended by its pid
  bool waehrendDialog;     // ended while the dialog is open (else: while the picture runs)
  const plattform::Aufnahmeende* erwartet;
  bool neuerVersuch;       // started again, the customer's retry brings the picture
};

}  // namespace

// The desktop's services fail during a sharing: the capture ends within seconds with the reason
// (never as if the customer had ended it), the screen counts as not shared, and where the service
// comes back the customer's retry works.
TEST_F(Wayland, AusfallDesDesktopsWirdGemeldet) {
  namespace ende = plattform::wayland::ende;
  const Ausfall faelle[] = {
      {"portal backend during the picture", "xdg-desktop-portal-gnome", false, &ende::Abgerissen, true},
      {"portal during the dialog", "xdg-desktop-portal", true, &ende::PortalWeg, true},
      {"PipeWire during the picture", "pipewire", false, &ende::KeinPipeWire, false},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    starte({"1280x800"});
    fenster("#20a040", 0);
    Desktop d("");  // no approval kept: every sharing shows the dialog
    d.FrageBildschirm();
    auto a = d.StarteAufnahme("0,0", 0);
    ASSERT_TRUE(a);
    if (fall.waehrendDialog) {
      // the dialog is there
      for (int i = 0; i < 100 && !umgebung->Fotografiere(); ++i) std::this_thread::sleep_for(100ms);
      std::this_thread::sleep_for(1500ms);
    } else {
      ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 15000));
      ASSERT_TRUE(erstes(**a, 10s).bild);
    }
    ASSERT_TRUE(umgebung->Toete(fall.dienst));
    auto bis = std::chrono::steady_clock::now() + 15s;
    while (!(*a)->Fehler() && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(50ms);
    auto f = (*a)->Fehler();
    ASSERT_TRUE(f) << "no word within 15 s";
    EXPECT_EQ(f->Techniker, fall.erwartet->Techniker);
    EXPECT_EQ(f->Kunde, fall.erwartet->Kunde);
    EXPECT_FALSE(d.Rechte().Bildschirm);
    if (fall.neuerVersuch) {
      // The dialog of a portal that went away stays on the screen; the customer closes it.
      if (fall.waehrendDialog) {
        EXPECT_TRUE(umgebung->BeantworteDialog(false, false, 5000));
      }
      ASSERT_TRUE(umgebung->StarteNeu(fall.dienst));
      d.FrageBildschirm();
      a->reset();
      auto b = d.StarteAufnahme("0,0", 0);
      ASSERT_TRUE(b);
      ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/wayland_ausfall_neu.png")));
      auto e = erstes(**b, 10s);
      ASSERT_TRUE(e.bild) << e.fehler.value_or("no picture");
    }
    a->reset();
    umgebung.reset();
    fenster_.clear();
  }
}

// PipeWire is gone when a sharing with a kept approval starts: the desktop never answers, and the
// capture says so within seconds (instead of waiting for the dialog's ten minutes).
TEST_F(Wayland, OhnePipeWireAntwortetDerDesktopNieUndDasWirdGemeldet) {
  starte({"1280x800", "1024x768"});
  ASSERT_TRUE(umgebung->MerkeFreigabe("0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a", {"0x00", "0x01"}));
  std::ofstream(token) << "0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a\n";
  ASSERT_TRUE(umgebung->Toete("pipewire"));
  Desktop d(token);
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  auto e = erstes(**a, 20s);
  ASSERT_TRUE(e.fehler) << "no word within 20 s";
  EXPECT_EQ(*e.fehler, plattform::wayland::ende::KeinPipeWire.Techniker);
}

// No portal at all: the customer reads that the desktop offers no sharing (not that it was cancelled),
// and no retry is offered that cannot work.
TEST_F(Wayland, OhnePortalNenntDenRichtigenGrund) {
  starte({"1280x800"});
  ASSERT_TRUE(umgebung->Toete("xdg-desktop-portal"));
  Desktop d(token);
  auto a = d.StarteAufnahme("0,0", 0);
  ASSERT_TRUE(a);
  auto bis = std::chrono::steady_clock::now() + 30s;
  while (!(*a)->Fehler() && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(50ms);
  auto f = (*a)->Fehler();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Techniker, plattform::wayland::ende::KeinPortal.Techniker);
  EXPECT_EQ(f->Kunde.find("abgebrochen oder beendet"), std::string::npos) << f->Kunde;
  EXPECT_NE(f->Kunde.find("bietet keine Bildschirmfreigabe"), std::string::npos) << f->Kunde;
  EXPECT_TRUE(d.Rechte().Bildschirm);
}

// Screens or qualities changed a hundred times in a row: the program's threads stay few (the sharing's
// delayed closing is one task, not one per stop).
TEST_F(Wayland, SchnelleWechselHaltenDieFaedenKlein) {
  starte({"1280x800", "1024x768"});
  ASSERT_TRUE(umgebung->MerkeFreigabe("0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a", {"0x00", "0x01"}));
  std::ofstream(token) << "0e6b0f31-5a1f-4c9e-9a51-2f8c7d6e5b4a\n";
  auto faeden = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  Desktop d(token);
  {
    auto a = d.StarteAufnahme("0,0", 0);
    ASSERT_TRUE(a);
    ASSERT_TRUE(erstes(**a).bild);
  }
  const auto vorher = faeden();
  std::size_t hoechstens = vorher;
  for (int i = 0; i < 100; ++i) {
    auto a = d.StarteAufnahme(i % 2 ? "1280,0" : "0,0", i % 3 ? 0 : 640);
    ASSERT_TRUE(a);
    std::this_thread::sleep_for(20ms);
    hoechstens = std::max(hoechstens, faeden());
  }
  EXPECT_LT(hoechstens, vorher + 15) << "threads grew from " << vorher;
}
