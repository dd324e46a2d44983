// How much may wait in the picture channel's send buffer before a new frame starts: as much as would
// leave within about one cycle at the rate the channel actually drains, never more than `grenze`.
// On a fast link that is the whole `grenze`; on a slow one the newest picture goes out next instead of
// queueing behind seconds of old ones.
//
// The rate comes from watching the buffered amount over time together with what was added: while
// something waited the whole interval, what left is the channel's pace; when the buffer ran empty, the
// channel was at least that fast. Until a first measurement the whole `grenze` is allowed.
//
// Thread rules: one thread at a time (the picture loop's).
#pragma once

#include <cstdint>
#include <optional>

#include "basis/kontext.h"

namespace tandril::sitzung {

class Abfluss {
 public:
  Abfluss(std::uint64_t grenze, basis::Dauer zyklus) : grenze_(grenze), zyklus_(zyklus) {}

  // The buffered amount `gepuffert` as seen at `jetzt`.
  void Sieh(std::uint64_t gepuffert, basis::Uhr::time_point jetzt);
  // `bytes` were handed to the channel since the last look.
  void Gesendet(std::uint64_t bytes) { hinzu_ += bytes; }

  // A new frame may start: what waits now is within `Frei()`.
  bool Erlaubt() const { return gepuffert_ <= Frei(); }
  // What may wait when a frame starts.
  std::uint64_t Frei() const;
  // The measured drain rate in bytes per second, once there is one.
  std::optional<double> Rate() const { return rate_; }

 private:
  std::uint64_t grenze_;
  basis::Dauer zyklus_;
  std::optional<basis::Uhr::time_point> zuletzt_;
  std::uint64_t gepuffert_ = 0;
  std::uint64_t hinzu_ = 0;
  std::optional<double> rate_;
};

}  // namespace tandril::sitzung
