// The messages of the "bild" channel: a frame is one start, its changed tiles in row-major order of
// the 128 × 128 grid, and one end. Integers are unsigned little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandril::bild {

// One binary message of the channel.
using Nachricht = std::vector<std::uint8_t>;

inline constexpr int KachelSeite = 128;

enum class Art : std::uint8_t { Start = 1, Kachel = 2, Ende = 3 };

inline constexpr std::size_t StartLaenge = 9;  // kind, nr (4), width (2), height (2)
inline constexpr std::size_t KachelKopf = 9;   // kind, x, y, w, h (2 each), then the JPEG
inline constexpr std::size_t EndeLaenge = 5;   // kind, nr (4)

// One tile of the grid: top-left corner and size in pixels.
struct Stueck {
  int x = 0;
  int y = 0;
  int b = 0;
  int h = 0;
  bool operator==(const Stueck&) const = default;
};

inline void Schreibe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Schreibe32(std::uint8_t* p, std::uint32_t v) {
  Schreibe16(p, v);
  Schreibe16(p + 2, v >> 16);
}
inline std::uint32_t Lies16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t Lies32(const std::uint8_t* p) { return Lies16(p) | (Lies16(p + 2) << 16); }

inline Nachricht FrameStart(std::uint32_t nr, int breite, int hoehe) {
  Nachricht m(StartLaenge);
  m[0] = static_cast<std::uint8_t>(Art::Start);
  Schreibe32(&m[1], nr);
  Schreibe16(&m[5], static_cast<std::uint32_t>(breite));  // low 16 bits
  Schreibe16(&m[7], static_cast<std::uint32_t>(hoehe));
  return m;
}

inline Nachricht FrameEnde(std::uint32_t nr) {
  Nachricht m(EndeLaenge);
  m[0] = static_cast<std::uint8_t>(Art::Ende);
  Schreibe32(&m[1], nr);
  return m;
}

inline void SchreibeKachelKopf(std::uint8_t* p, const Stueck& s) {
  p[0] = static_cast<std::uint8_t>(Art::Kachel);
  Schreibe16(p + 1, static_cast<std::uint32_t>(s.x));
  Schreibe16(p + 3, static_cast<std::uint32_t>(s.y));
  Schreibe16(p + 5, static_cast<std::uint32_t>(s.b));
  Schreibe16(p + 7, static_cast<std::uint32_t>(s.h));
}

// The tile of the grid whose top-left corner is (x, y) in a picture of that size.
inline Stueck KachelBei(int x, int y, int breite, int hoehe) {
  int b = breite - x < KachelSeite ? breite - x : KachelSeite;
  int h = hoehe - y < KachelSeite ? hoehe - y : KachelSeite;
  return {x, y, b, h};
}

}  // namespace tandril::bild
