// The desktop portals on the session bus: a connection of the program's own, and the one screen-sharing
// session (ScreenCast, or RemoteDesktop with the screen added) through which a Wayland desktop lets the
// program see and drive the screen. The desktop asks the customer in a dialog of its own when such a
// session starts; a restore token kept in a file spares that dialog for the screen next time, where the
// portal allows it.
//
// Thread rules: every operation may be called from any thread. The bus has a thread of its own that
// delivers the signals it listens to; nothing else runs there.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "basis/kontext.h"
#include "plattform/bild.h"

namespace tandril::plattform::wayland {

// A GVariant reference (the floating ones sunk).
struct VariantLos {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantLos>;

class Bus {
 public:
  // A new connection to the session bus; none without a bus.
  static std::unique_ptr<Bus> Verbinde();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  GDBusConnection* Verbindung() const { return c_; }

  // A method of the portal object; the reply, or the error's text.
  std::expected<Variant, std::string> Rufe(const char* iface, const char* methode, GVariant* argumente,
                                           const char* antwortTyp, int ms = 5000);
  // A method whose answer matters only as a sign that it arrived: waited for, because the portal takes
  // each call on a thread of its own, so that calls sent without waiting may overtake each other (a
  // key's release before its press). False when it failed.
  bool Schicke(const char* iface, const char* methode, GVariant* argumente);
  // A property of a portal interface.
  Variant Eigenschaft(const char* iface, const char* name);

  // A portal method that answers through a Request object: `argumente` receives the handle token to put
  // into its options. Waits for the Response (until `k` ends or `frist` passes, then the request is
  // closed). The response code (0 granted, 1 cancelled by the user, 2 otherwise ended) and its results.
  // `gesund`, when given, is asked every two seconds while the answer is awaited: a text from it ends the
  // wait with that text as the error (what the desktop needs to answer has gone).
  struct Antwort {
    std::uint32_t code = 2;
    Variant ergebnis;
  };
  using Gesund = std::function<std::optional<std::string>()>;
  std::expected<Antwort, std::string> Frage(const char* iface, const char* methode,
                                            const std::function<GVariant*(const std::string& token)>& argumente,
                                            const basis::Kontext& k, basis::Dauer frist, const Gesund& gesund = {});

  // Calls `f` on the bus thread whenever the signal arrives (the subscription ends with the returned
  // handle).
  class Abo;
  [[nodiscard]] std::unique_ptr<Abo> Abonniere(const char* iface, const char* signal, const std::string& pfad,
                                               std::function<void(GVariant*)> f);

  // A token for requests and sessions, new with every call.
  std::string Token();

 private:
  Bus(GDBusConnection* c);
  void imThread(std::function<void()> f);  // runs `f` on the bus thread and waits for it

  GDBusConnection* c_;
  GMainContext* kontext_;
  GMainLoop* schleife_;
  std::thread thread_;
  std::string absender_;  // the unique name as request paths spell it
  std::mutex mu_;
  std::uint64_t zaehler_ = 0;  // mu_
};

class Bus::Abo {
 public:
  Abo(Bus& bus, guint id, std::shared_ptr<std::function<void(GVariant*)>> f) : bus_(bus), id_(id), f_(std::move(f)) {}
  ~Abo();

