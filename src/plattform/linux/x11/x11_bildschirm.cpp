// X connections of the platform and the monitor list from XRandR.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "plattform/linux/x11/x11.h"

namespace tandril::plattform::x11 {

namespace {

// Opens and closes the platform's X connections, counts their errors per thread, and turns the
// server's monitor list into rectangles looked up by name. Open connections are registered in one
// set, which the process-wide error handler reads to tell them from foreign ones. `enumeriere`
// queries the server under `xmu_` and then replaces the table under `mu_`; the two locks are not
// held together.
std::mutex anzeigenMu;
std::set<Display*> anzeigen;  // the platform's open connections
XErrorHandler frueher = nullptr;
thread_local unsigned long fehler = 0;

// Xlib calls the handler on the thread whose request met the reply, so a thread-local count is the
// error state of that thread's calls. The default handler would end the process.
int fehlerHandler(Display* d, XErrorEvent* e) {
  bool unsere;
  {
    std::lock_guard l(anzeigenMu);
    unsere = anzeigen.contains(d);
  }
  if (unsere) {
    ++fehler;
    return 0;
  }
  return frueher ? frueher(d, e) : 0;
}

std::once_flag vorbereitet;

}  // namespace

Display* OeffneAnzeige(const std::string& anzeige) {
  // Once only: a second XSetErrorHandler would return `fehlerHandler` itself as `frueher`, and an
  // error on a foreign connection would then recurse without end.
  std::call_once(vorbereitet, [] {
    XInitThreads();
    frueher = XSetErrorHandler(fehlerHandler);
  });
  Display* d = XOpenDisplay(anzeige.empty() ? nullptr : anzeige.c_str());
  if (!d) return nullptr;
  std::lock_guard l(anzeigenMu);
  anzeigen.insert(d);
  return d;
}

void SchliesseAnzeige(Display* d) {
  if (!d) return;
  // Closed before it is unregistered, because closing still syncs and errors arriving then must be
  // counted here, not passed to `frueher`.
  XCloseDisplay(d);
  std::lock_guard l(anzeigenMu);
  anzeigen.erase(d);
}

// Never reset, so a caller compares the values before and after its requests, on the same thread.
unsigned long XFehler() { return fehler; }

Desktop::Desktop(std::string anzeige) : anzeige_(std::move(anzeige)) {}

Desktop::~Desktop() {
  ende_.Schliesse();
  // Joined before `xmu_` is taken, since the task locks it too. Borrowed key codes then go back
  // while the connection is still open.
  if (rueckstellung_.joinable()) rueckstellung_.join();
  std::lock_guard l(xmu_);
  stelleZurueck(true);
  SchliesseAnzeige(d_);
}

Display* Desktop::verbindung(bool neuVersuchen) {
  // After a failed attempt, only a call with `neuVersuchen` tries to connect again.
  if (d_ || (versucht_ && !neuVersuchen)) return d_;
  versucht_ = true;
  d_ = OeffneAnzeige(anzeige_);
  if (d_) {
    int ereignis, fehlerBasis, gross, klein;
    xtest_ = XTestQueryExtension(d_, &ereignis, &fehlerBasis, &gross, &klein);
  }
  return d_;
}

std::expected<std::vector<Bildschirm>, std::string> Desktop::Bildschirme() { return enumeriere(true); }

std::expected<std::vector<Bildschirm>, std::string> Desktop::enumeriere(bool neuVersuchen) {
  std::vector<Bildschirm> liste;
  std::map<std::string, Rechteck> tabelle;
  {
    std::lock_guard l(xmu_);
    Display* d = verbindung(neuVersuchen);
    int ereignis, fehlerBasis;
    if (d && XRRQueryExtension(d, &ereignis, &fehlerBasis)) {
      int n = 0;
      XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
      bool hauptDa = false;
      for (int i = 0; i < n; ++i) {
        char* name = XGetAtomName(d, m[i].name);
        if (!name) continue;
        std::string id = name;
        XFree(name);
        // Right and bottom are exclusive: x 1920 with width 1920 gives L 1920, R 3840.
        tabelle[id] = Rechteck{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height};
        char titel[32];
        std::snprintf(titel, sizeof titel, "Bildschirm %zu", liste.size() + 1);
        liste.push_back(Bildschirm{.ID = id, .Name = titel, .Breite = m[i].width, .Hoehe = m[i].height,
                                   .Skalierung = 1, .Haupt = m[i].primary != 0});
        hauptDa = hauptDa || m[i].primary;
      }
      if (m) XRRFreeMonitors(m);
      // A server without a primary output (plain Xvfb) marks none: the first one stands in.
      if (!hauptDa && !liste.empty()) liste.front().Haupt = true;
    }
  }
  // On failure the previous table stays in place.
  if (liste.empty()) return std::unexpected(std::string("Kein Bildschirm gefunden."));
  std::lock_guard l(mu_);
  schirme_ = std::move(tabelle);
  return liste;
}

std::optional<Rechteck> Desktop::lage(const std::string& id) {
  {
    std::lock_guard l(mu_);
    if (auto it = schirme_.find(id); it != schirme_.end()) return it->second;
  }
  // An unknown name causes one fresh query. `mu_` must be free here because `enumeriere` locks it.
  if (!enumeriere(false)) return std::nullopt;
  std::lock_guard l(mu_);
  if (auto it = schirme_.find(id); it != schirme_.end()) return it->second;
  return std::nullopt;
}

}  // namespace tandril::plattform::x11
