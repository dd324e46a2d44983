// The Windows platform object `win`: the `System` operations on the Win32 API.
// Inside the platform and its tests only; start-up uses windows.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "basis/kontext.h"
#include "plattform/gehalten.h"
#include "plattform/system.h"

namespace tandril::plattform::win {

// A rectangle on the virtual desktop in physical pixels; R and B exclusive.
struct Rechteck {
  LONG L = 0, T = 0, R = 0, B = 0;
  bool operator==(const Rechteck&) const = default;
};

// "\\.\DISPLAY2" becomes "Bildschirm 2": the leading "\\.\" goes, the first "DISPLAY" becomes "Bildschirm ".
std::string SchirmName(const std::string& geraet);

// Absolute SendInput coordinates (0..65535 over the virtual desktop) of the point (x, y), given as
// fractions of `r`, on the virtual desktop `vx, vy, cw, ch`. None when the desktop is degenerate.
struct Absolut {
  LONG x = 0, y = 0;
};
std::optional<Absolut> AbsolutePosition(const Rechteck& r, double x, double y, int vx, int vy, int cw, int ch);

// The folder for received files: the known folder when Windows names one, else USERPROFILE\Downloads,
// else the temporary folder.
std::wstring DownloadsAus(const std::wstring& bekannt, const std::wstring& profil, const std::wstring& temp);

class WinSystem final : public System {
 public:
  // `senden` receives every input record; the default passes it to SendInput. Tests record them.
  using Senden = std::function<void(const INPUT&)>;
  explicit WinSystem(Senden senden = {});
  ~WinSystem() override;

  void Bewege(const std::string& schirm, double x, double y) override;
  std::expected<std::vector<Bildschirm>, std::string> Bildschirme() override;
  std::string Downloads() override;
  void FrageBildschirm() override {}
  void FrageSteuern() override {}
  std::expected<basis::Objekt, std::string> Hardware(const basis::Kontext& abbruch) override;
  std::expected<void, std::string> Kombination(const std::string& name) override;
  void LasseAllesLos() override;
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y) override;
  std::string Name() override { return "windows"; }
  void OeffneEinstellungen(const std::string&) override {}
  void Rad(double dx, double dy) override;
  std::string Rechnername() override;
  plattform::Rechte Rechte() override { return {.Bildschirm = true, .Steuern = true}; }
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

  // The rectangle of a monitor; enumerates again once when the ID is unknown.
  std::optional<Rechteck> lage(const std::string& id);

 private:
  void sende(const INPUT& in);
  std::optional<Absolut> absolut(const std::string& schirm, double x, double y);

  Senden senden_;
  Gehalten gehalten_;

  std::mutex mu_;  // guards the fields below
  std::map<std::string, Rechteck> schirme_;
  double radRest_ = 0;
  double radRestX_ = 0;

  // Keep-awake: the task exists exactly while `wachStopp_` does.
  std::mutex wachMu_;
  std::optional<basis::StoppSignal> wachStopp_;
  std::thread wachTask_;
};

// The window host hands the platform its window thread: `dispatch` runs a function there with the main
// window's handle. Without one, the file picker runs unowned on the calling thread and the Explorer call
// does nothing.
using FensterWeg = std::function<void(std::function<void(HWND)>)>;
void SetzeFensterWeg(FensterWeg dispatch);

// The hardware report through PowerShell (Sammle).
std::expected<basis::Objekt, std::string> Sammle(const basis::Kontext& abbruch = basis::Kontext());

}  // namespace tandril::plattform::win
