#include "basis/aufgaben.h"

#include <system_error>
#include <vector>

namespace tandril::basis {

bool Aufgaben::Starte(std::function<void()> f) {
  std::lock_guard l(mu_);
  if (ende_) return false;
  raeumeAuf();
  liste_.emplace_back();
  auto it = std::prev(liste_.end());
  try {
    it->t = std::thread([this, it, f = std::move(f)] {
      f();
      std::lock_guard l(mu_);
      it->fertig = true;
    });
  } catch (const std::system_error&) {
    liste_.erase(it);  // no thread could be started: nothing to join later
    return false;
  }
  return true;
}

void Aufgaben::raeumeAuf() {
  for (auto it = liste_.begin(); it != liste_.end();) {
    if (it->fertig) {
      it->t.join();  // finished: returns at once
      it = liste_.erase(it);
    } else {
      ++it;
    }
  }
}

void Aufgaben::WarteAlle() {
  for (;;) {
    std::list<Eintrag> rest;
    {
      std::lock_guard l(mu_);
      ende_ = true;
      if (liste_.empty()) return;
      rest.splice(rest.end(), liste_);
    }
    // A task must never wait for its own group: it would wait for itself.
    for (auto& e : rest) e.t.join();
  }
}

std::size_t Aufgaben::Laufend() {
  std::lock_guard l(mu_);
  raeumeAuf();
  return liste_.size();
}

}  // namespace tandril::basis
