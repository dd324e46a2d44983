// What KDE's portal (Plasma 5.27) does differently from GNOME's, and how the program makes up for it.
// - Its ScreenCast results give a stream its size but no position, in no fixed order; the stream's
//   PipeWire node is named "kwin-screencast-<output>" after the output it shows.
// - Its RemoteDesktop (version 1) ignores the stream of NotifyPointerMotionAbsolute and places the
//   pointer relative to the stream started last, taking only positions inside that stream.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plattform/linux/wayland/ausgaenge.h"
#include "plattform/linux/wayland/portal.h"

namespace tandril::plattform::wayland {

// Gives the streams without a position the position of their output: by the output named in their
// node's name (`namen`, by node), else by size, in the order of the outputs for streams of equal size.
void Ordne(std::vector<Strom>& stroeme, const std::map<std::uint32_t, std::string>& namen,
           const std::vector<Ausgang>& ausgaenge);

// Whether the desktop's remote desktop portal places the pointer relative to the stream started last
// (`version` of its RemoteDesktop interface; `desktop` as $XDG_CURRENT_DESKTOP names it).
bool ZeigerVomLetztenStrom(const std::string& desktop, std::uint32_t version);

// How such a portal gets the pointer to (x, y) of stream `knoten`: an absolute motion to (x, y) here, inside
// the stream started last (the last in the portal's answer), then a relative one by (dx, dy) for the rest.
// Where a position is unknown, (x, y) as they are.
struct Zeigerweg {
  double x = 0, y = 0;
  double dx = 0, dy = 0;
};
Zeigerweg WegZumZeiger(const std::vector<Strom>& stroeme, std::uint32_t knoten, double x, double y);

}  // namespace tandril::plattform::wayland
