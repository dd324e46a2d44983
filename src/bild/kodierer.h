// The tile frame encoder: turns a stream of pictures into the messages of the "bild" channel
// (see bild/format.h). Only tiles whose bytes changed since the last sent picture are encoded;
// a key frame (first picture, size change, or after `Vergiss`) carries every tile.
//
// Thread rules: `Kodiere` is called by one thread at a time; `Vergiss`, `Vergessen` and
// `SetzeQualitaet` may be called from any thread at any time. The encoder owns a few worker threads
// for the JPEG work; they end when it is destroyed. A moved-from encoder may only be assigned or destroyed.
#pragma once

#include <memory>
#include <vector>

#include "bild/format.h"
#include "plattform/bild.h"

namespace tandril::bild {

class Kodierer {
 public:
  // A new encoder: no previous picture, frame number 0, no key frame pending.
  static Kodierer Neu(int qualitaet);

  Kodierer(Kodierer&&) noexcept;
  Kodierer& operator=(Kodierer&&) noexcept;
  ~Kodierer();

  // The messages of one frame (start, changed tiles, end), each owned by the caller; empty when the
  // picture is empty or unreadable (a pending key frame stays pending) or nothing changed.
  std::vector<Nachricht> Kodiere(const plattform::Bild& bild);

  // The next `Kodiere` that encodes a picture sends every tile.
  void Vergiss();
  bool Vergessen() const;

  // JPEG quality (1 to 100; values outside are taken as the nearest end) for tiles encoded afterwards.
  void SetzeQualitaet(int qualitaet);

  struct Innen;

 private:
  explicit Kodierer(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> i_;
};

}  // namespace tandril::bild
