#include "plattform/bildvorrat.h"

#include <mutex>

namespace tandril::plattform {

struct Bildvorrat::Lager {
  explicit Lager(std::size_t n) : behalten(n) {}

  // Takes back a buffer whose last holder let go; the shared pointer's release ordering makes every
  // reader's access happen before the buffer is handed out again under `mu`.
  void zurueck(std::vector<std::uint8_t>* v) {
    std::unique_ptr<std::vector<std::uint8_t>> p(v);
    std::lock_guard l(mu);
    if (frei.size() < behalten) frei.push_back(std::move(p));
  }

  const std::size_t behalten;
  std::mutex mu;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> frei;  // under mu
};

Bildvorrat::Bildvorrat(std::size_t behalten) : lager_(std::make_shared<Lager>(behalten)) {}

Bildvorrat::~Bildvorrat() = default;

std::shared_ptr<std::vector<std::uint8_t>> Bildvorrat::Nimm(std::size_t groesse) {
  std::unique_ptr<std::vector<std::uint8_t>> v;
  {
    std::lock_guard l(lager_->mu);
    auto& frei = lager_->frei;
    for (auto it = frei.begin(); it != frei.end(); ++it) {
      if ((*it)->size() == groesse) {
        v = std::move(*it);
        frei.erase(it);
        break;
      }
    }
    // Buffers of another size (the picture size changed) are not wanted any more.
    if (!v) frei.clear();
  }
  if (!v) v = std::make_unique<std::vector<std::uint8_t>>(groesse);
  std::weak_ptr<Lager> lager = lager_;
  return {v.release(), [lager](std::vector<std::uint8_t>* p) {
            if (auto l = lager.lock()) {
              l->zurueck(p);
            } else {
              delete p;
            }
          }};
}

}  // namespace tandril::plattform
