// Thin owners of TurboJPEG handles: a compressor that writes into one reused buffer and a
// decompressor into a caller's picture. Both take and give pixels as blue, green, red, fourth byte.
// Thread rules: one object per thread; objects never share state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandril::bild {

// Chroma subsampling of every JPEG this package writes.
int Unterabtastung();

class Packer {
 public:
  Packer();
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  ~Packer();

  // Compresses a b × h area whose top-left pixel is at `pixel`, rows `zeile` bytes apart, as one
  // baseline JPEG. The result stays valid until the next call; empty on failure.
  std::span<const std::uint8_t> Packe(const std::uint8_t* pixel, int zeile, int b, int h, int qualitaet);

 private:
  void* tj_ = nullptr;
  unsigned char* puffer_ = nullptr;
  unsigned long groesse_ = 0;  // bytes allocated in puffer_
};

class Entpacker {
 public:
  Entpacker();
  Entpacker(const Entpacker&) = delete;
  Entpacker& operator=(const Entpacker&) = delete;
  ~Entpacker();

  // Reads width and height of a JPEG image; false when it is not one.
  bool Groesse(std::span<const std::uint8_t> jpeg, int& b, int& h);
  // Decodes a JPEG of b × h pixels into `ziel` (rows `zeile` bytes apart); the fourth byte becomes 255.
  bool Entpacke(std::span<const std::uint8_t> jpeg, std::uint8_t* ziel, int zeile, int b, int h);

 private:
  void* tj_ = nullptr;
};

}  // namespace tandril::bild
