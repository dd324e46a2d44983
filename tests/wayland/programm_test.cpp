// The real program in its window on a headless GNOME desktop (Wayland), with the development service
// and the native technician: the customer's consent clicked in the page, the desktop's dialog answered
// by clicks as a customer would, the picture of Wayland windows on both monitors, input into a Wayland
// window, the cancelled dialog and the next try, the second session with the kept approval, keep-awake.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "techniker/aufbau.h"
#include "techniker/techniker.h"
#include "vl/dienst_prozess.h"
#include "wayland/umgebung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

struct Farbe {
  int r, g, b;
};
Farbe bei(const plattform::Bild& b, int x, int y) {
  const auto* p = b.Daten() + static_cast<std::size_t>(y) * b.Zeile + x * 4;
  return {p[2], p[1], p[0]};
}
// JPEG tiles: a little off
bool nahe(Farbe a, Farbe e) { return std::abs(a.r - e.r) < 20 && std::abs(a.g - e.g) < 20 && std::abs(a.b - e.b) < 20; }
std::string text(Farbe f) {
  return std::to_string(f.r) + "," + std::to_string(f.g) + "," + std::to_string(f.b);
}

constexpr Farbe rot{0xd0, 0x20, 0x10}, blau{0x10, 0x30, 0xc0};

// The program in its window, logging its views and the page's actions.
class Programm {
 public:
  Programm(WaylandUmgebung& u, const std::string& link) {
    auto env = u.Umgebung();
    env["TANDRIL_PROTOKOLL"] = "1";
    kind = std::make_unique<Kind>(std::vector<std::string>{Gebaut("app/tandril"), link}, env);
  }
  // A view (from log line `ab` on) that satisfies `pruefe`.
  std::optional<basis::Objekt> Ansicht(const std::function<bool(const basis::Objekt&)>& pruefe,
                                       std::chrono::milliseconds zeit = 20s, std::size_t ab = 0) {
    constexpr std::string_view marke = "Tandril: Ansicht: ";
    basis::Objekt gefunden;
    auto z = kind->WarteAufFehler(
        [&](const std::string& zeile) {
          auto i = zeile.find(marke);
          if (i == std::string::npos) return false;
          auto j = basis::Objekt::parse(zeile.substr(i + marke.size()), nullptr, false);
          if (j.is_discarded() || !pruefe(j)) return false;
          gefunden = j;
          return true;
        },
        zeit, ab);
    if (!z) return std::nullopt;
    return gefunden;
  }
  std::optional<basis::Objekt> Zustand(const std::string& z, std::chrono::milliseconds zeit = 20s, std::size_t ab = 0) {
    return Ansicht([&](const basis::Objekt& a) { return a.value("zustand", "") == z; }, zeit, ab);
  }
  std::size_t Zeilen() { return kind->Fehler().size(); }

  std::unique_ptr<Kind> kind;
};

class WaylandProgramm : public ::testing::Test {
 protected:
  void SetUp() override {
    umgebung = std::make_unique<WaylandUmgebung>(std::vector<std::string>{"1280x800", "1024x768"});
    ASSERT_EQ(umgebung->Fehler(), "");
    links = umgebung->Fenster("#d02010", 0);
    ASSERT_TRUE(links);
    rechts = umgebung->Fenster("#1030c0", 1);
    ASSERT_TRUE(rechts);
    dienst = std::make_unique<testhilfe::DienstProzess>();
  }
  void TearDown() override {
    if (HasFailure() && techniker) ZeigeProtokoll(*techniker);
    // the program's own log: its views and the page's actions
    if (HasFailure() && programm)
      for (const auto& z : programm->kind->Fehler()) std::fprintf(stderr, "programm: %s\n", z.substr(0, 200).c_str());
    // and what the test windows saw (a click meant for the page may have landed on one)
    if (HasFailure())
      for (Kind* f : {links, rechts})
        for (const auto& z : f ? f->Ausgabe() : std::vector<std::string>{}) std::fprintf(stderr, "fenster: %s\n", z.c_str());
    techniker.reset();
    programm.reset();
    dienst.reset();
    umgebung.reset();
  }

