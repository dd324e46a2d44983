/*
 * Brings up a virtual display with a window manager, then answers questions about windows by
 * reading X properties. The constructor's order matters: server, connection, window manager, each
 * needing the one before. Suche turns a title into the window id that Geometrie, Zustaende and
 * Minimiert take, while lists of ids, atoms and numbers are read through eigenschaft.
 */
#include "schale/anzeige.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tandril::test {

namespace {

// A property that is missing or has another type than `typ` yields an empty vector, which callers
// take as "not set".
std::vector<unsigned long> eigenschaft(Display* d, Window w, const char* name, Atom typ) {
  Atom t;
  int f;
  unsigned long n = 0, rest = 0;
  unsigned char* daten = nullptr;
  std::vector<unsigned long> werte;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, typ, &t, &f, &n, &rest, &daten) ==
          Success &&
      daten) {
    // Xlib hands out 32-bit properties as an array of long, even where long has 64 bits.
    auto* p = reinterpret_cast<unsigned long*>(daten);
    werte.assign(p, p + n);
    XFree(daten);
  }
  return werte;
}

int ruhig(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool Anzeige::Warte(const std::function<bool()>& bedingung, int ms) {
  // 5000 ms gives 100 rounds; below 50 ms there is none, and only the final check runs.
  for (int i = 0; i < ms / 50; ++i) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return bedingung();
}

Anzeige::Anzeige() {
  // -displayfd: the server picks a free display and names it on standard output.
  xvfb_ = std::make_unique<Kind>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                          "1920x1080x24", "-nolisten", "tcp"});
  auto nummer = xvfb_->WarteAufAusgabe([](const std::string& z) { return !z.empty(); }, 20s);
  if (!nummer) throw std::runtime_error("Xvfb startet nicht");
  name_ = ":" + *nummer;
  // Set before openbox starts, which is given no display in its arguments.
  setenv("DISPLAY", name_.c_str(), 1);
  d_ = XOpenDisplay(name_.c_str());
  if (!d_) throw std::runtime_error("Anzeige " + name_ + " nicht erreichbar");
  XSetErrorHandler(ruhig);  // windows of other processes may vanish while they are looked at
  wm_ = std::make_unique<Kind>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
  // The property appears once the window manager has taken over; _NET_CLIENT_LIST, which Suche
  // reads, is its work too.
  Warte([&] { return !eigenschaft(d_, DefaultRootWindow(d_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); },
        10000);
}

Anzeige::~Anzeige() {
  if (d_) XCloseDisplay(d_);  // before the server goes: a lost connection ends the process
  // The window manager ends first, while its display still exists.
  for (auto* k : {wm_.get(), xvfb_.get()}) {
    if (!k) continue;
    kill(k->Pid(), SIGTERM);
    k->WarteAufEnde(5s);
  }
}

Window Anzeige::Suche(const std::string& titel) {
  for (unsigned long w : eigenschaft(d_, DefaultRootWindow(d_), "_NET_CLIENT_LIST", XA_WINDOW)) {
    Atom t;
    int f;
    unsigned long n = 0, rest = 0;
    unsigned char* daten = nullptr;
    std::string name;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d_, "UTF8_STRING", False), &t, &f, &n, &rest, &daten) == Success &&
        daten) {
      name.assign(reinterpret_cast<char*>(daten), n);
      XFree(daten);
    }
    if (name == titel) return w;
  }
  return 0;
}

Anzeige::Lage Anzeige::Geometrie(Window w) {
  Lage l;
  XWindowAttributes a{};
  XGetWindowAttributes(d_, w, &a);
  Window kind;
  // The attributes give a position relative to the parent, which may be the window manager's
  // frame, so the client's origin is translated to root coordinates.
  XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &l.x, &l.y, &kind);
  l.breite = a.width;
  l.hoehe = a.height;
  auto rand = eigenschaft(d_, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
  if (rand.size() != 4) rand = {0, 0, 0, 0};
  // With the client at 100,130, size 460 x 680 and extents 1, 1, 20, 5, the frame is at 99,110 and
  // measures 462 x 705.
  l.rahmenX = l.x - static_cast<int>(rand[0]);
  l.rahmenY = l.y - static_cast<int>(rand[2]);
  l.rahmenB = l.breite + static_cast<int>(rand[0] + rand[1]);
  l.rahmenH = l.hoehe + static_cast<int>(rand[2] + rand[3]);
  return l;
}

std::vector<std::string> Anzeige::Zustaende(Window w) {
  std::vector<std::string> namen;
  for (unsigned long a : eigenschaft(d_, w, "_NET_WM_STATE", XA_ATOM)) {
    char* n = XGetAtomName(d_, a);
    if (n) namen.push_back(n);
    XFree(n);
  }
  return namen;
}

bool Anzeige::Minimiert(Window w) {
  auto s = eigenschaft(d_, w, "WM_STATE", XInternAtom(d_, "WM_STATE", False));
  return !s.empty() && s[0] == IconicState;
}

Window Anzeige::Aktiv() {
  auto a = eigenschaft(d_, DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return a.empty() ? 0 : a[0];
}

int Fuehre(std::vector<std::string> argv, std::map<std::string, std::string> umgebung) {
  Kind k(std::move(argv), std::move(umgebung));
  auto r = k.WarteAufEnde(20s);
  // No exit code within 20 s becomes -1.
  return r ? *r : -1;
}

}  // namespace tandril::test
