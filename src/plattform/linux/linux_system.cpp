#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "basis/umgebung.h"
#include "hardware/hardware.h"
#include "hardware/linux_survey.h"
#include "plattform/linux/linux.h"
#include "plattform/linux/schale.h"
#include "plattform/linux/x11.h"

namespace tandril::plattform {

namespace {

// The X11 desktop: capture and input through X11, the window's desktop services, the Linux survey.
class LinuxSystem final : public System {
 public:
  void Bewege(const std::string& schirm, double x, double y) override { x11_.Bewege(schirm, x, y); }
  std::expected<std::vector<Bildschirm>, std::string> Bildschirme() override { return x11_.Bildschirme(); }
  std::string Downloads() override { return dienste_.Downloads(); }
  void FrageBildschirm() override {}
  void FrageSteuern() override {}
  std::expected<basis::Objekt, std::string> Hardware(const basis::Kontext& abbruch) override {
    auto wurzeln = hardware::Wurzeln::DieserRechner();
    wurzeln.frist = basis::Zeitwert("HARDWARE", basis::Dauer(60'000));
    auto bericht = hardware::LinuxErheben(wurzeln, abbruch);
    if (!bericht) return std::unexpected(bericht.error());
    return hardware::AlsKarte(*bericht);
  }
  std::expected<void, std::string> Kombination(const std::string& name) override { return x11_.Kombination(name); }
  void LasseAllesLos() override { x11_.LasseAllesLos(); }
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y) override {
    x11_.Maus(schirm, knopf, unten, x, y);
  }
  std::string Name() override { return "linux"; }
  void OeffneEinstellungen(const std::string&) override {}
  void Rad(double dx, double dy) override { x11_.Rad(dx, dy); }
  std::string Rechnername() override {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }
  plattform::Rechte Rechte() override { return dienste_.Rechte(); }
  void SetzeZwischenablage(const std::string& text) override { dienste_.SetzeZwischenablage(text); }
  std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm, int maxBreite) override {
    return x11_.StarteAufnahme(schirm, maxBreite);
  }
  void Taste(const std::string& code, bool unten) override { x11_.Taste(code, unten); }
  void Text(const std::string& text) override { x11_.Text(text); }
  std::string Version() override {
    utsname u{};
    if (uname(&u) != 0) return "";
    return u.release;
  }
  void WachHalten(bool an) override { dienste_.WachHalten(an); }
  Wahl WaehleDatei() override { return dienste_.WaehleDatei(); }
  void ZeigeDatei(const std::string& pfad) override { dienste_.ZeigeDatei(pfad); }
  Zeigerstand Zeiger(const std::string& schirm) override { return x11_.Zeiger(schirm); }
  std::string Zwischenablage() override { return dienste_.Zwischenablage(); }

 private:
  x11::Desktop x11_;  // screens, capture and input
  schale::Dienste dienste_;  // keep-awake, clipboard, rights, files
};

}  // namespace

std::unique_ptr<System> NeuesLinuxSystem() { return std::make_unique<LinuxSystem>(); }

bool LinuxIstAdmin() { return geteuid() == 0; }

}  // namespace tandril::plattform