  // A new invitation, the program with its link, the technician.
  void starte() {
    auto einladung = dienst->NeueEinladung();
    techniker.reset();
    programm.reset();
    programm = std::make_unique<Programm>(*umgebung, einladung["links"]["programm"].get<std::string>());
    techniker = std::make_unique<techniker::Techniker>(
        techniker::Optionen{.dienst = dienst->Basis(), .schluessel = einladung["schluessel"]});
  }

  // The page's main button (filled in its cyan) in a picture of monitor 0: the middle of the tallest
  // band of rows with 60 such pixels or more (a chosen option's cyan frame gives bands of a row or two).
  std::optional<std::pair<int, int>> hauptKnopf() {
    auto f = umgebung->Fotografiere();
    if (!f) return std::nullopt;
    struct Band {
      int y0 = -1, y1 = -1, x0 = 0, x1 = 0;
    } bestes, jetzt;
    for (int y = 0; y <= f->hoehe; ++y) {
      int n = 0, a = f->breite, b = 0;
      for (int x = 0; y < f->hoehe && x < f->breite; ++x)
        if (auto c = f->Farbe(x, y); c[0] < 80 && c[1] > 160 && c[2] > 190) ++n, a = std::min(a, x), b = std::max(b, x);
      if (n >= 60) {
        if (jetzt.y0 < 0) jetzt = {y, y, a, b};
        jetzt.y1 = y, jetzt.x0 = std::min(jetzt.x0, a), jetzt.x1 = std::max(jetzt.x1, b);
        continue;
      }
      if (jetzt.y0 >= 0 && jetzt.y1 - jetzt.y0 > bestes.y1 - bestes.y0) bestes = jetzt;
      jetzt = {};
    }
    if (bestes.y1 - bestes.y0 < 20) {
      f->Speichere(Gebaut("artefakte/wayland_programm_knopf.png"));
      return std::nullopt;
    }
    return std::pair{(bestes.x0 + bestes.x1) / 2, (bestes.y0 + bestes.y1) / 2};
  }

  // Consent in the page ("Sehen und bedienen" is chosen at first; `nurSehen` picks the other option,
  // which stands 245 pixels above the main button), the technician's offer, the session "aktiv".
  void verbinde(bool nurSehen) {
    ASSERT_TRUE(programm->Zustand("einladung"));
    std::optional<std::pair<int, int>> knopf;
    for (int i = 0; i < 50 && !(knopf = hauptKnopf()); ++i) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(knopf) << "the page shows no main button";
    // The page takes clicks a moment after it is drawn: clicked again until the consent arrives.
    for (int i = 0; i < 5; ++i) {
      if (nurSehen) {
        ASSERT_TRUE(umgebung->Klicke(knopf->first - 100, knopf->second - 245));
      }
      ASSERT_TRUE(umgebung->Klicke(knopf->first, knopf->second));
      if (programm->Zustand("warte", 2s)) break;
    }
    auto warte = programm->Zustand("warte", 1s);
    if (!warte) umgebung->Fotografiere()->Speichere(Gebaut("artefakte/wayland_programm_zustimmung.png"));
    ASSERT_TRUE(warte);
    EXPECT_EQ((*warte)["steuern"], !nurSehen);
    ASSERT_TRUE(techniker->Biete());
    ASSERT_TRUE(programm->Zustand("aktiv", 30s));
    ASSERT_TRUE(techniker->WarteZustand(rtc::VerbindungsZustand::Connected, 20s));
    ASSERT_TRUE(techniker->WarteSteuer("hallo", 20s));
  }

