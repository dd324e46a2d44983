// The real program in its window on a headless KDE Plasma (KWin 5.27's virtual backend with two
// outputs, xdg-desktop-portal-kde), with the development service and the native technician: KDE's
// screen dialog answered by clicks, its remote desktop granted without a dialog (programs outside
// Flatpak), clicks on both monitors, text with characters off the layout, the kept approval, and the
// notice both sides get when the desktop delivers no picture (KWin's virtual outputs never do).
#include <gtest/gtest.h>

#include "plattform/linux/wayland/portal.h"
#include "wayland/programm.h"

using namespace tandril;
using namespace tandril::test;
namespace ende = tandril::plattform::wayland::ende;

namespace {

class KdeProgramm : public ProgrammAufDemDesktop {
 protected:
  void SetUp() override { Starte({"1280x800", "1280x800"}, {.kde = true}); }

  // The notice that the desktop delivers no picture, on both sides (from log line `ab` on).
  void keinBild(std::size_t ab) {
    auto h = sitzung->techniker->WarteSteuer("hinweis", 40s);
    ASSERT_TRUE(h) << "the technician was not told";
    EXPECT_EQ((*h)["text"], ende::KeinBild.Techniker);
    EXPECT_TRUE(sitzung->programm->Ansicht([](const basis::Objekt& a) { return ImChat(a, ende::KeinBild.Kunde); }, 10s, ab))
        << "the customer was not told";
  }

  // A click by the technician at (x, y) of screen `schirm`, and what the window there reports.
  void klick(Kind& fenster, const std::string& schirm, double x, double y, const std::string& erwartet) {
    auto& t = *sitzung->techniker;
    ASSERT_TRUE(t.Steuer({{"t", "bildschirm"}, {"id", schirm}}));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(sitzung->TechnikerKlick(fenster, x, y), erwartet) << schirm;
  }

};

}  // namespace

// "Sehen und bedienen": KDE asks only which screens to share. Both sides learn that no picture comes;
// the technician's clicks land where meant on each monitor (KDE's portal places the pointer relative
// to another stream), and text with characters off the layout arrives.
TEST_F(KdeProgramm, KeinBildKlicksAufBeidenBildschirmenUndText) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(false);
  ASSERT_TRUE(verbunden) << verbunden.error();
  auto ab = sitzung->programm->Zeilen();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, true, 20000, Gebaut("artefakte/kde_dialog.png")));
  keinBild(ab);

  klick(*links, "0,0", 0.1, 0.5, R"({"klick":[128,400,1]})");
  klick(*rechts, "1280,0", 0.25, 0.5, R"({"klick":[320,400,1]})");
  klick(*links, "0,0", 0.75, 0.25, R"({"klick":[960,200,1]})");

  // the right window has the keyboard since its click
  klick(*rechts, "1280,0", 0.5, 0.5, R"({"klick":[640,400,1]})");
  ASSERT_TRUE(sitzung->techniker->Eingabe({{"t", "text"}, {"text", "Grüße, 5 € für Ω"}}));
  EXPECT_TRUE(rechts->WarteAufAusgabe([](const std::string& z) { return z == R"({"text":"Grüße, 5 € für Ω"})"; }, 15s))
      << (rechts->Ausgabe().empty() ? "" : rechts->Ausgabe().back());
}

// "Nur sehen" with the approval kept ("Allow restoring" is ticked in KDE's dialog): the next session
// starts its sharing without a dialog (nobody answers one here, and a waiting dialog would bring no
// notice at all).
TEST_F(KdeProgramm, GemerkteFreigabeGiltInDerNaechstenSitzung) {
  sitzung->Starte();
  auto verbunden = sitzung->Verbinde(true);
  ASSERT_TRUE(verbunden) << verbunden.error();
  auto ab = sitzung->programm->Zeilen();
  ASSERT_TRUE(umgebung->BeantworteDialog(true, false, 20000, Gebaut("artefakte/kde_erste.png")));
  keinBild(ab);
  ASSERT_TRUE(sitzung->BeendeBeimDienst());

  sitzung->Starte();
  verbunden = sitzung->Verbinde(true);
  ASSERT_TRUE(verbunden) << verbunden.error();
  keinBild(0);
}
