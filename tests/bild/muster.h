// Screen-like test pictures: flat desktop and window areas, title bars and lines of dark glyphs on
// light ground, the kind of content the encoder sees most. Deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bild/format.h"
#include "plattform/bild.h"

namespace tandril::bild::muster {

// A picture buffer that tests may still change before publishing it as a `Bild`.
struct Leinwand {
  int breite = 0;
  int hoehe = 0;
  int zeile = 0;
  std::vector<std::uint8_t> pixel;

  Leinwand(int b, int h, int z = 0) : breite(b), hoehe(h), zeile(z ? z : 4 * b), pixel(std::size_t(zeile) * h, 0) {}

  std::uint8_t* bei(int x, int y) { return pixel.data() + std::size_t(zeile) * y + 4 * std::size_t(x); }

  void setze(int x, int y, std::uint32_t bgrx) {
    std::uint8_t* p = bei(x, y);
    p[0] = static_cast<std::uint8_t>(bgrx);
    p[1] = static_cast<std::uint8_t>(bgrx >> 8);
    p[2] = static_cast<std::uint8_t>(bgrx >> 16);
    p[3] = static_cast<std::uint8_t>(bgrx >> 24);
  }

  void fuelle(int x0, int y0, int b, int h, std::uint32_t bgrx) {
    const int von = std::max(0, x0), bis = std::min(breite, x0 + b);
    const int oben = std::max(0, y0), unten = std::min(hoehe, y0 + h);
    if (von >= bis || oben >= unten) return;
    // one row pixel by pixel, the others copied from it (the sanitizer builds check every single store)
    for (int x = von; x < bis; ++x) setze(x, oben, bgrx);
    for (int y = oben + 1; y < unten; ++y) std::copy_n(bei(von, oben), 4 * std::size_t(bis - von), bei(von, y));
  }

  // Lines of 7 × 12 glyphs in `farbe` on what is there, like text in a window.
  void text(int x0, int y0, int b, int h, std::uint32_t farbe, std::mt19937& zufall) {
    for (int zy = y0 + 2; zy + 12 <= std::min(hoehe, y0 + h); zy += 16) {
      int ende = std::min(breite, x0 + b) - 8;
      int x = x0 + 2;
      while (x < ende) {
        int wort = 2 + static_cast<int>(zufall() % 8);
        for (int z = 0; z < wort && x < ende; ++z, x += 8) {
          std::uint32_t form = zufall();
          for (int gy = 0; gy < 12; ++gy) {
            for (int gx = 0; gx < 7; ++gx) {
              // vertical and horizontal strokes, as letters have
              bool strich = ((form >> (gx % 5)) & 1 && gy > 2 && gy < 11 && gx % 3 == 0) ||
                            ((form >> (8 + gy % 7)) & 1 && gy % 4 == 3 && gx > 0 && gx < 6);
              if (strich) setze(x + gx, zy + gy, farbe);
            }
          }
        }
        x += 8;
      }
    }
  }

  plattform::Bild bild() const {
    return plattform::Bild{breite, hoehe, zeile, std::make_shared<const std::vector<std::uint8_t>>(pixel)};
  }
};

// Every tile of the grid of a picture of that size, row-major.
inline std::vector<Stueck> Raster(int breite, int hoehe) {
  std::vector<Stueck> k;
  for (int y = 0; y < hoehe; y += KachelSeite)
    for (int x = 0; x < breite; x += KachelSeite) k.push_back(KachelBei(x, y, breite, hoehe));
  return k;
}

inline Leinwand Bildschirm(int breite, int hoehe, std::uint32_t saat = 1, int zeile = 0) {
  Leinwand l(breite, hoehe, zeile);
  std::mt19937 zufall(saat);
  l.fuelle(0, 0, breite, hoehe, 0xff6e4a2aU);  // desktop
  int fenster = 3 + static_cast<int>(zufall() % 3);
  for (int f = 0; f < fenster; ++f) {
    int b = breite / 3 + static_cast<int>(zufall() % (breite / 2 + 1));
    int h = hoehe / 3 + static_cast<int>(zufall() % (hoehe / 2 + 1));
    int x = static_cast<int>(zufall() % (breite - b / 2 + 1)) - b / 8;
    int y = static_cast<int>(zufall() % (hoehe - h / 2 + 1));
    l.fuelle(x, y, b, h, 0xfff4f4f4U);
    l.fuelle(x, y, b, 28, f % 2 ? 0xffd07830U : 0xff303030U);
    l.text(x + 6, y + 6, b / 2, 16, 0xffffffffU, zufall);
    l.fuelle(x + 8, y + 40, b / 5, h - 48, 0xffe6e0dcU);  // side bar
    l.text(x + 10, y + 44, b / 5 - 4, h - 56, 0xff404040U, zufall);
    l.text(x + b / 5 + 16, y + 40, b - b / 5 - 24, h - 48, 0xff202020U, zufall);
  }
  l.fuelle(0, hoehe - 40, breite, 40, 0xff202020U);  // task bar
  l.text(40, hoehe - 34, breite / 3, 20, 0xffe0e0e0U, zufall);
  return l;
}

}  // namespace tandril::bild::muster
