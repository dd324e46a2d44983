// How much may wait below the picture loop before a new frame starts: as much as would leave within about
// one cycle at the rate the channel actually drains, never more than `grenze`. On a fast link that is the
// whole `grenze`; on a slow one the newest picture goes out next instead of queueing behind seconds of
// old ones.
//
// The rate comes from watching what waits (in the channel and in the transport's queue below it) over
// time together with what was added: while something waited the whole interval, what left is the
// channel's pace; when it ran empty, the channel was at least that fast. Until a first measurement the
// whole `grenze` is allowed. What has left may still wait in the link itself (a modem's buffer that the
// transport's congestion window fills): the round trip above its lowest tells how long that queue is,
// and while it holds more than 50 ms no frame starts and the rate falls.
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

  // What waits below the loop, `gepuffert`, as seen at `jetzt`, and the link's round trip then.
  void Sieh(std::uint64_t gepuffert, basis::Uhr::time_point jetzt, std::optional<basis::Dauer> rundlauf = {});
  // `bytes` were handed to the channel since the last look, at `wann` when known.
  void Gesendet(std::uint64_t bytes, std::optional<basis::Uhr::time_point> wann = {}) {
    if (hinzu_ == 0) gesendetAb_ = wann;
    hinzu_ += bytes;
  }

  // A new frame may start: what waits now is within `Frei()`, and the link's own queue is short.
  bool Erlaubt() const { return !Staut() && gepuffert_ <= Frei(); }
  // What may wait when a frame starts.
  std::uint64_t Frei() const;
  // What a frame should carry: what drains in about one cycle, a little more while the channel ran empty
  // (it may be faster than measured so far). 0 (no limit) until the rate is known and once that reaches
  // `grenze`.
  std::uint64_t Budget() const;
  // The measured drain rate in bytes per second, once there is one.
  std::optional<double> Rate() const { return rate_; }
  // The link's own queue holds more than it may, as the round trip tells.
  bool Staut() const { return zuletzt_ && *zuletzt_ < stauBis_; }

 private:
  std::uint64_t grenze_;
  basis::Dauer zyklus_;
  std::optional<basis::Uhr::time_point> zuletzt_;
  std::uint64_t gepuffert_ = 0;
  std::uint64_t hinzu_ = 0;
  std::optional<basis::Uhr::time_point> gesendetAb_;  // when the first of `hinzu_` was handed over
  std::optional<double> rate_;
  // The link's own queue, from the round trip above its lowest since the loop began; true for a fresh
  // round trip.
  bool imNetz(basis::Dauer rundlauf, basis::Uhr::time_point jetzt);
  std::optional<basis::Dauer> leer_;  // the lowest round trip: the link without a queue of its own
  std::optional<basis::Dauer> rundlauf_;
  basis::Uhr::time_point stauBis_{};  // that queue holds more than it may until then
};

}  // namespace tandril::sitzung
