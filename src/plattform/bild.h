// A captured picture and a running capture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandril::plattform {

// One captured frame: `Hoehe` rows, top row first, each `Zeile` bytes; every pixel is 4 bytes in the
// order blue, green, red, fourth byte (no colour, but it takes part in the encoder's comparison).
// A published frame is never written again: its buffer is shared, not copied.
struct Bild {
  int Breite = 0;
  int Hoehe = 0;
  int Zeile = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> Pixel;

  const std::uint8_t* Daten() const { return Pixel ? Pixel->data() : nullptr; }
  bool Leer() const { return Breite <= 0 || Hoehe <= 0 || !Pixel; }
};

// Why a capture ended by itself: what the technician reads, and what the customer reads (with the way to
// try again, where there is one).
struct Aufnahmeende {
  std::string Techniker;
  std::string Kunde;
};

// A running screen capture.
// Thread rules: both operations may be called from any thread.
class Aufnahme {
 public:
  virtual ~Aufnahme() = default;

  struct Stand {
    Bild bild;
    std::uint64_t nr = 0;    // grows by one with every captured frame
    bool verfuegbar = false;  // false until the first frame exists
  };
  // The newest frame; after `Stopp` it keeps returning the last one.
  virtual Stand Neuestes() = 0;
  // Ends the capture; a second call does nothing.
  virtual void Stopp() = 0;
  // Why the capture has ended by itself, when it has: a desktop that asks the customer before it shares
  // the screen may be refused, or the customer may stop the sharing there. Captures that cannot end by
  // themselves never report one.
  virtual std::optional<Aufnahmeende> Fehler() { return std::nullopt; }
};

}  // namespace tandril::plattform
