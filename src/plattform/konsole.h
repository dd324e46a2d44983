// The console window host: every script for the page is printed as the view's JSON on one line of
// standard output, and every line of standard input is one action. End of input closes the "window".
// It serves terminals and black-box tests of the real program.
//
// Thread rules: `StarteOberflaeche` runs on the main thread and reads standard input there; `JS` may be
// called from any thread (lines never interleave).
#pragma once

#include <atomic>
#include <mutex>

#include "basis/aufgaben.h"
#include "plattform/fenster.h"

namespace tandril::plattform {

class Konsole final : public Fenster {
 public:
  ~Konsole() override;
  bool StarteOberflaeche(const std::string& seite, Aktion aktion, std::function<void()> gezeigt,
                         std::function<void()> schliessen) override;
  void JS(const std::string& skript) override;
  void FensterModus(bool) override {}
  void NachVorn() override {}
  void Beenden() override;
  void mitFenster(std::function<void()> f) override;

 private:
  std::mutex mu_;
  std::atomic<bool> offen_{false};
  std::atomic<bool> ende_{false};
  basis::Aufgaben aktionen_;
};

}  // namespace tandril::plattform
