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

// The stream that shows monitor `schirm` (an ID of `Bildschirme`); the first stream when the customer
// shared another one: the portal's choice wins.
std::optional<Strom> WaehleStrom(const std::vector<Strom>& stroeme, const std::string& schirm);

// Texts of a capture that the desktop ended.
inline constexpr const char* Abgebrochen =
    "Der Kunde hat die Freigabe des Bildschirms im Dialog seines Desktops abgebrochen.";
inline constexpr const char* Beendet = "Der Kunde hat die Freigabe des Bildschirms an seinem Desktop beendet.";
inline constexpr const char* KeinPortal =
    "Der Desktop des Kunden bietet keine Bildschirmfreigabe an (xdg-desktop-portal fehlt oder antwortet nicht).";

class Desktop {
 public:
  // `tokenDatei` keeps the portal's restore token between sessions.
  explicit Desktop(std::string tokenDatei);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  std::expected<std::vector<Bildschirm>, std::string> Bildschirme();
  // Returns at once; the capture waits for the desktop's answer and reports an end through `Fehler`.
  std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm, int maxBreite);

  void Bewege(const std::string& schirm, double x, double y);
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y);
  void Rad(double dx, double dy);
  void Taste(const std::string& code, bool unten);
  void Text(const std::string& text);
  std::expected<void, std::string> Kombination(const std::string& name);
  void LasseAllesLos();
  Zeigerstand Zeiger(const std::string& schirm);

  // Screen: the customer has not refused or ended the sharing. Control: not left off in the dialog
  // while it was asked for.
  plattform::Rechte Rechte();
  // The screen is wanted (again): a refused or ended sharing is asked anew at the next capture.
  void FrageBildschirm();
  // Screen and control are wanted: the next capture asks for both when the current sharing lacks control.
  void FrageSteuern();

  // The portal session for a capture (current, or a new one as wished), counted as used until `GibAb`.
  std::shared_ptr<Freigabe> Nutze();
  void GibAb(const std::shared_ptr<Freigabe>& f);

 private:
  std::shared_ptr<Freigabe> laufende();  // the current session while it runs, else null
  std::optional<Strom> strom(const std::shared_ptr<Freigabe>& f, const std::string& schirm);
  void knopf(int knopf, bool unten);
  void taste(int evdev, bool unten);

  const std::string tokenDatei_;
  std::unique_ptr<Bus> bus_;  // null without a session bus
  Gehalten gehalten_;
  basis::StoppSignal ende_;
  basis::Aufgaben aufgaben_;  // the delayed closing of an unused sharing

  std::mutex mu_;
  std::shared_ptr<Freigabe> freigabe_;  // mu_: the current portal session
  int nutzer_ = 0;                      // mu_: captures using it
  bool mitSteuerung_ = false;           // mu_: the customer wants control
  std::map<std::string, std::weak_ptr<Zeigerlage>> zeiger_;  // mu_: by screen, from the running captures
  double radRest_ = 0, radRestX_ = 0;   // mu_
};

}  // namespace tandril::plattform::wayland
