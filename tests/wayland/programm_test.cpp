// The real program in its window on a headless GNOME desktop (Wayland), with the development service
// and the native technician: the customer's consent clicked in the page, the desktop's dialog answered
// by clicks as a customer would, the picture of Wayland windows on both monitors, input into a Wayland
// window, the cancelled dialog and the next try, the second session with the kept approval, keep-awake.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "wayland/programm.h"

using namespace tandril;
using namespace tandril::test;

namespace {

constexpr Farbe rot{0xd0, 0x20, 0x10}, blau{0x10, 0x30, 0xc0};

class WaylandProgramm : public ProgrammAufDemDesktop {
 protected:
  void SetUp() override { Starte({"1280x800", "1024x768"}); }
};

}  // namespace

// "Sehen und bedienen": the desktop's dialog with control switched on; the technician sees the windows
// of both monitors, clicks and types into one; keep-awake is held while the session runs.
TEST_F(WaylandProgramm, BildUndEingabeAufBeidenBildschirmen) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_dialog.png")));
  auto b = sitzung->Bild(1280);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Hoehe, 800);
  // the red window around the program's own
  for (auto [x, y] : {std::pair{10, 10}, {1000, 100}, {1270, 790}, {20, 790}})
    EXPECT_TRUE(Nahe(Bei(*b, x, y), rot, 20)) << x << "," << y << ": " << Text(Bei(*b, x, y));
  EXPECT_EQ(umgebung->Hemmungen(), 1);

  auto ab = sitzung->techniker->Bild().frames;
  ASSERT_TRUE(sitzung->techniker->Steuer({{"t", "bildschirm"}, {"id", "1280,0"}}));
  b = sitzung->Bild(1024, ab);
  ASSERT_TRUE(b) << "no picture of the second monitor";
  EXPECT_EQ(b->Hoehe, 768);
  for (auto [x, y] : {std::pair{10, 10}, {512, 384}, {1010, 760}})
    EXPECT_TRUE(Nahe(Bei(*b, x, y), blau, 20)) << x << "," << y << ": " << Text(Bei(*b, x, y));

  // a click on the blue window (it takes the keyboard), text with characters off the US layout, and
  // Shift+A pressed as keys
  ab = rechts->Ausgabe().size();
  ASSERT_TRUE(sitzung->techniker->Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", true}, {"x", 0.25}, {"y", 0.5}}));
  ASSERT_TRUE(sitzung->techniker->Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", false}, {"x", 0.25}, {"y", 0.5}}));
  EXPECT_TRUE(rechts->WarteAufAusgabe([](const std::string& z) { return z == R"({"klick":[256,384,1]})"; }, 10s, ab));
  ASSERT_TRUE(sitzung->techniker->Eingabe({{"t", "text"}, {"text", "Grüße, 5 € für Ω 😀"}}));
  for (auto [code, unten] : std::initializer_list<std::pair<const char*, bool>>{
           {"ShiftLeft", true}, {"KeyA", true}, {"KeyA", false}, {"ShiftLeft", false}})
    ASSERT_TRUE(sitzung->techniker->Eingabe({{"t", "taste"}, {"code", code}, {"unten", unten}}));
  EXPECT_TRUE(rechts->WarteAufAusgabe([](const std::string& z) { return z == R"({"text":"Grüße, 5 € für Ω 😀A"})"; }, 10s,
                                      ab))
      << (rechts->Ausgabe().empty() ? "" : rechts->Ausgabe().back());

  // The workshop ends the session: keep-awake is released.
  auto zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(sitzung->techniker->SetzeDienstZustand("BEENDET"));
  ASSERT_TRUE(sitzung->programm->Zustand("beendet", 20s, zeile));
  for (int i = 0; i < 100 && umgebung->Hemmungen() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(umgebung->Hemmungen(), 0);
}

// The customer cancels the desktop's dialog: the technician gets a "hinweis", the customer reads why in
// German with a button to share again; the next dialog, answered, brings the picture.
TEST_F(WaylandProgramm, AbgebrochenerDialogUndNeuerVersuch) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  auto zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(umgebung->BeantworteDialog(false, false, 20000, Gebaut("artefakte/wayland_programm_abbruch.png")));
  auto h = sitzung->techniker->WarteSteuer("hinweis", 20s);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["text"], "Der Kunde hat die Freigabe des Bildschirms im Dialog seines Desktops abgebrochen.");
  auto ansicht = sitzung->programm->Ansicht(
      [](const basis::Objekt& a) { return a.contains("rechte") && a["rechte"].value("bildschirm", true) == false; }, 20s,
      zeile);
  ASSERT_TRUE(ansicht);
  bool erklaert = false;
  for (const auto& z : (*ansicht)["chat"])
    erklaert = erklaert || z.value("text", "").starts_with("Die Werkstatt sieht Ihren Bildschirm nicht");
  EXPECT_TRUE(erklaert) << ansicht->dump();

  // "Bildschirm freigeben" in the page's banner: a new dialog, shared this time
  zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(sitzung->KlickeBanner());
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_neu.png")));
  auto b = sitzung->Bild(1280, 0, 30s);
  ASSERT_TRUE(b);
  EXPECT_TRUE(Nahe(Bei(*b, 1000, 100), rot, 20)) << Text(Bei(*b, 1000, 100));
  EXPECT_TRUE(sitzung->programm->Ansicht(
      [](const basis::Objekt& a) { return a.contains("rechte") && a["rechte"].value("bildschirm", false) == true; }, 20s,
      zeile));
}

