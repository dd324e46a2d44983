// The "bild" channel as the viewer reads it: the input is a run of messages, each preceded by a two-byte
// length (little end first). Nothing crashes, and the picture always has the size the decoder reports.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bild/dekodierer.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  bild::Dekodierer d;
  std::size_t i = 0;
  while (i + 2 <= n) {
    std::size_t laenge = daten[i] | (std::size_t{daten[i + 1]} << 8);
    i += 2;
    if (laenge > n - i) laenge = n - i;
    (void)d.Nimm(std::span(daten + i, laenge));
    i += laenge;
    if (d.Breite() < 0 || d.Hoehe() < 0) std::abort();
    if (d.Pixel().size() != std::size_t(d.Breite()) * std::size_t(d.Hoehe()) * 4) std::abort();
  }
  return 0;
}
