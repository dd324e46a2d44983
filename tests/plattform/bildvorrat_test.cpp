#include "plattform/bildvorrat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using tandril::plattform::Bildvorrat;

namespace {

// A buffer comes back once nobody holds it; one still held (by a published frame) is never handed out.
TEST(Bildvorrat, GibtNurFreieGleichGrossePufferWieder) {
  Bildvorrat v(2);
  auto a = v.Nimm(64);
  auto b = v.Nimm(64);
  ASSERT_EQ(a->size(), 64u);
  EXPECT_NE(a.get(), b.get());
  const auto* frei = a.get();
  (*a)[5] = 7;
  a.reset();
  auto c = v.Nimm(64);
  EXPECT_EQ(c.get(), frei);
  EXPECT_EQ((*c)[5], 7);  // handed out as it was left: the caller writes every byte
  EXPECT_NE(c.get(), b.get());

  // Another size (the picture size changed): a buffer of that size.
  c.reset();
  EXPECT_EQ(v.Nimm(32)->size(), 32u);
}

// At most `behalten` free buffers are kept; buffers that outlive the store are freed (LeakSanitizer
// and AddressSanitizer check that in their builds).
TEST(Bildvorrat, BehaeltHoechstensSovieleUndUeberlebtDenVorrat) {
  std::shared_ptr<std::vector<std::uint8_t>> uebrig;
  {
    Bildvorrat v(1);
    auto a = v.Nimm(16), b = v.Nimm(16);
    const auto* ersterFreier = a.get();
    a.reset();
    b.reset();  // the store is full: freed
    auto c = v.Nimm(16), d = v.Nimm(16);
    EXPECT_EQ(c.get(), ersterFreier);
    uebrig = std::move(c);
  }
  (*uebrig)[0] = 1;
  uebrig.reset();
}

// Frames let go on other threads while the capture takes new buffers.
TEST(Bildvorrat, FreigabeAufAnderenThreads) {
  Bildvorrat v(3);
  std::vector<std::thread> leser;
  std::atomic<int> falsch{0};
  for (int runde = 0; runde < 64; ++runde) {
    auto p = v.Nimm(4096);
    std::fill(p->begin(), p->end(), static_cast<std::uint8_t>(runde));
    leser.emplace_back([p = std::move(p), runde, &falsch] {
      for (auto x : *p) falsch += x != static_cast<std::uint8_t>(runde);
    });
  }
  for (auto& t : leser) t.join();
  EXPECT_EQ(falsch.load(), 0);  // no buffer was handed out again while a reader still held it
}

}  // namespace
