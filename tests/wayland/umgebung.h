// A headless Wayland desktop for the tests, one per test: a private runtime folder (0700) and session bus
// (on which nothing is started on demand: every service is started here, by pid), PipeWire with
// WirePlumber, the compositor with virtual monitors, the permission store and the desktop portals: GNOME
// (mutter without X11, the portals' GNOME and GTK backends) or KDE Plasma (KWin's virtual backend, the
// KDE backend; its kwin_wayland is run from a copy, since the installed one carries a file capability
// that this sandbox cannot grant). This process is pointed at it (its environment), so that the tests
// can reach the bus and the compositor. Everything is stopped by pid when the object goes, also when a
// test failed.
//
// The desktop's session manager is not part of it: a stand-in on the bus records keep-awake requests
// (the portal's Inhibit ends there, as it does on a GNOME desktop).
#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/kind.h"
#include "plattform/bild.h"
#include "gemeinsam/temp_ordner.h"

namespace tandril::test {

// A pixel as red, green, blue; its neighbourhood (`toleranz` per channel: a JPEG tile is a little off).
struct Farbe {
  int r, g, b;
};
inline Farbe Bei(const plattform::Bild& b, int x, int y) {
  const auto* p = b.Daten() + static_cast<std::size_t>(y) * b.Zeile + x * 4;
  return {p[2], p[1], p[0]};
}
inline bool Nahe(Farbe a, Farbe e, int toleranz = 12) {
  return std::abs(a.r - e.r) < toleranz && std::abs(a.g - e.g) < toleranz && std::abs(a.b - e.b) < toleranz;
}
inline std::string Text(Farbe f) { return std::to_string(f.r) + "," + std::to_string(f.g) + "," + std::to_string(f.b); }

struct WaylandOptionen {
  bool kde = false;  // KDE Plasma instead of GNOME (its monitors all of the first one's size)
  // The portal offers screen sharing but no remote desktop (as on wlroots desktops), through a portal
  // folder of its own.
  bool ohneFernsteuerung = false;
};

class WaylandUmgebung {
 public:
  using Optionen = WaylandOptionen;
  // Monitors as "1280x800"; empty `Fehler()` when everything came up.
  explicit WaylandUmgebung(std::vector<std::string> monitore, Optionen o = {});
  bool Kde() const { return o_.kde; }
  ~WaylandUmgebung();

  const std::string& Fehler() const { return fehler_; }
  // The environment for a client of this desktop (runtime folder, bus, display, desktop name, HOME).
  std::map<std::string, std::string> Umgebung() const;
  const std::string& Heim() const { return heim_.Pfad(); }
  GDBusConnection* Bus() const { return bus_; }

  // A test window (tandril-testfenster) of one colour, full screen on a monitor, drawn; it reports its
  // clicks and text on standard output. Ended with the desktop.
  // With `wechsel` it shows a picture that changes everywhere with every frame instead.
  Kind* Fenster(const std::string& farbe, int monitor, bool wechsel = false);

  // The session manager stand-in: Inhibit calls that are not undone yet, and all calls so far.
  int Hemmungen();
  int Aufrufe();

  // Grants the screen cast of monitors (by connector serial, "0x00") to the restore token `token`
  // in the permission store, as a customer's earlier approval would have.
  bool MerkeFreigabe(const std::string& token, const std::vector<std::string>& serien);
  // Whether the permission store holds an approval under `token`.
  bool FreigabeGemerkt(const std::string& token);

  // Keys and clicks through the compositor's own remote-desktop interface (GNOME) or fake input (KDE),
  // never the portal, for the portal's dialog. x and y in pixels of monitor 0.
  bool Klicke(double x, double y);
  bool Taste(int evdev);
  // The desktop's clipboard as text, read through the compositor's remote-desktop session (GNOME); none
  // while it holds no text.
  std::optional<std::string> Zwischenablage();

  // What monitor 0 shows now (through the compositor's own screen cast or screenshot, never the portal's),
  // BGRX.
  struct Foto {
    int breite = 0, hoehe = 0;
    std::vector<std::uint8_t> bgrx;
    // Red, green, blue of a pixel.
    std::array<int, 3> Farbe(int x, int y) const;
    // Saved as a PNG, to look at when a test about the desktop's dialog fails.
    void Speichere(const std::string& pfad) const;
  };
  std::optional<Foto> Fotografiere();

  // Answers the desktop's screen-sharing dialog on monitor 0 the way a customer would, by clicks: with
  // `teilen` "Share" is clicked, after the remote-interaction switch of a remote-desktop dialog was
  // switched on when `steuerung`; else "Cancel". Waits up to `ms` for the dialog; false (and a picture in `bildDatei`, when
  // named) when the dialog did not show or did not go.
  bool BeantworteDialog(bool teilen, bool steuerung, int ms = 15000, const std::string& bildDatei = "");

  // The compositor's process (for its CPU time).
  pid_t Kompositor() const { return kompositor_; }
  // A service of the desktop by the name of its program ("pipewire", "xdg-desktop-portal"): ended by its
  // pid with SIGKILL (as a crash would), or started anew (once it is ready again).
  bool Toete(const std::string& dienst);
  bool StarteNeu(const std::string& dienst);
  // The processes, for checks that nothing is left running.
  std::vector<pid_t> Pids() const;

 private:
  bool starte();
  bool warteAufName(const std::string& name, int ms);
  std::unique_ptr<Kind> dienst(std::vector<std::string> argv, std::map<std::string, std::string> extra = {});
  bool bereit(const std::string& dienst);  // the service's socket or bus name is there
  bool fernsteuerung();  // opens the remote-desktop session of Klicke and Taste

  bool kdeEingabe();  // KWin's fake input, connected and allowed
  std::optional<Foto> kdeFoto();
  bool beantworteKde(bool teilen, int ms, const std::string& bildDatei);

  std::vector<std::string> monitore_;
  Optionen o_;
  struct KdeEingabe;
  std::unique_ptr<KdeEingabe> kdeEingabe_;
  struct Start {
    std::vector<std::string> argv;
    std::map<std::string, std::string> extra;
    Kind* kind = nullptr;  // the last one started
  };
  std::map<std::string, Start> starts_;  // by the program's name
  TempOrdner ordner_, heim_;
  std::string laufzeit_;
  std::string fehler_;
  std::vector<std::unique_ptr<Kind>> kinder_;  // in start order
  std::vector<std::unique_ptr<Kind>> fenster_;
  pid_t kompositor_ = -1;
  GDBusConnection* bus_ = nullptr;
  guint objekt_ = 0, name_ = 0;
  GMainContext* kontext_ = nullptr;
  GMainLoop* schleife_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::uint32_t, bool> kekse_;  // mu_: cookie -> still held
  int aufrufe_ = 0;                      // mu_
  std::string fern_, bild_, strom_;      // the remote-desktop session, its screen cast and stream
  bool ablage_ = false;                  // the session's clipboard is enabled
  std::atomic<std::uint32_t> knoten_{0};  // the stream's PipeWire node, once announced
  struct FotoStrom;
  std::unique_ptr<FotoStrom> foto_;
};

}  // namespace tandril::test
