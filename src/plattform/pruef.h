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
  // For benchmarks only (TANDRIL_PRUEF_VOLLBILD=1): a screen-like 1920 x 1080 picture whose every tile
  // changes from one picture to the next (lines of glyphs that scroll sideways), drawn every 50 ms; with
  // `zeiger`, that platform's pointer marker on top, as in the normal test picture.
  static Bild ZeichneVoll(int breite, int hoehe, std::uint64_t k, Bildvorrat& vorrat, const Pruef* zeiger = nullptr);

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
  // The marker of the pointer's position (a 24-pixel square whose colour counts the inputs).
  void zeichneZeiger(std::uint8_t* pixel, int breite, int hoehe) const;

  std::unique_ptr<System> innen_;
  mutable std::mutex mu_;
  std::vector<std::string> eingaben_;
  double zx_ = 0, zy_ = 0;
};

// The fixed size of a test capture of `schirm` scaled to `maxBreite`.
struct Groesse {
  int breite, hoehe;
};
Groesse TestbildGroesse(const std::string& schirm, int maxBreite);

// The text of the test file (lines "Zeile 000000: Velkor Tandril, Prüfdatei vom dd.mm.yyyy HH:MM").
std::string PruefdateiText();

}  // namespace tandril::plattform
