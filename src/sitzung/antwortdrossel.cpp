#include "sitzung/antwortdrossel.h"

#include <algorithm>
#include <chrono>

namespace tandril::sitzung {

void AntwortDrossel::tanke(basis::Uhr::time_point jetzt) {
  if (getankt_ && jetzt > *getankt_)
    marken_ = std::min(vorrat_, marken_ + std::chrono::duration<double>(jetzt - *getankt_).count() * rate_);
  if (!getankt_ || jetzt > *getankt_) getankt_ = jetzt;
}

AntwortDrossel::Weg AntwortDrossel::Nimm(const std::string& art, std::string nachricht, basis::Uhr::time_point jetzt) {
  std::lock_guard l(mu_);
  tanke(jetzt);
  // While replies wait, a new one queues behind them: otherwise a flood of one kind would take every
  // refilled mark and the others would wait for ever.
  if (wartend_.empty() && marken_ >= 1) {
    marken_ -= 1;
    return Weg::Jetzt;
  }
  auto it = std::find_if(wartend_.begin(), wartend_.end(), [&](const auto& w) { return w.first == art; });
  if (it != wartend_.end()) it->second = std::move(nachricht);
  else wartend_.emplace_back(art, std::move(nachricht));
  if (task_) return Weg::Wartet;
  task_ = true;
  return Weg::WartetOhneTask;
}

AntwortDrossel::Faellig AntwortDrossel::Hole(basis::Uhr::time_point jetzt) {
  std::lock_guard l(mu_);
  tanke(jetzt);
  Faellig f;
  while (!wartend_.empty() && marken_ >= 1) {
    marken_ -= 1;
    f.nachrichten.push_back(std::move(wartend_.front().second));
    wartend_.erase(wartend_.begin());
  }
  if (wartend_.empty()) {
    task_ = false;
    return f;
  }
  // A millisecond more, so that the next mark is whole despite rounding.
  const std::chrono::duration<double> bisZurMarke((1 - marken_) / rate_);
  f.wieder = jetzt + std::chrono::ceil<std::chrono::milliseconds>(bisZurMarke) + std::chrono::milliseconds(1);
  return f;
}

}  // namespace tandril::sitzung
