// A stand-in for the picture channel with everything below it: a send buffer of whole messages that
// leave at `rate` bytes per second, as the picture loop sees it when it looks every 50 ms.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "basis/kontext.h"

namespace tandril::sitzung::test {

struct Kanal {
  struct Nachricht {
    std::uint64_t bytes;
    int marke = -1;  // the caller's, reported when the message has left
  };

  double rate;
  std::deque<Nachricht> nachrichten;
  double guthaben = 0;

  std::uint64_t Gepuffert() const {
    std::uint64_t n = 0;
    for (const auto& m : nachrichten) n += m.bytes;
    return n;
  }
  // `d` passes; the marks of the messages that left meanwhile.
  std::vector<int> Laufe(basis::Dauer d) {
    std::vector<int> weg;
    guthaben += rate * std::chrono::duration<double>(d).count();
    while (!nachrichten.empty() && guthaben >= static_cast<double>(nachrichten.front().bytes)) {
      guthaben -= static_cast<double>(nachrichten.front().bytes);
      weg.push_back(nachrichten.front().marke);
      nachrichten.pop_front();
    }
    if (nachrichten.empty()) guthaben = 0;  // an idle channel saves nothing up
    return weg;
  }
  void Sende(std::uint64_t bytes, int marke = -1) { nachrichten.push_back({bytes, marke}); }
  // A frame of `bytes` in messages of about one tile each.
  void SendeFrame(std::uint64_t bytes) {
    for (std::uint64_t rest = bytes; rest > 0;) {
      auto m = std::min<std::uint64_t>(rest, 48'000);
      Sende(m);
      rest -= m;
    }
  }
};

}  // namespace tandril::sitzung::test
