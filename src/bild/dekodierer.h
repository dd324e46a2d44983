// Rebuilds the picture from the messages of the "bild" channel (the viewer's side of bild/format.h).
// Thread rules: one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bild/format.h"
#include "plattform/bild.h"

namespace tandril::bild {

class Entpacker;

class Dekodierer {
 public:
  Dekodierer();
  Dekodierer(Dekodierer&&) noexcept;
  Dekodierer& operator=(Dekodierer&&) noexcept;
  ~Dekodierer();

  // Takes the next message in channel order; true when it ended a frame. A message that breaks the
  // format is refused with the reason and counts for nothing (a damaged JPEG may have drawn part of
  // its tile). A start in the middle of a frame begins a new one (a restarted sender begins again).
  std::expected<bool, std::string> Nimm(std::span<const std::uint8_t> nachricht);

  int Breite() const { return breite_; }
  int Hoehe() const { return hoehe_; }
  // Number of the last completed frame; 0 before the first.
  std::uint32_t Nr() const { return nr_; }
  // Every tile of the grid has arrived since the picture got its size.
  bool Vollstaendig() const { return breite_ > 0 && fehlend_ == 0; }
  // The tiles of the last completed frame, in the order they arrived.
  const std::vector<Stueck>& Kacheln() const { return kacheln_; }
  // The picture as rebuilt so far: blue, green, red, 255; rows 4 × width bytes; black where no tile came.
  const std::vector<std::uint8_t>& Pixel() const { return pixel_; }
  // A copy of the picture as a `Bild`.
  plattform::Bild Bild() const;

 private:
  std::expected<bool, std::string> start(std::span<const std::uint8_t> m);
  std::expected<bool, std::string> kachel(std::span<const std::uint8_t> m);
  std::expected<bool, std::string> ende(std::span<const std::uint8_t> m);

  std::unique_ptr<Entpacker> jpeg_;
  std::vector<std::uint8_t> pixel_;
  int breite_ = 0;
  int hoehe_ = 0;
  std::uint32_t nr_ = 0;
  bool imFrame_ = false;
  std::uint32_t laufendNr_ = 0;
  std::vector<Stueck> laufend_;
  std::vector<Stueck> kacheln_;
  std::vector<std::uint8_t> bekommen_;  // per tile of the grid since the size was set
  std::size_t fehlend_ = 0;
};

}  // namespace tandril::bild
