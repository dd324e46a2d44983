// Process integration on Windows: data folder, link scheme, single instance, elevated restart.
#pragma once

#include <windows.h>

#include <mutex>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "plattform/prozess.h"

namespace tandril::plattform::win {

// The parameters of the elevated start: empty without link, else the link without double quotes, quoted.
std::wstring AdminParameter(const std::string& link);

class WinProzess final : public Prozess {
 public:
  WinProzess() = default;
  ~WinProzess() override;

  bool Einzig(const std::string& link, std::function<void(const std::string&)> weiter) override;
  std::expected<void, std::string> RegistriereLinks() override;
  std::expected<void, NeustartFehler> AlsAdminNeuStarten(const std::string& link) override;
  void Angezeigt() override {}
  bool KannAdmin() override { return true; }
  bool IstAdmin() override;
  std::string DatenOrdner() override;
  // Stops the watcher without waiting for it (the guard stays until the process ends).
  void Abschied() override { stopp_.Schliesse(); }
  void Stopp() override;

 private:
  std::mutex mu_;
  HANDLE waechter_ = nullptr;  // the single-instance mutex while this instance holds it
  basis::StoppSignal stopp_;
  basis::Aufgaben aufgaben_;
};

}  // namespace tandril::plattform::win
