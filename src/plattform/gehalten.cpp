/*
 * Keeps the pressed keys and buttons under one mutex and, in LasseLos, plays their releases
 * through the caller's callbacks from a copy.
 */
#include "plattform/gehalten.h"

#include <vector>

namespace tandril::plattform {

void Gehalten::Taste(const std::string& code, bool unten) {
  std::lock_guard l(mu_);
  if (unten) tasten_.insert(code);
  else tasten_.erase(code);
}

std::vector<std::string> Gehalten::Tasten() {
  std::lock_guard l(mu_);
  return {tasten_.begin(), tasten_.end()};
}

void Gehalten::Knopf(int knopf, bool unten) {
  // Without this check the cast below would turn -1 into a huge index.
  if (knopf < 0 || knopf > 2) return;
  std::lock_guard l(mu_);
  knoepfe_[static_cast<std::size_t>(knopf)] = unten;
}

void Gehalten::LasseLos(const std::function<void(const std::string&)>& tasteLos,
                        const std::function<void(int)>& knopfLos) {
  std::vector<std::string> tasten;
  std::array<bool, 3> knoepfe;
  {
    // The lock ends with this block: a callback that calls Taste locks the same non-recursive
    // mutex.
    std::lock_guard l(mu_);
    tasten.assign(tasten_.begin(), tasten_.end());
    knoepfe = knoepfe_;
  }
  // The desktop's own `Taste` records the release here, so the snapshot is taken first.
  for (const auto& t : tasten) tasteLos(t);
  for (int k = 0; k < 3; ++k)
    if (knoepfe[static_cast<std::size_t>(k)]) knopfLos(k);
  std::lock_guard l(mu_);
  knoepfe_.fill(false);
}

}  // namespace tandril::plattform
