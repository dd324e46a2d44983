#include "sitzung/abfluss.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tandril::sitzung {

namespace {

// Weight of a new busy interval in the running rate: a few cycles follow a changed link without letting
// one uneven interval (messages leave the buffer whole) swing the limit.
constexpr double kGewicht = 0.3;
// An interval in which the buffer ran empty raises the rate by at most this factor: the transport takes a
// whole congestion window at once, so such an interval may look far faster than the link is. A frame may
// then carry `kSpielraum` times what the rate gives, so that the rate can show that it is higher.
constexpr double kHoechstensMehr = 1.1;
constexpr double kSpielraum = 1.25;
// How much the link's own queue may hold, as time: above it the round trip counts as that queue.
constexpr basis::Dauer kStau{50};
// The longest pause one round trip imposes: one that is long for another reason (a retransmission, a
// peer that acknowledged late) must not stop the picture for seconds, and the next frame's
// acknowledgements tell the round trip again.
constexpr basis::Dauer kHoechstePause{250};
// Each fresh round trip that shows too long a queue lowers the rate by this factor, never below
// `kMindestens` (bytes per second), from where it can grow again.
constexpr double kNachlassen = 0.95;
constexpr double kMindestens = 8'000;

template <class D>
double sekunden(D d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

void Abfluss::Sieh(std::uint64_t gepuffert, basis::Uhr::time_point jetzt, std::optional<basis::Dauer> rundlauf) {
  const std::uint64_t wartete = gepuffert_;
  const std::uint64_t vorher = gepuffert_ + hinzu_;
  const auto uebergeben = std::exchange(gesendetAb_, std::nullopt);
  const auto seit = zuletzt_;
  zuletzt_ = jetzt;
  gepuffert_ = gepuffert;
  hinzu_ = 0;
  const bool frisch = rundlauf && imNetz(*rundlauf, jetzt);
  if (rate_ && Staut()) {
    // The link's own queue is too long: the transport took more than the link carries, however fast
    // it seemed to drain.
    if (frisch) rate_ = std::max(*rate_ * kNachlassen, kMindestens);
    return;
  }
  // Nothing waited, or the looks came too close together to tell a pace: nothing to learn.
  if (!seit || jetzt - *seit < zyklus_ / 2 || vorher == 0) return;
  // A frame takes a while to encode: when what waited before it had drained (at the pace known so far) by
  // the time it was handed over, the channel idled until then, and its pace shows only from the frame on.
  // Counted over the whole interval, a fast channel would seem exactly as fast as the frames it was given,
  // and the budget would never grow to whole frames.
  auto beginn = *seit;
  if (uebergeben && rate_ && wartete <= *rate_ * sekunden(*uebergeben - *seit))
    beginn = std::min(*uebergeben, jetzt - zyklus_ / 4);
  const double probe = static_cast<double>(vorher - std::min(vorher, gepuffert)) / sekunden(jetzt - beginn);
  if (gepuffert > 0)  // busy the whole interval: the channel's own pace
    rate_ = rate_ ? (1 - kGewicht) * *rate_ + kGewicht * probe : probe;
  else  // ran empty: at least this fast
    rate_ = rate_ ? std::max(*rate_, std::min(probe, kHoechstensMehr * *rate_)) : probe;
}

// The round trip is an average that moves only with fresh acknowledgements: a new value says how long the
// link's queue is then; while it stands still, that queue drains in real time.
bool Abfluss::imNetz(basis::Dauer rundlauf, basis::Uhr::time_point jetzt) {
  leer_ = std::min(leer_.value_or(rundlauf), rundlauf);
  if (rundlauf == rundlauf_) return false;
  rundlauf_ = rundlauf;
  stauBis_ = jetzt + std::min(rundlauf - *leer_ - kStau, kHoechstePause);
  return true;
}

std::uint64_t Abfluss::Frei() const {
  if (!rate_) return grenze_;
  const double proZyklus = *rate_ * sekunden(zyklus_);
  return static_cast<std::uint64_t>(std::min(proZyklus, static_cast<double>(grenze_)));
}

std::uint64_t Abfluss::Budget() const {
  if (!rate_) return 0;
  const double budget = *rate_ * sekunden(zyklus_) * (gepuffert_ == 0 ? kSpielraum : 1);
  if (budget >= static_cast<double>(grenze_)) return 0;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(budget), 1);
}

}  // namespace tandril::sitzung
