// The picture of a capture at the size the stream asks for: rows of blue, green, red, fourth byte copied,
// or scaled down with libyuv's box filter, into a buffer of the capture's store. Shared by the X11 and the
// Wayland capture.
#pragma once

#include <cstdint>

#include "plattform/bild.h"
#include "plattform/bildvorrat.h"

namespace tandril::plattform {

// Picture size for a source of w x h limited to `maxBreite` (<= 0: unlimited); height rounded down.
struct Masse {
  int breite = 0, hoehe = 0;
};
Masse Bildmasse(int w, int h, int maxBreite);

// `quelle` holds h rows of w pixels, `zeile` bytes apart; the result is `m.breite` x `m.hoehe`.
Bild Umgerechnet(const std::uint8_t* quelle, int zeile, int w, int h, Masse m, Bildvorrat& vorrat);

}  // namespace tandril::plattform
