/*
 * Builds one System object from two parts and picks, once at creation, which screen backend it
 * drives. NeuesLinuxSystem looks at the session and fixes `D`; from then on screen, pointer and
 * key calls go to `desktop_`, clipboard, file and keep-awake calls to `dienste_`. Host name,
 * kernel release and the hardware survey are answered without either part. Text puts logic of its
 * own between caller and backend, watching the keyboard focus while `desktop_` types.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <type_traits>

#include "basis/umgebung.h"
#include "hardware/hardware.h"
#include "hardware/linux_survey.h"
#include "plattform/linux/linux.h"
#include "plattform/linux/schale.h"
#include "plattform/linux/wayland/wayland.h"
#include "plattform/linux/x11/x11.h"

namespace tandril::plattform {

namespace {

// The Linux desktop: capture and input through X11 or, in a Wayland session, through the desktop portals
// (`D` is x11::Desktop or wayland::Desktop); the window's desktop services; the Linux survey.
constexpr const char* eigenesFenster =
    "Der Text wurde nicht (ganz) getippt: Beim Kunden hat das Fenster der Tandril die Tastatur. Klicken Sie zuerst in "
    "das Fenster, das den Text bekommen soll.";

template <class D>
class LinuxSystem final : public System {
 public:
  // Builds `desktop_` in place from whatever its type needs: a path for Wayland, nothing for X11.
  template <class... A>
  explicit LinuxSystem(A&&... a) : desktop_(std::forward<A>(a)...) {}

  void Bewege(const std::string& schirm, double x, double y) override { desktop_.Bewege(schirm, x, y); }
  std::expected<std::vector<Bildschirm>, std::string> Bildschirme() override { return desktop_.Bildschirme(); }
  std::string Downloads() override { return dienste_.Downloads(); }
  void FrageBildschirm() override {
    // The branch not taken is never instantiated, so x11::Desktop needs no such method.
    if constexpr (wayland_) desktop_.FrageBildschirm();
  }
  void FrageSteuern() override {
    if constexpr (wayland_) desktop_.FrageSteuern();
  }
  std::expected<basis::Objekt, std::string> Hardware(const basis::Kontext& abbruch) override {
    auto wurzeln = hardware::Wurzeln::DieserRechner();
    wurzeln.frist = basis::Zeitwert("HARDWARE", basis::Dauer(60'000));
    auto bericht = hardware::LinuxErheben(wurzeln, abbruch);
    if (!bericht) return std::unexpected(bericht.error());
    return hardware::AlsKarte(*bericht);
  }
  std::expected<void, std::string> Kombination(const std::string& name) override { return desktop_.Kombination(name); }
  void LasseAllesLos() override { desktop_.LasseAllesLos(); }
  void Maus(const std::string& schirm, int knopf, bool unten, double x, double y) override {
    desktop_.Maus(schirm, knopf, unten, x, y);
  }
  std::string Name() override { return "linux"; }
  void OeffneEinstellungen(const std::string&) override {}
  void Rad(double dx, double dy) override { desktop_.Rad(dx, dy); }
  std::string Rechnername() override {
    // Zeroed and passed one byte short (255 of 256), so a name cut off at the limit still ends in
    // a zero byte.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }
  // The return type is qualified because the method's own name hides it inside the class.
  plattform::Rechte Rechte() override {
    if constexpr (wayland_) return desktop_.Rechte();
    else return dienste_.Rechte();
  }
  Ablage SetzeZwischenablage(const std::string& text) override { return dienste_.SetzeZwischenablage(text); }
  std::expected<std::unique_ptr<Aufnahme>, std::string> StarteAufnahme(const std::string& schirm, int maxBreite) override {
    return desktop_.StarteAufnahme(schirm, maxBreite);
  }
  void Taste(const std::string& code, bool unten) override { desktop_.Taste(code, unten); }
  std::expected<void, std::string> Text(const std::string& text, const std::function<bool()>& weiter) override {
    // Text typed into the program's own page would operate its controls (a space toggles the control
    // switch): typed only while another window has the keyboard, looked at every 100 ms.
    bool eigenes = false;
    auto naechster = basis::Uhr::now();
    // Asks `weiter` on every call, so a stop is not held up by the 100 ms limit on focus looks.
    // With calls at 0, 40 and 100 ms, the focus is looked at on the first and the third.
    auto weiterDraussen = [&] {
      if (!weiter()) return false;
      if (basis::Uhr::now() < naechster) return true;
      naechster = basis::Uhr::now() + basis::Dauer(100);
      eigenes = schale::FensterHatFokus();
      return !eigenes;
    };
    // Must live until typing ends: the GTK window's key handlers swallow keys while
    // FernText::Laeuft() is true.
    schale::FernText tippt;
    auto r = desktop_.Text(text, weiterDraussen);
    // The focus reason replaces whatever `desktop_` returned; a stop through `weiter` alone leaves
    // its result as it is.
    if (eigenes) return std::unexpected(std::string(eigenesFenster));
    return r;
  }
  std::string Version() override {
    utsname u{};
    if (uname(&u) != 0) return "";
    return u.release;
  }
  void WachHalten(bool an) override { dienste_.WachHalten(an); }
  Wahl WaehleDatei() override { return dienste_.WaehleDatei(); }
  void ZeigeDatei(const std::string& pfad) override { dienste_.ZeigeDatei(pfad); }
  Zeigerstand Zeiger(const std::string& schirm) override { return desktop_.Zeiger(schirm); }
  std::string Zwischenablage() override { return dienste_.Zwischenablage(); }

 private:
  static constexpr bool wayland_ = std::is_same_v<D, wayland::Desktop>;
  D desktop_;  // screens, capture and input
  schale::Dienste dienste_;  // keep-awake, clipboard, rights, files
};

}  // namespace

std::unique_ptr<System> NeuesLinuxSystem() {
  // In a Wayland session X11 sees no Wayland window, even where Xwayland names a display.
  if (wayland::IstWaylandSitzung())
    return std::make_unique<LinuxSystem<wayland::Desktop>>(schale::DatenOrdner() + "/bildschirm-freigabe");
  return std::make_unique<LinuxSystem<x11::Desktop>>();
}

// The effective user id counts, so an instance started as root through pkexec answers true;
// LinuxProzess::IstAdmin relies on this.
bool LinuxIstAdmin() { return geteuid() == 0; }

}  // namespace tandril::plattform
