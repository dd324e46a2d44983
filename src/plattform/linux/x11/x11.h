// Screen capture and remote input on an X11 desktop: monitors from XRandR, capture through MIT-SHM
// scaled with libyuv, input through XTest. `LinuxSystem` forwards its screen and input operations here.
//
// Thread rules: every operation may be called from any thread, several at once. Input, the monitor
// list and the pointer share one X connection, guarded by its own lock; every capture has an X
// connection of its own, used only by its task. The bookkeeping of held keys and buttons and the wheel
// rests has a second lock, never held while X is called. Without a reachable X display everything
// answers as with no monitor: errors where there is an error result, nothing otherwise.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "basis/kontext.h"

#include "plattform/bild.h"
#include "plattform/gehalten.h"
#include "plattform/linux/skalierung.h"
#include "plattform/linux/tasten.h"
#include "plattform/system.h"

struct _XDisplay;

namespace tandril::plattform::x11 {

// A monitor's rectangle in root window pixels; R and B exclusive.
struct Rechteck {
  int L = 0, T = 0, R = 0, B = 0;
  bool operator==(const Rechteck&) const = default;
};

using plattform::Bildmasse;
using plattform::Masse;

// One monitor's pictures on an X connection of its own (with the shared-memory image, when the server
// can attach it). Used by one thread at a time.
class Abzug {
 public:
  virtual ~Abzug() = default;
  // A picture of the monitor now, in a fresh buffer, scaled to the size given at opening; none when the
  // copy failed.
  virtual std::optional<Bild> Nimm() = 0;
};
// Errors: "Der Bildschirm lässt sich nicht lesen." (no connection, rectangle outside the screen, unusual
// pixel format), "Kein Speicher für das Bildschirmbild.".
std::expected<std::unique_ptr<Abzug>, std::string> OeffneAbzug(const std::string& anzeige, Rechteck r, Masse m);

class Desktop {
 public:
  // `anzeige` names the X display; empty means $DISPLAY. Nothing is opened before the first use.
  explicit Desktop(std::string anzeige = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  std::expected<std::vector<Bildschirm>, std::string> Bildschirme();
  std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm, int maxBreite);

  void Bewege(const std::string& schirm, double x, double y);
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y);
  void Rad(double dx, double dy);
  void Taste(const std::string& code, bool unten);
  // Typed while `weiter` says so, checked before each character.
  std::expected<void, std::string> Text(const std::string& text, const std::function<bool()>& weiter);
  std::expected<void, std::string> Kombination(const std::string& name);
  void LasseAllesLos();
  Zeigerstand Zeiger(const std::string& schirm);

 private:
  using Anzeige = _XDisplay;
  // The input connection; opened at the first use (again on `Bildschirme` after a failure). Under xmu_.
  Anzeige* verbindung(bool neuVersuchen = false);
  // Enumerates the monitors and refreshes schirme_; only `Bildschirme` retries a failed connection.
  std::expected<std::vector<Bildschirm>, std::string> enumeriere(bool neuVersuchen);
  // A monitor's rectangle, enumerating once more for an unknown ID.
  std::optional<Rechteck> lage(const std::string& id);
  void knopfEreignis(int knopf, bool unten);
  // Borrowed key codes idle for a while (all with `alle`) lose their symbol again. Under xmu_.
  void stelleZurueck(bool alle);
  // Starts the task that gives borrowed key codes back once they rest. Under xmu_.
  void starteRueckstellung();

  std::string anzeige_;

  std::mutex xmu_;  // the input connection and everything sent over it
  Anzeige* d_ = nullptr;
  bool versucht_ = false;
  bool xtest_ = false;
  // Key codes without a symbol of their own that `Text` lent a character to.
  struct Geliehen {
    unsigned char code;
    std::chrono::steady_clock::time_point benutzt;
  };
  std::vector<Geliehen> geliehen_;
  std::thread rueckstellung_;
  bool rueckstellungLaeuft_ = false;
  basis::StoppSignal ende_;

  Gehalten gehalten_;
  plattform::Mausrad rad_;
  std::mutex mu_;  // the bookkeeping below
  std::map<std::string, Rechteck> schirme_;
};

// X connections of this platform: thread-safe Xlib, and X errors on these connections counted for the
// calling thread instead of ending the process. Connections of other parts of the program keep their
// own error handling.
_XDisplay* OeffneAnzeige(const std::string& anzeige);
void SchliesseAnzeige(_XDisplay* d);
// X errors seen on this thread's calls on platform connections so far (compare before and after XSync).
unsigned long XFehler();

}  // namespace tandril::plattform::x11
