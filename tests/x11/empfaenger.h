// A test X client: one window over the whole screen with the keyboard focus, recording every key,
// button and motion event on a thread of its own (keys are looked up while the event is fresh, as a
// real application does, because a borrowed key code gets its old mapping back soon afterwards).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandril::testx {

constexpr unsigned Markenknopf = 9;

struct Ereignis {
  int typ = 0;        // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  unsigned code = 0;  // key code or button number
  KeySym sym = NoSymbol;
  int x = 0, y = 0;  // root position
};

class Empfaenger {
 public:
  explicit Empfaenger(const std::string& anzeige) {
    d_ = XOpenDisplay(anzeige.c_str());
    if (!d_) return;
    // Xlib sets up its keyboard description (and listens to its changes) at the first look-up, as every
    // application has long done before anyone types into it.
    XKeysymToKeycode(d_, XK_a);
    Window wurzel = DefaultRootWindow(d_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    w_ = XCreateWindow(d_, wurzel, 0, 0, DisplayWidth(d_, 0), DisplayHeight(d_, 0), 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XSelectInput(d_, w_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask);
    XMapRaised(d_, w_);
    XEvent e;
    do XNextEvent(d_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
    faden_ = std::thread([this] { lauf(); });
  }
  ~Empfaenger() {
    ende_ = true;
    if (faden_.joinable()) faden_.join();
    if (d_) XCloseDisplay(d_);
  }

  bool Bereit() const { return d_ != nullptr; }

  // Waits until `fertig` holds for the events so far (at most 5 s), then takes them all.
  std::vector<Ereignis> Nimm(const std::function<bool(const std::vector<Ereignis>&)>& fertig) {
    auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard l(mu_);
        if (fertig(liste_) || std::chrono::steady_clock::now() > bis) {
          auto aus = std::move(liste_);
          liste_.clear();
          return aus;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Everything that arrived before the marker, a click of `Markenknopf` that `marke` sends after the
  // input under test; the marker itself is cut off.
  std::vector<Ereignis> BisMarke(const std::function<void()>& marke) {
    marke();
    auto alle = Nimm([&](const std::vector<Ereignis>& l) {
      for (const auto& e : l)
        if (e.typ == ButtonRelease && e.code == Markenknopf) return true;
      return false;
    });
    std::vector<Ereignis> aus;
    for (const auto& e : alle) {
      if (e.code == Markenknopf && (e.typ == ButtonPress || e.typ == ButtonRelease)) break;
      aus.push_back(e);
    }
    return aus;
  }

 private:
  void lauf() {
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    while (!ende_) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        Ereignis n;
        n.typ = e.type;
        switch (e.type) {
          case MappingNotify:
            XRefreshKeyboardMapping(&e.xmapping);
            continue;
          case KeyPress:
          case KeyRelease: {
            char puffer[32];
            XLookupString(&e.xkey, puffer, sizeof puffer, &n.sym, nullptr);
            n.code = e.xkey.keycode;
            n.x = e.xkey.x_root;
            n.y = e.xkey.y_root;
            break;
          }
          case ButtonPress:
          case ButtonRelease:
            n.code = e.xbutton.button;
            n.x = e.xbutton.x_root;
            n.y = e.xbutton.y_root;
            break;
          case MotionNotify:
            n.x = e.xmotion.x_root;
            n.y = e.xmotion.y_root;
            break;
          default:
            continue;
        }
        std::lock_guard l(mu_);
        liste_.push_back(n);
      }
      poll(&p, 1, 5);
    }
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  std::thread faden_;
  std::atomic<bool> ende_{false};
  std::mutex mu_;
  std::vector<Ereignis> liste_;
};

}  // namespace tandril::testx
