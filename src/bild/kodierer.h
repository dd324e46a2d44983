// The tile frame encoder: turns a stream of pictures into the messages of the "bild" channel
// (see bild/format.h). Only tiles whose bytes differ from what the viewer has are encoded; a key frame
// (first picture, size change, or after `Vergiss`) carries every tile.
//
// A frame may carry only part of what is due (`Vorgabe::budget`): the tiles around the pointer first (as
// a frame of their own ahead of the rest; a tile that went with the last frame waits its turn), then
// those that have waited longest. A tile left out is not taken into the encoder's previous picture, so it
// stays due and goes out later. Tiles that keep changing may go at a lower quality
// (`Vorgabe::bewegt`); once they have rested for `Ruhezeit` they are sent again at the encoder's quality,
// so a still picture ends exactly as a fresh encoding at that quality would draw it.
//
// Thread rules: `Kodiere`, `Faellig` and `Letzte` are called by one thread at a time; `Vergiss`,
// `Vergessen` and `SetzeQualitaet` may be called from any thread at any time. The encoder owns a few
// worker threads for the JPEG work; they end when it is destroyed. A moved-from encoder may only be
// assigned or destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "bild/format.h"
#include "plattform/bild.h"

namespace tandril::bild {

// How long a tile must stay unchanged before it counts as resting.
inline constexpr std::chrono::milliseconds Ruhezeit{200};
// The tiles whose area lies within this many pixels of the pointer are its surroundings.
inline constexpr int Umkreis = 64;

struct Punkt {
  int x = 0;
  int y = 0;
};

// What one frame may carry; the default is every due tile at the encoder's quality.
struct Vorgabe {
  // Bytes a frame should carry: tiles go in order until this much is encoded, at least one. 0: no limit.
  std::size_t budget = 0;
  // The pointer in the picture's pixels; the changed tiles around it go first.
  std::optional<Punkt> zeiger;
  // JPEG quality of tiles that keep changing (and of a key frame); 0 or above the encoder's quality:
  // the encoder's quality.
  int bewegt = 0;
  // The moment of the picture: how long tiles have waited and rested is measured against it.
  std::chrono::steady_clock::time_point jetzt = std::chrono::steady_clock::now();
};

// What the last `Kodiere` did.
struct Bilanz {
  std::size_t kacheln = 0;        // tiles sent
  std::size_t bewegte = 0;        // tiles of the picture that keep changing (twice within `Ruhezeit`)
  std::size_t faellig = 0;        // tiles still due after the frame: changed and left out, or to be refined
  int qualitaetBewegt = 0;        // the quality of changing tiles in this frame
  std::size_t kachelnBewegt = 0;  // tiles of the frame encoded at that quality …
  std::size_t bytesBewegt = 0;    // … and their bytes
};

class Kodierer {
 public:
  // A new encoder: no previous picture, frame number 0, no key frame pending.
  static Kodierer Neu(int qualitaet);

  Kodierer(Kodierer&&) noexcept;
  Kodierer& operator=(Kodierer&&) noexcept;
  ~Kodierer();

  // The messages of one frame (start, tiles in row-major order, end), each owned by the caller; with a
  // budget, two such frames when the pointer's surroundings go ahead of other tiles. Empty when the
  // picture is empty or unreadable (a pending key frame stays pending) or nothing is due.
  std::vector<Nachricht> Kodiere(const plattform::Bild& bild, const Vorgabe& vorgabe = {});

  // Tiles are due without a new picture: left out of a frame, or sent below the encoder's quality.
  bool Faellig() const;
  const Bilanz& Letzte() const;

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