  // Clicks the button of the page's warning banner (cyan link text among the banner's yellow lines);
  // whether the page reported its action.
  bool klickeBanner() {
    for (int versuch = 0; versuch < 5; ++versuch) {
      std::this_thread::sleep_for(500ms);
      auto f = umgebung->Fotografiere();
      if (!f) return false;
      int y0 = -1, y1 = -1;
      for (int y = 0; y < f->hoehe; ++y) {
        int n = 0;
        for (int x = 0; x < f->breite; ++x)
          if (auto c = f->Farbe(x, y); c[0] > 230 && c[1] > 190 && c[2] < 110) ++n;
        if (n >= 5) y1 = y, y0 = y0 < 0 ? y : y0;
      }
      long sx = 0, sy = 0, n = 0;
      for (int y = std::max(0, y0 - 5); y0 >= 0 && y < std::min(f->hoehe, y1 + 25); ++y)
        for (int x = 0; x < f->breite; ++x)
          if (auto c = f->Farbe(x, y); c[0] < 90 && c[1] > 180 && c[2] > 200) sx += x, sy += y, ++n;
      if (n < 20) {
        f->Speichere(Gebaut("artefakte/wayland_programm_banner.png"));
        continue;
      }
      auto ab = programm->Zeilen();
      umgebung->Klicke(static_cast<double>(sx) / n, static_cast<double>(sy) / n);
      if (programm->kind->WarteAufFehler(
              [](const std::string& z) { return z.find(R"(Oberfläche: {"a":"recht-fragen")") != std::string::npos; }, 3s, ab))
        return true;
    }
    return false;
  }

  // The picture once the technician has completed more than `ab` frames and the last is `breite` wide.
  std::optional<plattform::Bild> bild(int breite, std::uint64_t ab = 0, std::chrono::milliseconds zeit = 20s) {
    if (!techniker->WarteBild([&](const techniker::BildStand& s) { return s.frames > ab && s.breite == breite; }, zeit))
      return std::nullopt;
    auto b = techniker->Bildinhalt();
    if (!b) return std::nullopt;
    return *b;
  }

  std::unique_ptr<WaylandUmgebung> umgebung;
  Kind* links = nullptr;
  Kind* rechts = nullptr;
  std::unique_ptr<testhilfe::DienstProzess> dienst;
  std::unique_ptr<Programm> programm;
  std::unique_ptr<techniker::Techniker> techniker;
};

}  // namespace

