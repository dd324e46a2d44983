// The test platform: a complete System that wraps another one and replaces everything that would show
// or change the customer's desktop. Capture becomes an animated test picture that reacts to input;
// every input becomes an entry in a list and a log line "Testeingabe: ..."; clipboard, keep-awake, the
// file picker and the Downloads folder become harmless substitutes. Identity and the remaining desktop
// services are forwarded to the wrapped platform.
//
// Thread rules: every operation may be called from any thread. A capture draws on its own task, which
// `Stopp` (or dropping the capture) ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plattform/bildvorrat.h"
#include "plattform/system.h"

namespace tandril::plattform {

class Pruef final : public System {
 public:
  explicit Pruef(std::unique_ptr<System> innen);

  // The recorded inputs so far, in arrival order.
  std::vector<std::string> Eingaben() const;

  // Draws picture `k` of size breite x hoehe as the capture does, into a buffer of `vorrat` (exposed
  // for tests and benchmarks).
  Bild Zeichne(int breite, int hoehe, std::uint64_t k, Bildvorrat& vorrat) const;
  // The pointer's marker: a 24-pixel square at the position of the last move or click, whose colour counts
  // the recorded inputs.
  struct Marke {
    double x = 0, y = 0;
    std::size_t eingaben = 0;
  };
  struct Farbe {
    std::uint8_t blau, gruen, rot;
  };
  Marke Markenstand() const;
  static Farbe MarkenFarbe(std::size_t eingaben);
  static void ZeichneMarke(std::uint8_t* pixel, int breite, int hoehe, const Marke& marke);

  // For benchmarks only (TANDRIL_PRUEF_VOLLBILD=1): a screen-like 1920 x 1080 picture whose every tile
  // changes from one picture to the next (lines of glyphs that scroll sideways), drawn every 50 ms, with
  // the pointer's marker on top as in the normal test picture. Every whole tile carries the stamp of
  // picture `k` drawn at `ms` (see `Stempel`). While a mouse button is held down the capture draws
  // picture `k` again and again: the screen stands still.
  static Bild ZeichneVoll(int breite, int hoehe, std::uint64_t k, Bildvorrat& vorrat, std::optional<Marke> marke = {},
                          std::uint32_t ms = 0);

  // What a stamp of the full-change picture says: the picture's number (low 16 bits) and the moment it was
  // drawn (the steady clock's milliseconds, low 32 bits), so that a viewer can tell how old each part of its
  // picture is: 64 blocks of 4 × 4 pixels in the top-left 64 × 16 pixels of the tile, black for 1 and
  // white for 0, which survive JPEG at any usual quality.
  struct Stempel {
    std::uint16_t nr = 0;
    std::uint32_t ms = 0;
    bool operator==(const Stempel&) const = default;
  };
  // The stamp of the tile at (x, y) in a picture of 4 bytes per pixel; nothing when the tile has none
  // (narrower than a tile, or its check does not hold).
  static std::optional<Stempel> LiesStempel(const std::uint8_t* pixel, int zeile, int breite, int hoehe, int x, int y);

  // A mouse button is held down.
  bool Gehalten() const;

  void Bewege(const std::string& schirm, double x, double y) override;
  std::expected<std::vector<Bildschirm>, std::string> Bildschirme() override;
  std::string Downloads() override;
  void FrageBildschirm() override;
  void FrageSteuern() override;
  std::expected<basis::Objekt, std::string> Hardware(const basis::Kontext& abbruch) override;
  std::expected<void, std::string> Kombination(const std::string& name) override;
  void LasseAllesLos() override;
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y) override;
  std::string Name() override;
  void OeffneEinstellungen(const std::string& was) override;
  void Rad(double dx, double dy) override;
  std::string Rechnername() override;
  plattform::Rechte Rechte() override;
  Ablage SetzeZwischenablage(const std::string& text) override;
  std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm,
                                                                        int maxBreite) override;
  void Taste(const std::string& code, bool unten) override;
  std::expected<void, std::string> Text(const std::string& text, const std::function<bool()>& weiter) override;
  std::string Version() override;
  void WachHalten(bool an) override;
  Wahl WaehleDatei() override;
  void ZeigeDatei(const std::string& pfad) override;
  Zeigerstand Zeiger(const std::string& schirm) override;
  std::string Zwischenablage() override;

 private:
  void merke(std::string eintrag);

  std::unique_ptr<System> innen_;
  mutable std::mutex mu_;
  std::vector<std::string> eingaben_;
  double zx_ = 0, zy_ = 0;
  bool gehalten_ = false;
};

// The fixed size of a test capture of `schirm` scaled to `maxBreite`.
struct Groesse {
  int breite, hoehe;
};
Groesse TestbildGroesse(const std::string& schirm, int maxBreite);

// The text of the test file (lines "Zeile 000000: Velkor Tandril, Prüfdatei vom dd.mm.yyyy HH:MM").
std::string PruefdateiText();

}  // namespace tandril::plattform
