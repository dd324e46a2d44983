// Screen capture and remote input on a Wayland desktop, through the desktop portals: the screen comes
// over PipeWire from a ScreenCast session, input goes through the RemoteDesktop session that also shares
// the screen (one dialog for both). The monitors are those the compositor reports to the window. The
// desktop's dialog is its permission prompt: it shows when the first capture starts; `Rechte` tells the
// session when the customer cancelled it, stopped the sharing or left remote control switched off.
//
// Thread rules: every operation may be called from any thread, several at once. The portal session is
// shared by the captures and the input; `mu_` guards which one is current and the wishes, never held
// while the bus is called or waited on.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "plattform/bild.h"
#include "plattform/gehalten.h"
#include "plattform/linux/tasten.h"
#include "plattform/linux/wayland/portal.h"
#include "plattform/system.h"

namespace tandril::plattform::wayland {

// Whether this process runs in a Wayland session ($WAYLAND_DISPLAY, or $XDG_SESSION_TYPE "wayland").
bool IstWaylandSitzung();

// Where the pointer is on a captured stream, as its capture last saw it (stream pixels).
struct Zeigerlage {
  std::mutex mu;
  double x = 0, y = 0;
  int breite = 0, hoehe = 0;  // the stream's picture
  bool da = false;
};

// The stream that shows monitor `schirm` (an ID of `Bildschirme`): none when the streams' positions are
// known and none lies there (the customer shared other monitors). Where no stream's position is known,
// the first.
std::optional<Strom> WaehleStrom(const std::vector<Strom>& stroeme, const std::string& schirm);

class Desktop {
 public:
  // `tokenDatei` keeps the portal's restore token between sessions.
  explicit Desktop(std::string tokenDatei);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  std::expected<std::vector<Bildschirm>, std::string> Bildschirme();
  // Returns at once (an error only for a monitor that is not there); the capture waits for the desktop's
  // answer and reports an end through `Fehler`. A monitor the current sharing leaves out is asked for
  // anew: the customer chooses again in the desktop's dialog.
  std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm, int maxBreite);

  void Bewege(const std::string& schirm, double x, double y);
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y);
  void Rad(double dx, double dy);
  void Taste(const std::string& code, bool unten);
  std::expected<void, std::string> Text(const std::string& text, const std::function<bool()>& weiter);
  std::expected<void, std::string> Kombination(const std::string& name);
  void LasseAllesLos();
  Zeigerstand Zeiger(const std::string& schirm);

  // Screen: the customer has not refused or ended the sharing and it has not failed (a desktop without a
  // portal has nothing to refuse: no new try helps there). Control: the running sharing includes it,
  // or nothing is shared yet; else the desktop asks when the picture starts anew, unless it offers no
  // remote input at all.
  plattform::Rechte Rechte();
  // The screen is wanted (again): a refused or ended sharing is asked anew at the next capture.
  void FrageBildschirm();
  // Screen and control are wanted: the next capture asks for both when the current sharing lacks control.
  void FrageSteuern();

  // The portal session for a capture (current, or a new one as wished), counted as used until `GibAb`.
  std::shared_ptr<Freigabe> Nutze();
  // `f` leaves out the monitor a capture wants: replaced (while it is the current one) by a sharing for
  // which the customer chooses anew; the current one, counted as used like `Nutze`.
  std::shared_ptr<Freigabe> FrageNeu(const std::shared_ptr<Freigabe>& f);
  void GibAb(const std::shared_ptr<Freigabe>& f);

 private:
  std::shared_ptr<Freigabe> laufende();  // the current session while it runs, else null
  void schliesser();  // closes the current sharing once it has been unused for a while
  std::optional<Strom> strom(const std::shared_ptr<Freigabe>& f, const std::string& schirm);
  void knopf(int knopf, bool unten);
  void taste(int evdev, bool unten);

  const std::string tokenDatei_;
  std::unique_ptr<Bus> bus_;  // null without a session bus
  Gehalten gehalten_;
  plattform::Mausrad rad_;
  basis::StoppSignal ende_;
  basis::Aufgaben aufgaben_;  // the delayed closing of an unused sharing: one task at a time

  std::mutex mu_;
  std::shared_ptr<Freigabe> freigabe_;  // mu_: the current portal session
  int nutzer_ = 0;                      // mu_: captures using it
  basis::Uhr::time_point abgegeben_;    // mu_: when the last capture let it go
  bool schliesserLaeuft_ = false;       // mu_
  bool mitSteuerung_ = false;           // mu_: the customer wants control
  std::map<std::string, std::weak_ptr<Zeigerlage>> zeiger_;  // mu_: by screen, from the running captures
};

}  // namespace tandril::plattform::wayland
