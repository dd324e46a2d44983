/*
 * Runs queued work on one thread, with one mutex guarding the queue and both flags.
 */
#include "basis/reihe.h"

namespace tandril::basis {

Reihe::Reihe(std::size_t grenze) : grenze_(grenze), task_([this] { lauf(); }) {}

Reihe::~Reihe() { Stopp(); }

bool Reihe::Gib(std::function<void()> arbeit, std::size_t ueber) {
  {
    std::lock_guard l(mu_);
    // Subtracting avoids overflow in grenze_ + ueber. With 10 and 2, the 12th waiting item is
    // taken and the 13th refused.
    if (ende_ || (warte_.size() >= grenze_ && warte_.size() - grenze_ >= ueber)) return false;
    warte_.push_back(std::move(arbeit));
  }
  cv_.notify_one();
  return true;
}

void Reihe::Stopp() {
  {
    std::lock_guard l(mu_);
    ende_ = true;
    warte_.clear();
  }
  cv_.notify_all();
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

std::size_t Reihe::Laenge() {
  std::lock_guard l(mu_);
  return warte_.size() + (laeuft_ ? 1 : 0);
}

void Reihe::lauf() {
  std::unique_lock l(mu_);
  for (;;) {
    cv_.wait(l, [this] { return ende_ || !warte_.empty(); });
    if (ende_) return;
    auto arbeit = std::move(warte_.front());
    warte_.pop_front();
    laeuft_ = true;
    // Unlocked while the item runs, so it may call Gib or Laenge itself.
    l.unlock();
    arbeit();
    l.lock();
    laeuft_ = false;
  }
}

}  // namespace tandril::basis
