// The JPEG quality of tiles that keep changing at the level "auto": as high as lets the link refresh
// all of them about four times a second, never above the level's quality and never below a floor at
// which screen text stays readable. Chosen from the bytes per tile the last frame measured and the
// bytes the link drains per cycle; resting tiles are refined to the level's quality by the encoder.
//
// Thread rules: one thread at a time (the picture loop's).
#pragma once

#include <cstdint>

#include "bild/kodierer.h"

namespace tandril::sitzung {

class Guete {
 public:
  // Below this, small text gets hard to read (examples in the project's notes on picture quality).
  static constexpr int Boden = 30;

  explicit Guete(int stufe) : stufe_(stufe), aktuell_(stufe) {}

  // The quality for the next frame. `budget`: bytes the link drains per cycle of `zyklusMs`, 0 when the
  // link takes whatever comes; `letzte`: what the encoder did with the last frame.
  int Waehle(std::uint64_t budget, double zyklusMs, const bild::Bilanz& letzte);

 private:
  int stufe_;
  int aktuell_;
};

}  // namespace tandril::sitzung
