#include "sitzung/abfluss.h"

#include <algorithm>
#include <chrono>

namespace tandril::sitzung {

namespace {

// Weight of a new busy interval in the running rate: a few cycles follow a changed link without letting
// one uneven interval (messages leave the buffer whole) swing the limit.
constexpr double kGewicht = 0.3;

}  // namespace

void Abfluss::Sieh(std::uint64_t gepuffert, basis::Uhr::time_point jetzt) {
  const std::uint64_t vorher = gepuffert_ + hinzu_;
  const auto seit = zuletzt_;
  zuletzt_ = jetzt;
  gepuffert_ = gepuffert;
  hinzu_ = 0;
  if (!seit || jetzt <= *seit || vorher == 0) return;  // nothing waited: nothing to learn
  const double sekunden = std::chrono::duration<double>(jetzt - *seit).count();
  const double probe = static_cast<double>(vorher - std::min(vorher, gepuffert)) / sekunden;
  if (gepuffert > 0)  // busy the whole interval: the channel's own pace
    rate_ = rate_ ? (1 - kGewicht) * *rate_ + kGewicht * probe : probe;
  else  // ran empty: at least this fast
    rate_ = std::max(rate_.value_or(0), probe);
}

std::uint64_t Abfluss::Frei() const {
  if (!rate_) return grenze_;
  const double proZyklus = *rate_ * std::chrono::duration<double>(zyklus_).count();
  return static_cast<std::uint64_t>(std::min(proZyklus, static_cast<double>(grenze_)));
}

}  // namespace tandril::sitzung