 private:
  Bus& bus_;
  guint id_;
  std::shared_ptr<std::function<void(GVariant*)>> f_;
};

// One shared stream of a monitor: its PipeWire node and where the monitor lies (logical pixels).
struct Strom {
  std::uint32_t knoten = 0;
  int x = 0, y = 0, breite = 0, hoehe = 0;
  bool lage = false;  // position and size were reported
  bool monitor = true;  // a monitor (not a window), as far as the portal says
};

// Why a sharing failed or ended, as the technician and the customer read it.
namespace ende {
extern const Aufnahmeende Abgebrochen;   // the customer cancelled the desktop's dialog
extern const Aufnahmeende Beendet;       // the customer (or the desktop) ended the sharing
extern const Aufnahmeende KeinPortal;    // no screen-sharing portal answers
extern const Aufnahmeende PortalWeg;     // the portal went away while it asked or shared
extern const Aufnahmeende KeinPipeWire;  // the desktop cannot answer: PipeWire does not run
extern const Aufnahmeende Abgerissen;    // the stream broke off while the desktop still shares
extern const Aufnahmeende KeinBild;      // the stream brings no picture
extern const Aufnahmeende NichtGeteilt;  // the chosen monitor is not among those the customer shared
}  // namespace ende

// The screen-sharing session. It asks at once (on a task of its own); the desktop may show its dialog.
class Freigabe {
 public:
  // Fehler: it failed in a way a new try may mend (the portal or PipeWire went away, no picture came);
  // KeinPortal: no screen-sharing portal answers at all.
  enum class Stand { Fragt, Laeuft, Abgebrochen, Fehler, Beendet, KeinPortal };

  // `mitSteuerung`: keyboard and pointer too (RemoteDesktop, where the desktop offers it), else the
  // screen only. `tokenDatei` keeps the restore token ("" keeps none); without `alteWahl` an approval
  // kept there is not restored (the customer chooses anew), though the new one is kept.
  Freigabe(Bus& bus, bool mitSteuerung, std::string tokenDatei, bool alteWahl = true);
  ~Freigabe();  // closes the session
  Freigabe(const Freigabe&) = delete;
  Freigabe& operator=(const Freigabe&) = delete;

  // Waits until the desktop has answered (or `k` ended); the state then.
  Stand Warte(const basis::Kontext& k);
  Stand Jetzt();
  bool MitSteuerung() const { return mitSteuerung_; }
  // Keyboard and pointer were granted.
  bool Steuerung();
  // The desktop offers no remote input (no RemoteDesktop portal): only the screen was asked for.
  bool OhneFernsteuerung();
  // Why it failed or ended; none while it asks or runs.
  std::optional<Aufnahmeende> Warum();
  // A running sharing whose picture has failed (`warum`): it counts as failed from now on.
  void Scheitert(const Aufnahmeende& warum);
  // A running sharing whose stream brings no picture: it stays (input goes on), the screen counts as not
  // shared until the customer asks anew.
  void OhneBild();
  bool HatKeinBild();
  std::vector<Strom> Stroeme();
  // A new PipeWire connection to this session's streams (the caller owns it); -1 unless it runs.
  int PipeWire();
  // Closes the session: an open dialog disappears, the desktop stops the sharing.
  void Schliesse();

  // Input on the session (only with `Steuerung`); positions in the stream's pixels.
  void Zeiger(std::uint32_t knoten, double x, double y);
  void Knopf(int evdev, bool unten);
  void Achse(int achse, int schritte);  // 0 vertical (positive: down), 1 horizontal (positive: right)
  void Taste(int evdev, bool unten);
  void Symbol(std::uint32_t keysym, bool unten);

 private:
  void frage();
  void setze(Stand s, const Aufnahmeende* warum = nullptr);
  int pipeWire(const std::string& sitzung);
  std::string eingabeSitzung();  // the session's path while input may be sent, else ""
  std::string tastaturSitzung();  // the same for a key, the keyboard woken first

  Bus& bus_;
  const bool mitSteuerung_;
  const std::string tokenDatei_;
  const bool alteWahl_;
  basis::StoppSignal stopp_;
  std::mutex mu_;
  std::condition_variable cv_;
  Stand stand_ = Stand::Fragt;   // mu_
  std::string sitzung_;          // mu_: the session's object path once created
  std::vector<Strom> stroeme_;   // mu_
  bool steuerung_ = false;       // mu_
  bool ohneFern_ = false;        // mu_
  bool ohneBild_ = false;        // mu_
  bool zeigerVersatz_ = false;   // mu_: the portal places the pointer relative to the stream started last
  std::optional<Aufnahmeende> warum_;  // mu_
  std::once_flag tastaturWach_;
  std::unique_ptr<Bus::Abo> geschlossen_, portalWeg_;
  std::thread task_;
};

}  // namespace tandril::plattform::wayland