// "Nur sehen" with the desktop's "Remember this selection": the next session of the customer starts
// its picture without a dialog (nobody answers one here).
TEST_F(WaylandProgramm, ZweiteSitzungOhneDialog) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(true);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/wayland_programm_erste.png")));
  ASSERT_TRUE(sitzung->Bild(1280));
  ASSERT_TRUE(sitzung->BeendeBeimDienst());

  sitzung->Starte();
  verbunden = sitzung->Verbinde(true);
  ASSERT_TRUE(verbunden) << verbunden.error();
  auto b = sitzung->Bild(1280, 0, 20s);
  ASSERT_TRUE(b) << "no picture: the desktop asked again";
  EXPECT_TRUE(Nahe(Bei(*b, 1000, 100), rot, 20)) << Text(Bei(*b, 1000, 100));
}

// A Wayland desktop takes the clipboard only from the focused window. The technician's text that comes
// while another window has the focus waits, and the customer reads so; a click into the program's
// window puts it there, and another window pastes it.
TEST_F(WaylandProgramm, ZwischenablageWartetAufDasFenster) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_ablage.png")));
  ASSERT_TRUE(sitzung->Bild(1280));
  auto& t = *sitzung->techniker;
  auto klickeBlau = [&] { return sitzung->TechnikerKlick(*rechts, 0.25, 0.5).has_value(); };
  // the blue window on the other monitor takes the focus
  ASSERT_TRUE(t.Steuer({{"t", "bildschirm"}, {"id", "1280,0"}}));
  ASSERT_TRUE(sitzung->Bild(1024, t.Bild().frames));
  ASSERT_TRUE(klickeBlau());

  const std::string text = "Seriennummer 4711-ÄÖÜ";
  auto zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(t.Steuer({{"t", "zwischenablage"}, {"text", text}}));
  auto letzte = [](const std::string& erwartet) {
    return [erwartet](const basis::Objekt& a) {
      return a.contains("chat") && !a["chat"].empty() && a["chat"].back().value("text", "") == erwartet;
    };
  };
  EXPECT_TRUE(sitzung->programm->Ansicht(letzte("Die Werkstatt hat Ihnen Text für die Zwischenablage geschickt. Er "
                                                "liegt dort, sobald Sie in das Fenster der Tandril klicken."),
                                         10s, zeile));

  EXPECT_NE(umgebung->Zwischenablage(), text) << "on the clipboard while another window has the focus";

  // The customer clicks into the program's window (its top edge, above the page's buttons): the text is
  // on the desktop's clipboard.
  ASSERT_TRUE(sitzung->KlickeInsFenster(rot)) << "the program's window is not on monitor 0";
  std::optional<std::string> ablage;
  for (int i = 0; i < 100 && (ablage = umgebung->Zwischenablage()) != text; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(ablage, text) << "the click into the program's window did not put the text on the clipboard";

  // pasted into the blue window
  ASSERT_TRUE(klickeBlau());
  auto ab = rechts->Ausgabe().size();
  for (auto [code, unten] : std::initializer_list<std::pair<const char*, bool>>{
           {"ControlLeft", true}, {"KeyV", true}, {"KeyV", false}, {"ControlLeft", false}})
    ASSERT_TRUE(t.Eingabe({{"t", "taste"}, {"code", code}, {"unten", unten}}));
  EXPECT_TRUE(rechts->WarteAufAusgabe(
      [&](const std::string& z) { return z.find(text) != std::string::npos; }, 10s, ab))
      << (rechts->Ausgabe().empty() ? "" : rechts->Ausgabe().back());
}

// "Nur sehen", then the customer switches control on: the desktop is asked in its dialog (it was not:
// the page said control was allowed, and nothing arrived), and once allowed there, clicks arrive.
TEST_F(WaylandProgramm, NurSehenDannSteuerungFragtDenDesktop) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(true);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/wayland_programm_nur_sehen.png")));
  ASSERT_TRUE(sitzung->Bild(1280));
  auto zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(sitzung->KlickeSchalter());
  auto a = sitzung->programm->Ansicht([](const basis::Objekt& a) { return ImChat(a, "Ihr Desktop fragt jetzt"); }, 10s,
                                      zeile);
  ASSERT_TRUE(a) << "the customer was not told that the desktop asks";
  EXPECT_TRUE(a->value("steuern", false));
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_nur_sehen_frage.png")))
      << "the desktop was not asked";
  auto& t = *sitzung->techniker;
  ASSERT_TRUE(t.Steuer({{"t", "bildschirm"}, {"id", "1280,0"}}));
  ASSERT_TRUE(sitzung->Bild(1024, t.Bild().frames, 30s));
  EXPECT_EQ(sitzung->TechnikerKlick(*rechts, 0.25, 0.5), R"({"klick":[256,384,1]})");
}

