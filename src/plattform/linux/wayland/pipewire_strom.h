// A video stream of the desktop read over PipeWire (a shared monitor of a Wayland desktop): the newest
// frame in blue, green, red, fourth byte, and where the pointer is. The compositor sends a frame only
// when the screen changes, so the newest one stays the picture of a still screen.
//
// Thread rules: PipeWire delivers on a thread of its own; every operation may be called from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <utility>

namespace tandril::plattform::wayland {

// Whether the user's PipeWire daemon takes connections (its socket answers); true where that cannot be
// told (no runtime folder named).
bool PipeWireLaeuft();

class PipeWireStrom {
 public:
  // Reads node `knoten` over the connection `fd` (taken over; -1 connects to the user's PipeWire
  // daemon). Null when no connection came about.
  static std::unique_ptr<PipeWireStrom> Oeffne(int fd, std::uint32_t knoten);
  ~PipeWireStrom();
  PipeWireStrom(const PipeWireStrom&) = delete;
  PipeWireStrom& operator=(const PipeWireStrom&) = delete;

  // Hands the newest frame to `f` (rows `zeile` bytes apart) when one has come since the last call;
  // whether one had. `f` runs while PipeWire waits: it copies, it does not keep the pointer.
  bool Neues(const std::function<void(const std::uint8_t* daten, int zeile, int breite, int hoehe)>& f);
  // Where the pointer is on the stream (stream pixels), as its metadata last said; none before that.
  std::optional<std::pair<int, int>> Zeiger();
  // The stream broke off: the desktop ended it or the connection dropped.
  bool Abgerissen();
  // The names of the nodes reachable over the connection `fd` (taken over; -1 connects to the user's
  // PipeWire daemon), by node id: what their
  // `media.name` or else `node.name` says (KDE names a monitor's stream "kwin-screencast-<output>").
  // Empty when PipeWire did not list them within `ms`.
  static std::map<std::uint32_t, std::string> Namen(int fd, int ms = 2000);

  struct Innen;

 private:
  explicit PipeWireStrom(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace tandril::plattform::wayland
