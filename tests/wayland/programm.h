// The real program in its window on the Wayland test desktop, with the development service and the
// native technician: what the Wayland end-to-end tests and the benchmark share. The customer's clicks
// in the page go through the desktop's own remote-desktop interface (WaylandUmgebung::Klicke).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "basis/json.h"
#include "gemeinsam/kind.h"
#include "plattform/bild.h"
#include "techniker/techniker.h"
#include "vl/dienst_prozess.h"
#include "wayland/umgebung.h"

namespace tandril::test {

// The program in its window, logging its views and the page's actions.
class Programm {
 public:
  Programm(WaylandUmgebung& u, const std::string& link);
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

// One session at a time: a new invitation, the program with its link, the technician.
class WaylandSitzung {
 public:
  WaylandSitzung(WaylandUmgebung& u, testhilfe::DienstProzess& d) : umgebung_(u), dienst_(d) {}
  ~WaylandSitzung();

  void Starte(techniker::Optionen o = {});
  // Consent in the page ("Sehen und bedienen" is chosen at first; `nurSehen` picks the other option,
  // which stands 245 pixels above the main button), the technician's offer, the session "aktiv".
  std::expected<void, std::string> Verbinde(bool nurSehen);
  // The page's main button in a picture of monitor 0: its middle.
  std::optional<std::pair<int, int>> HauptKnopf();
  // The service ends the session (the workshop did); whether the program shows its end.
  bool BeendeBeimDienst();
  // The technician's left click at (x, y) of the shown screen: the first click `fenster` reports from then
  // on (none within 10 s).
  std::optional<std::string> TechnikerKlick(Kind& fenster, double x, double y);
  // Clicks the button of the page's warning banner; whether the page reported its action.
  bool KlickeBanner();
  // Clicks the page's control switch (its track, green when on, slate when off); whether the page
  // reported the action.
  bool KlickeSchalter();
  // Clicks into the program's window above its page's controls (the window takes the keyboard): what of
  // monitor 0 is not in the colour `hintergrund` of the window behind it.
  bool KlickeInsFenster(Farbe hintergrund);
  // The picture once the technician has completed more than `ab` frames and the last is `breite` wide.
  std::optional<plattform::Bild> Bild(int breite, std::uint64_t ab = 0, std::chrono::milliseconds zeit = 20s);
  // The program's log and the technician's record, for a failed test.
  void ZeigeProtokolle();

  std::unique_ptr<Programm> programm;
  std::unique_ptr<techniker::Techniker> techniker;

 private:
  // Clicks (x, y) of monitor 0 once; whether the page reported its action `aktion` within 20 s. Never
  // twice: on a busy machine the page may take seconds, and a second click would land on what the first
  // one brought up (the consent's "Beenden", the switch back).
  bool klickeFuer(double x, double y, const std::string& aktion);

  WaylandUmgebung& umgebung_;
  testhilfe::DienstProzess& dienst_;
};

// Whether the view's chat holds a line that contains `teil`.
inline bool ImChat(const basis::Objekt& a, const std::string& teil) {
  if (!a.contains("chat") || !a["chat"].is_array()) return false;
  for (const auto& z : a["chat"])
    if (z.value("text", "").find(teil) != std::string::npos) return true;
  return false;
}

// The program tests' fixture: the desktop with a window of one colour full screen on each of its two
// monitors (red on the first, blue on the second), the development service, one session at a time; when
// a test failed, the logs of the program and the technician and what the windows saw.
class ProgrammAufDemDesktop : public ::testing::Test {
 protected:
  void Starte(std::vector<std::string> monitore, WaylandOptionen o = {});
  void TearDown() override;

  std::unique_ptr<WaylandUmgebung> umgebung;
  Kind* links = nullptr;
  Kind* rechts = nullptr;
  std::unique_ptr<testhilfe::DienstProzess> dienst;
  std::unique_ptr<WaylandSitzung> sitzung;
};

}  // namespace tandril::test