// Control left off in the desktop's dialog; the customer switches it off and on again: the desktop asks
// anew in Wayland's words (not the system settings' rights text), and left off again, the customer
// reads how to ask once more.
TEST_F(WaylandProgramm, SteuerungWiederEinNachAusgelassenemDialog) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/wayland_programm_aus.png")));
  ASSERT_TRUE(sitzung->Bild(1280));
  auto erneut = [](const basis::Objekt& a) { return ImChat(a, "Mit „Erneut fragen“ fragt Ihr Desktop noch einmal."); };
  ASSERT_TRUE(sitzung->programm->Ansicht(erneut, 10s));
  ASSERT_TRUE(sitzung->KlickeSchalter());  // off
  ASSERT_TRUE(sitzung->programm->Ansicht([](const basis::Objekt& a) { return !a.value("steuern", true); }, 10s));
  auto zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(sitzung->KlickeSchalter());  // on again
  auto a = sitzung->programm->Ansicht([](const basis::Objekt& a) { return ImChat(a, "Ihr Desktop fragt jetzt"); }, 10s,
                                      zeile);
  ASSERT_TRUE(a) << "the desktop was not asked";
  EXPECT_FALSE(ImChat(*a, "Bedienungshilfen")) << a->dump();
  EXPECT_TRUE(a->value("steuern", false));
  zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/wayland_programm_aus_neu.png")));
  auto h = sitzung->programm->Ansicht(erneut, 20s, zeile);
  ASSERT_TRUE(h);
  EXPECT_FALSE(ImChat(*h, "Bedienungshilfen"));
}

// The customer withdraws control while a long text is typed: typing stops. With the keyboard on the
// page's switch, the rest of the text would toggle it (each space a click).
TEST_F(WaylandProgramm, EntzogeneSteuerungBeendetDasTippen) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_tippen.png")));
  ASSERT_TRUE(sitzung->Bild(1280));
  auto& t = *sitzung->techniker;
  ASSERT_TRUE(t.Steuer({{"t", "bildschirm"}, {"id", "1280,0"}}));
  ASSERT_TRUE(sitzung->Bild(1024, t.Bild().frames));
  ASSERT_TRUE(sitzung->TechnikerKlick(*rechts, 0.25, 0.5));
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ä ";
  ASSERT_TRUE(t.Eingabe({{"t", "text"}, {"text", text}}));
  ASSERT_TRUE(rechts->WarteAufAusgabe([](const std::string& z) { return z.starts_with(R"({"text":"ä ä ä ä)"); }, 20s));
  ASSERT_TRUE(sitzung->KlickeSchalter());  // withdrawn: the page's switch now has the keyboard
  auto zeile = sitzung->programm->Zeilen();
  std::this_thread::sleep_for(5s);
  int umgeschaltet = 0;
  auto zeilen = sitzung->programm->kind->Fehler();
  for (std::size_t i = zeile; i < zeilen.size(); ++i)
    umgeschaltet += zeilen[i].find(R"(Oberfläche: {"a":"steuerung")") != std::string::npos;
  EXPECT_EQ(umgeschaltet, 0) << "text typed after the withdrawal operated the page";
  EXPECT_FALSE(sitzung->programm->Ansicht([](const basis::Objekt& a) { return a.value("steuern", false); }, 1s, zeile));
}

// Text the technician types while the program's own window has the keyboard is not typed there (it
// would operate the page: spaces toggle the control switch); the technician is told.
TEST_F(WaylandProgramm, TextInDieEigeneSeiteBedientSieNicht) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/wayland_programm_seite.png")));
  ASSERT_TRUE(sitzung->Bild(1280));
  // the switch takes the keyboard: off and on again
  ASSERT_TRUE(sitzung->KlickeSchalter());
  ASSERT_TRUE(sitzung->programm->Ansicht([](const basis::Objekt& a) { return !a.value("steuern", true); }, 10s));
  auto zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(sitzung->KlickeSchalter());
  ASSERT_TRUE(sitzung->programm->Ansicht([](const basis::Objekt& a) { return a.value("steuern", false); }, 10s, zeile));
  zeile = sitzung->programm->Zeilen();
  ASSERT_TRUE(sitzung->techniker->Eingabe({{"t", "text"}, {"text", "     "}}));
  auto h = sitzung->techniker->WarteSteuer("hinweis", 10s);
  ASSERT_TRUE(h);
  EXPECT_NE((*h)["text"].get<std::string>().find("Fenster der Tandril"), std::string::npos) << h->dump();
  std::this_thread::sleep_for(2s);
  int umgeschaltet = 0;
  auto zeilen = sitzung->programm->kind->Fehler();
  for (std::size_t i = zeile; i < zeilen.size(); ++i)
    umgeschaltet += zeilen[i].find(R"(Oberfläche: {"a":"steuerung")") != std::string::npos;
  EXPECT_EQ(umgeschaltet, 0);
}