// "Sehen und bedienen": the desktop's dialog with control switched on; the technician sees the windows
// of both monitors, clicks and types into one; keep-awake is held while the session runs.
TEST_F(WaylandProgramm, BildUndEingabeAufBeidenBildschirmen) {
  starte();
  ASSERT_NO_FATAL_FAILURE(verbinde(false));
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_dialog.png")));
  auto b = bild(1280);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Hoehe, 800);
  // the red window around the program's own
  for (auto [x, y] : {std::pair{10, 10}, {1000, 100}, {1270, 790}, {20, 790}})
    EXPECT_TRUE(nahe(bei(*b, x, y), rot)) << x << "," << y << ": " << text(bei(*b, x, y));
  EXPECT_EQ(umgebung->Hemmungen(), 1);

  auto ab = techniker->Bild().frames;
  ASSERT_TRUE(techniker->Steuer({{"t", "bildschirm"}, {"id", "1280,0"}}));
  b = bild(1024, ab);
  ASSERT_TRUE(b) << "no picture of the second monitor";
  EXPECT_EQ(b->Hoehe, 768);
  for (auto [x, y] : {std::pair{10, 10}, {512, 384}, {1010, 760}})
    EXPECT_TRUE(nahe(bei(*b, x, y), blau)) << x << "," << y << ": " << text(bei(*b, x, y));

  // a click on the blue window (it takes the keyboard), text with characters off the US layout, and
  // Shift+A pressed as keys
  ab = rechts->Ausgabe().size();
  ASSERT_TRUE(techniker->Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", true}, {"x", 0.25}, {"y", 0.5}}));
  ASSERT_TRUE(techniker->Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", false}, {"x", 0.25}, {"y", 0.5}}));
  EXPECT_TRUE(rechts->WarteAufAusgabe([](const std::string& z) { return z == R"({"klick":[256,384,1]})"; }, 10s, ab));
  ASSERT_TRUE(techniker->Eingabe({{"t", "text"}, {"text", "Grüße, 5 € für Ω 😀"}}));
  for (auto [code, unten] : std::initializer_list<std::pair<const char*, bool>>{
           {"ShiftLeft", true}, {"KeyA", true}, {"KeyA", false}, {"ShiftLeft", false}})
    ASSERT_TRUE(techniker->Eingabe({{"t", "taste"}, {"code", code}, {"unten", unten}}));
  EXPECT_TRUE(rechts->WarteAufAusgabe([](const std::string& z) { return z == R"({"text":"Grüße, 5 € für Ω 😀A"})"; }, 10s,
                                      ab))
      << (rechts->Ausgabe().empty() ? "" : rechts->Ausgabe().back());

  // The workshop ends the session: keep-awake is released.
  auto zeile = programm->Zeilen();
  ASSERT_TRUE(techniker->SetzeDienstZustand("BEENDET"));
  ASSERT_TRUE(programm->Zustand("beendet", 20s, zeile));
  for (int i = 0; i < 100 && umgebung->Hemmungen() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(umgebung->Hemmungen(), 0);
}

// The customer cancels the desktop's dialog: the technician gets a "hinweis", the customer reads why in
// German with a button to share again; the next dialog, answered, brings the picture.
TEST_F(WaylandProgramm, AbgebrochenerDialogUndNeuerVersuch) {
  starte();
  ASSERT_NO_FATAL_FAILURE(verbinde(false));
  auto zeile = programm->Zeilen();
  ASSERT_TRUE(umgebung->BeantworteDialog(false, false, 20000, Gebaut("artefakte/wayland_programm_abbruch.png")));
  auto h = techniker->WarteSteuer("hinweis", 20s);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["text"], "Der Kunde hat die Freigabe des Bildschirms im Dialog seines Desktops abgebrochen.");
  auto ansicht = programm->Ansicht(
      [](const basis::Objekt& a) { return a.contains("rechte") && a["rechte"].value("bildschirm", true) == false; }, 20s,
      zeile);
  ASSERT_TRUE(ansicht);
  bool erklaert = false;
  for (const auto& z : (*ansicht)["chat"])
    erklaert = erklaert || z.value("text", "").starts_with("Die Werkstatt sieht Ihren Bildschirm nicht");
  EXPECT_TRUE(erklaert) << ansicht->dump();

  // "Bildschirm freigeben" in the page's banner: a new dialog, shared this time
  zeile = programm->Zeilen();
  ASSERT_TRUE(klickeBanner());
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_neu.png")));
  auto b = bild(1280, 0, 30s);
  ASSERT_TRUE(b);
  EXPECT_TRUE(nahe(bei(*b, 1000, 100), rot)) << text(bei(*b, 1000, 100));
  EXPECT_TRUE(programm->Ansicht(
      [](const basis::Objekt& a) { return a.contains("rechte") && a["rechte"].value("bildschirm", false) == true; }, 20s,
      zeile));
}

// "Nur sehen" with the desktop's "Remember this selection": the next session of the customer starts
// its picture without a dialog (nobody answers one here).
TEST_F(WaylandProgramm, ZweiteSitzungOhneDialog) {
  starte();
  ASSERT_NO_FATAL_FAILURE(verbinde(true));
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/wayland_programm_erste.png")));
  ASSERT_TRUE(bild(1280));
  auto zeile = programm->Zeilen();
  ASSERT_TRUE(techniker->SetzeDienstZustand("BEENDET"));
  ASSERT_TRUE(programm->Zustand("beendet", 20s, zeile));
  programm->kind->SchliesseEingabe();
  programm.reset();

  starte();
  ASSERT_NO_FATAL_FAILURE(verbinde(true));
  auto b = bild(1280, 0, 20s);
  ASSERT_TRUE(b) << "no picture: the desktop asked again";
  EXPECT_TRUE(nahe(bei(*b, 1000, 100), rot)) << text(bei(*b, 1000, 100));
}
