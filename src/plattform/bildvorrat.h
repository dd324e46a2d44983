// Picture buffers for a capture, used again once no frame holds them any more. A capture publishes a
// fresh buffer with every frame (a published frame is never written again); taking a fresh allocation
// of several megabytes every 50 ms makes the system map, fault in and zero every page anew, which costs
// more than filling the picture.
//
// Thread rules: `Nimm` may be called from any thread. A buffer comes back to the store when the last
// shared pointer to it goes, on whichever thread that is; buffers that outlive the store are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandril::plattform {

class Bildvorrat {
 public:
  // Keeps at most `behalten` unused buffers.
  explicit Bildvorrat(std::size_t behalten = 3);
  ~Bildvorrat();
  Bildvorrat(const Bildvorrat&) = delete;
  Bildvorrat& operator=(const Bildvorrat&) = delete;

  // A buffer of exactly `groesse` bytes that nobody else holds; its content is whatever it held last
  // (zeros when new), so the caller writes every byte. Throws std::bad_alloc like `new`.
  std::shared_ptr<std::vector<std::uint8_t>> Nimm(std::size_t groesse);

  struct Lager;

 private:
  std::shared_ptr<Lager> lager_;
};

}  // namespace tandril::plattform
