/*
 * Implements cancellation as a shared state that ends at most once, guarded by its own mutex. A
 * child registers a callback with its parent, so ending a parent runs down the tree on the thread
 * that ended it. No timer watches deadlines: they take effect when some thread asks or waits, and
 * that thread then runs the callbacks.
 */
#include "basis/kontext.h"

#include <map>
#include <thread>
#include <vector>

namespace tandril::basis {

struct Kontext::Zustand {
  std::mutex mu;
  std::condition_variable cv;
  bool ende = false;
  bool abgelaufen = false;
  std::optional<Uhr::time_point> frist;
  std::uint64_t naechsteId = 1;
  std::map<std::uint64_t, std::function<void()>> rufe;
  std::uint64_t rufeLaeuft = 0;  // id of the callback being called right now
  std::thread::id rufThread;     // … and the thread that calls it
  std::condition_variable rufFertig;
  Kontext::Anmeldung beimEltern;  // keeps the link to the parent alive

  // Ends the context and calls the registered callbacks once, outside the lock.
  void beende(bool durchFrist) {
    std::unique_lock l(mu);
    if (ende) return;
    ende = true;
    abgelaufen = durchFrist;
    cv.notify_all();
    while (!rufe.empty()) {
      // The entry leaves the map before the lock is released, so it runs once and may itself
      // register or drop callbacks. The map can change meanwhile, hence the fresh begin() each
      // round.
      auto it = rufe.begin();
      auto id = it->first;
      auto f = std::move(it->second);
      rufe.erase(it);
      rufeLaeuft = id;
      rufThread = std::this_thread::get_id();
      l.unlock();
      f();
      l.lock();
      rufeLaeuft = 0;
      rufFertig.notify_all();
    }
  }

  // Ends the context when its deadline has passed.
  bool pruefe() {
    bool faellig;
    {
      std::lock_guard l(mu);
      if (ende) return true;
      faellig = frist && Uhr::now() >= *frist;
    }
    // Called after the lock is released, because beende takes the same mutex.
    if (faellig) beende(true);
    return faellig;
  }
};

Kontext::Kontext() : z_(std::make_shared<Zustand>()) {}
Kontext::Kontext(std::shared_ptr<Zustand> z) : z_(std::move(z)) {}

Kontext Kontext::Kind() const {
  auto kind = std::make_shared<Zustand>();
  // Weak, because the child's state keeps the parent's alive through beimEltern; a strong pointer
  // in the parent's callback would close a cycle.
  std::weak_ptr<Zustand> schwach = kind;
  {
    std::lock_guard l(z_->mu);
    kind->frist = z_->frist;
  }
  kind->beimEltern = BeiEnde([schwach] {
    if (auto k = schwach.lock()) k->beende(false);
  });
  return Kontext(kind);
}

Kontext Kontext::MitFrist(Dauer frist) const {
  Kontext k = Kind();
  auto neu = Uhr::now() + frist;
  std::lock_guard l(k.z_->mu);
  // The earlier deadline wins: with 5 s left in the parent, asking for 10 s still gives 5 s.
  if (!k.z_->frist || neu < *k.z_->frist) k.z_->frist = neu;
  return k;
}

std::optional<Uhr::time_point> Kontext::Frist() const {
  std::lock_guard l(z_->mu);
  return z_->frist;
}

void Kontext::Abbrechen() const { z_->beende(false); }

bool Kontext::Abgebrochen() const { return z_->pruefe(); }

bool Kontext::Abgelaufen() const {
  // Records a deadline that has passed but that nobody has noticed yet.
  z_->pruefe();
  std::lock_guard l(z_->mu);
  return z_->abgelaufen;
}

bool Kontext::Warte(Dauer dauer) const {
  auto bis = Uhr::now() + dauer;
  {
    std::unique_lock l(z_->mu);
    while (!z_->ende) {
      auto ziel = bis;
      if (z_->frist && *z_->frist < ziel) ziel = *z_->frist;
      if (z_->cv.wait_until(l, ziel) == std::cv_status::timeout && Uhr::now() >= ziel) break;
    }
    if (z_->ende) return true;
  }
  // Tells the two timeouts apart: waiting 1000 ms with a deadline in 300 ms stops at 300 and
  // returns true.
  return z_->pruefe();
}

void Kontext::WarteBisEnde() const {
  while (!Warte(Dauer(60'000))) {
  }
}

Kontext::Anmeldung Kontext::BeiEnde(std::function<void()> f) const {
  std::unique_lock l(z_->mu);
  if (z_->ende) {
    l.unlock();
    f();
    return {};
  }
  auto id = z_->naechsteId++;
  z_->rufe.emplace(id, std::move(f));
  return Anmeldung(z_, id);
}

Kontext::Anmeldung& Kontext::Anmeldung::operator=(Anmeldung&& o) noexcept {
  if (this != &o) {
    loese();
    z_ = std::move(o.z_);
    id_ = o.id_;
  }
  return *this;
}

Kontext::Anmeldung::~Anmeldung() { loese(); }

void Kontext::Anmeldung::loese() {
  if (!z_) return;
  std::unique_lock l(z_->mu);
  z_->rufe.erase(id_);
  // A callback that is running right now must finish before its owner goes away, unless it is this
  // thread that runs it (the callback itself dropped the last owner).
  if (z_->rufThread != std::this_thread::get_id())
    z_->rufFertig.wait(l, [&] { return z_->rufeLaeuft != id_; });
  // Unlocked first, since reset may destroy the state and its mutex.
  l.unlock();
  z_.reset();
}

bool Ticker::Warte(const Kontext& k) {
  auto jetzt = Uhr::now();
  // With a 100 ms beat, due at 1000 and now 1250, this moves to 1200: one tick at once, the next
  // at 1300.
  if (naechster_ <= jetzt) naechster_ += ((jetzt - naechster_) / takt_) * takt_;
  auto warten = std::chrono::duration_cast<Dauer>(naechster_ - Uhr::now());
  if (warten.count() > 0 && k.Warte(warten)) return false;
  if (k.Abgebrochen()) return false;
  naechster_ += takt_;
  return true;
}

}  // namespace tandril::basis
