// Everything the session needs from the desktop goes through `System`: displays and their capture,
// remote input, clipboard, keep-awake, rights, the file picker, the hardware report and the identity of
// the computer. Implementations: the Linux desktop (linux/), Windows (windows/) and the test platform
// `pruef`, which wraps another System.
//
// Thread rules: every operation may be called from any thread, several at once. `Rechte` is called
// while the session holds its view lock: it must neither block nor call back into the session.
// Operations without an error result report no failure: a failing platform call has no effect.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "basis/json.h"
#include "basis/kontext.h"
#include "plattform/bild.h"

namespace tandril::plattform {

// How a missing right to control can be had.
enum class Steuerweg {
  Einstellungen,  // in the system's settings (`FrageSteuern` opens the system's request)
  Dialog,         // the desktop asks in a dialog of its own when the picture starts anew (Wayland)
  Keiner,         // this desktop offers no remote input
};

struct Rechte {
  bool Bildschirm = false;  // the screen may be captured
  bool Steuern = false;     // mouse and keyboard may be driven
  Steuerweg Weg = Steuerweg::Einstellungen;  // for a missing control right; not part of the page's view
  bool operator==(const Rechte&) const = default;
};

struct Bildschirm {
  std::string ID;    // the display argument of every screen operation
  std::string Name;  // label for people, "Bildschirm 1"
  int Breite = 0;    // physical pixels
  int Hoehe = 0;
  double Skalierung = 1;
  bool Haupt = false;  // primary display
  bool operator==(const Bildschirm&) const = default;
};

struct Zeigerstand {
  double x = 0, y = 0;  // fractions of the display
  bool drin = false;    // false when outside the display or unreadable
};

// What became of text for the clipboard.
enum class Ablage {
  Gelegt,          // it is on the clipboard
  BeiFokus,        // kept until the customer clicks into the window (a Wayland desktop lets only the
                   // focused window set the clipboard)
  Fehlgeschlagen,  // it could not be put there
};

struct Wahl {
  std::string pfad;
  bool gewaehlt = false;  // false when the customer cancelled
};

class System {
 public:
  virtual ~System() = default;

  // x and y are fractions of the display's width and height (0 left/top, 1 right/bottom).
  virtual void Bewege(const std::string& schirm, double x, double y) = 0;
  // The displays attached now; "Kein Bildschirm gefunden." when there is none.
  virtual std::expected<std::vector<Bildschirm>, std::string> Bildschirme() = 0;
  virtual std::string Downloads() = 0;
  virtual void FrageBildschirm() = 0;
  virtual void FrageSteuern() = 0;
  // The hardware report as a generic JSON object; may take up to a minute. Ends early with an error
  // (its helper process killed) when `abbruch` ends, so that the session's end never waits for it.
  virtual std::expected<basis::Objekt, std::string> Hardware(const basis::Kontext& abbruch) = 0;
  // A named key combination; the error's text is shown to the technician.
  virtual std::expected<void, std::string> Kombination(const std::string& name) = 0;
  virtual void LasseAllesLos() = 0;
  // knopf: 0 left, 1 middle, 2 right; other numbers do nothing at all.
  virtual void Maus(const std::string& schirm, int knopf, bool unten, double x, double y) = 0;
  virtual std::string Name() = 0;
  virtual void OeffneEinstellungen(const std::string& was) = 0;
  virtual void Rad(double dx, double dy) = 0;
  virtual std::string Rechnername() = 0;
  virtual plattform::Rechte Rechte() = 0;
  virtual Ablage SetzeZwischenablage(const std::string& text) = 0;
  // Scaled down to `maxBreite` when the display is wider (aspect kept); 0 means full size.
  virtual std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm,
                                                                                int maxBreite) = 0;
  // `code` is named like the browser's physical key codes ("AltLeft").
  virtual void Taste(const std::string& code, bool unten) = 0;
  // Types the text while `weiter` says so, asked before each character: typing stops at the next
  // character once control is withdrawn. An error (text the platform refused to type) is shown to the
  // technician.
  virtual std::expected<void, std::string> Text(const std::string& text, const std::function<bool()>& weiter) = 0;
  virtual std::string Version() = 0;
  // Calling it with the current state does nothing.
  virtual void WachHalten(bool an) = 0;
  virtual Wahl WaehleDatei() = 0;
  virtual void ZeigeDatei(const std::string& pfad) = 0;
  virtual Zeigerstand Zeiger(const std::string& schirm) = 0;
  virtual std::string Zwischenablage() = 0;
};

}  // namespace tandril::plattform

template <>
struct tandril::basis::Felder<tandril::plattform::Rechte> {
  using R = tandril::plattform::Rechte;
  static constexpr auto liste = std::tuple{feld("bildschirm", &R::Bildschirm), feld("steuern", &R::Steuern)};
};

template <>
struct tandril::basis::Felder<tandril::plattform::Bildschirm> {
  using B = tandril::plattform::Bildschirm;
  static constexpr auto liste =
      std::tuple{feld("id", &B::ID),         feld("name", &B::Name),       feld("breite", &B::Breite),
                 feld("hoehe", &B::Hoehe), feld("skalierung", &B::Skalierung), feld("haupt", &B::Haupt)};
};
