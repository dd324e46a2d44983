// The compositor's outputs (monitors) as it names them to every Wayland client: name, position and size.
// A desktop portal that gives a shared stream no position (KDE) names the stream after its output.
#pragma once

#include <string>
#include <vector>

namespace tandril::plattform::wayland {

struct Ausgang {
  std::string name;  // "Virtual-1", "DP-2"; empty where the compositor names none (before version 4)
  int x = 0, y = 0;  // in the compositor's space
  int breite = 0, hoehe = 0;  // the current mode, in pixels
};

// Asked over a connection of its own to $WAYLAND_DISPLAY; empty without one.
std::vector<Ausgang> Ausgaenge();

}  // namespace tandril::plattform::wayland
