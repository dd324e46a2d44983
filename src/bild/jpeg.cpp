#include "bild/jpeg.h"

#include <turbojpeg.h>

namespace tandril::bild {

// Full colour resolution: coloured text (links, highlighting, error texts) stays legible. 4:2:0 would
// save about a quarter of the time but only about 5 % of the bytes on screen content.
int Unterabtastung() { return TJSAMP_444; }

Packer::Packer() : tj_(tjInitCompress()) {}

Packer::~Packer() {
  if (puffer_) tjFree(puffer_);
  if (tj_) tjDestroy(tj_);
}

std::span<const std::uint8_t> Packer::Packe(const std::uint8_t* pixel, int zeile, int b, int h, int qualitaet) {
  if (!tj_ || b <= 0 || h <= 0) return {};
  // The worst case for this size: with it TurboJPEG never reallocates, so one buffer serves every tile.
  unsigned long noetig = tjBufSize(b, h, Unterabtastung());
  if (noetig == static_cast<unsigned long>(-1)) return {};
  if (noetig > groesse_) {
    if (puffer_) tjFree(puffer_);
    puffer_ = tjAlloc(static_cast<int>(noetig));
    groesse_ = puffer_ ? noetig : 0;
    if (!puffer_) return {};
  }
  unsigned long laenge = groesse_;
  if (tjCompress2(tj_, pixel, b, zeile, h, TJPF_BGRX, &puffer_, &laenge, Unterabtastung(), qualitaet,
                  TJFLAG_NOREALLOC) != 0) {
    return {};
  }
  return {puffer_, static_cast<std::size_t>(laenge)};
}

Entpacker::Entpacker() : tj_(tjInitDecompress()) {}

Entpacker::~Entpacker() {
  if (tj_) tjDestroy(tj_);
}

bool Entpacker::Groesse(std::span<const std::uint8_t> jpeg, int& b, int& h) {
  if (!tj_ || jpeg.empty()) return false;
  int unter = 0, farbraum = 0;
  return tjDecompressHeader3(tj_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &b, &h, &unter,
                             &farbraum) == 0;
}

bool Entpacker::Entpacke(std::span<const std::uint8_t> jpeg, std::uint8_t* ziel, int zeile, int b, int h) {
  if (!tj_ || jpeg.empty()) return false;
  return tjDecompress2(tj_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), ziel, b, zeile, h, TJPF_BGRX,
                       0) == 0;
}

}  // namespace tandril::bild
