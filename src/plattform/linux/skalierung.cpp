/*
 * Limits a capture's size to a maximum width and fills a store buffer with gapless rows, scaling
 * only when the sizes differ.
 */
#include "plattform/linux/skalierung.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

namespace tandril::plattform {

Masse Bildmasse(int w, int h, int maxBreite) {
  // Multiplied as long long, since the product can exceed int: 1366 x 768 limited to 1000 gives
  // 768000 / 1366 = 562.
  if (maxBreite > 0 && maxBreite < w) return {maxBreite, static_cast<int>(static_cast<long long>(maxBreite) * h / w)};
  return {w, h};
}

Bild Umgerechnet(const std::uint8_t* quelle, int zeile, int w, int h, Masse m, Bildvorrat& vorrat) {
  const int W = m.breite, H = m.hoehe;
  auto pixel = vorrat.Nimm(static_cast<std::size_t>(W) * H * 4);
  if (W != w || H != h) {
    libyuv::ARGBScale(quelle, zeile, w, h, pixel->data(), 4 * W, W, H, libyuv::kFilterBox);
  } else {
    // CopyPlane takes its width in bytes, hence 4 * W.
    libyuv::CopyPlane(quelle, zeile, pixel->data(), 4 * W, 4 * W, H);
  }
  return Bild{.Breite = W, .Hoehe = H, .Zeile = 4 * W, .Pixel = std::move(pixel)};
}

}  // namespace tandril::plattform
