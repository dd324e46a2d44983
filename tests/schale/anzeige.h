// A private X server (Xvfb 1920 x 1080) with openbox as window manager for the tests of the desktop
// shell, and what the tests read from it with Xlib: windows by title, their geometry and states.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/kind.h"

namespace tandril::test {

class Anzeige {
 public:
  // Starts Xvfb on a free display and openbox on it, and sets DISPLAY for this process.
  Anzeige();
  ~Anzeige();
  const std::string& Name() const { return name_; }
  Display* X() { return d_; }

  struct Lage {
    int x = 0, y = 0, breite = 0, hoehe = 0;  // client area, root coordinates
    int rahmenX = 0, rahmenY = 0, rahmenB = 0, rahmenH = 0;  // with the window manager's frame
  };
  // The managed client window titled `titel` (0 when none).
  Window Suche(const std::string& titel);
  Lage Geometrie(Window w);
  std::vector<std::string> Zustaende(Window w);  // _NET_WM_STATE names
  bool Minimiert(Window w);                      // WM_STATE iconic
  Window Aktiv();                                // _NET_ACTIVE_WINDOW
  // Waits up to `ms` until `bedingung` holds; true when it did.
  static bool Warte(const std::function<bool()>& bedingung, int ms = 5000);

 private:
  std::unique_ptr<Kind> xvfb_, wm_;
  std::string name_;
  Display* d_ = nullptr;
};

// Runs a program to its end (argument vector, full path first); its exit code or -1.
int Fuehre(std::vector<std::string> argv, std::map<std::string, std::string> umgebung = {});

}  // namespace tandril::test
