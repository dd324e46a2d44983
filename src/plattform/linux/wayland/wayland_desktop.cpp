// The Wayland desktop: its monitors, the portal session shared by captures and input, and the rights.
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

#include "basis/umgebung.h"
#include "plattform/linux/gtk_fenster.h"
#include "plattform/linux/wayland/wayland.h"

namespace tandril::plattform::wayland {

namespace {

// An unused sharing stays this long, so that a restarted capture (other screen, other quality) finds it.
constexpr basis::Dauer nachlauf{3000};

std::string id(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

}  // namespace

bool IstWaylandSitzung() {
  return !basis::Umgebung("WAYLAND_DISPLAY").empty() || basis::Umgebung("XDG_SESSION_TYPE") == "wayland";
}

std::optional<Strom> WaehleStrom(const std::vector<Strom>& stroeme, const std::string& schirm) {
  if (stroeme.empty()) return std::nullopt;
  int x = 0, y = 0;
  char rest = 0;
  if (std::sscanf(schirm.c_str(), "%d,%d%c", &x, &y, &rest) == 2)
    for (const auto& s : stroeme)
      if (s.lage && s.x == x && s.y == y) return s;
  if (std::ranges::any_of(stroeme, [](const Strom& s) { return s.lage; })) return std::nullopt;
  return stroeme.front();
}

Desktop::Desktop(std::string tokenDatei) : tokenDatei_(std::move(tokenDatei)), bus_(Bus::Verbinde()) {}

Desktop::~Desktop() {
  ende_.Schliesse();
  aufgaben_.WarteAlle();
  std::shared_ptr<Freigabe> f;
  {
    std::lock_guard l(mu_);
    f = std::move(freigabe_);
  }
  f.reset();  // closes the sharing before the bus goes
}

std::expected<std::vector<Bildschirm>, std::string> Desktop::Bildschirme() {
  // The compositor tells its monitors to every window: asked on the window's thread.
  auto liste = gtk::Erfrage<std::vector<Bildschirm>>(
      [](std::function<void(std::vector<Bildschirm>)> antwort) {
        std::vector<Bildschirm> l;
        GdkDisplay* d = gdk_display_get_default();
        int n = d ? gdk_display_get_n_monitors(d) : 0;
        GdkMonitor* haupt = d ? gdk_display_get_primary_monitor(d) : nullptr;
        for (int i = 0; i < n; ++i) {
          GdkMonitor* m = gdk_display_get_monitor(d, i);
          GdkRectangle r;
          gdk_monitor_get_geometry(m, &r);
          int faktor = std::max(1, gdk_monitor_get_scale_factor(m));
          char name[32];
          std::snprintf(name, sizeof name, "Bildschirm %d", i + 1);
          l.push_back(Bildschirm{.ID = id(r.x, r.y), .Name = name, .Breite = r.width * faktor,
                                 .Hoehe = r.height * faktor, .Skalierung = static_cast<double>(faktor),
                                 .Haupt = m == haupt});
        }
        // Wayland names no primary monitor to clients: the first stands in.
        bool hauptDa = false;
        for (const auto& b : l) hauptDa = hauptDa || b.Haupt;
        if (!hauptDa && !l.empty()) l.front().Haupt = true;
        antwort(std::move(l));
      },
      basis::Dauer(5000));
  if ((!liste || liste->empty()))
    // Without a window: the monitors the customer shared, when a sharing runs.
    if (auto f = laufende()) {
      liste.emplace();
      for (const auto& s : f->Stroeme()) {
        char name[32];
        std::snprintf(name, sizeof name, "Bildschirm %zu", liste->size() + 1);
        liste->push_back(Bildschirm{.ID = id(s.x, s.y), .Name = name, .Breite = s.breite, .Hoehe = s.hoehe,
                                    .Skalierung = 1, .Haupt = liste->empty()});
      }
    }
  if (!liste || liste->empty()) return std::unexpected(std::string("Kein Bildschirm gefunden."));
  return *liste;
}

std::shared_ptr<Freigabe> Desktop::Nutze() {
  std::lock_guard l(mu_);
  // A sharing the customer cancelled or ended, or one that failed, stays so until the customer asks again
  // (`FrageBildschirm`, `FrageSteuern`): a restarted picture (another screen, another quality) does not
  // bring the dialog back.
  bool brauchbar = freigabe_ != nullptr;
  // A sharing without control does not serve a customer who wants control: asked anew (one dialog).
  if (brauchbar && mitSteuerung_ && !freigabe_->MitSteuerung()) brauchbar = false;
  if (!brauchbar) {
    freigabe_ = std::make_shared<Freigabe>(*bus_, mitSteuerung_, tokenDatei_);
    nutzer_ = 0;
  }
  ++nutzer_;
  return freigabe_;
}

std::shared_ptr<Freigabe> Desktop::FrageNeu(const std::shared_ptr<Freigabe>& f) {
  std::shared_ptr<Freigabe> alt;
  std::lock_guard l(mu_);
  if (f == freigabe_) {
    alt = std::move(freigabe_);  // closed when its last user lets go, outside the lock
    freigabe_ = std::make_shared<Freigabe>(*bus_, mitSteuerung_, tokenDatei_, false);
    nutzer_ = 0;
  } else if (!freigabe_) {
    freigabe_ = std::make_shared<Freigabe>(*bus_, mitSteuerung_, tokenDatei_);
    nutzer_ = 0;
  }
  ++nutzer_;
  return freigabe_;
}

void Desktop::GibAb(const std::shared_ptr<Freigabe>& f) {
  std::lock_guard l(mu_);
  if (f != freigabe_ || --nutzer_ > 0) return;
  // An open dialog nobody waits for goes at once.
  if (f->Jetzt() == Freigabe::Stand::Fragt) {
    freigabe_.reset();
    f->Schliesse();
    return;
  }
  // However often captures stop and start, one task waits to close it.
  abgegeben_ = basis::Uhr::now();
  if (!schliesserLaeuft_) schliesserLaeuft_ = aufgaben_.Starte([this] { schliesser(); });
}

void Desktop::schliesser() {
  std::shared_ptr<Freigabe> weg;
  for (;;) {
    basis::Uhr::time_point bis;
    {
      std::lock_guard l(mu_);
      bis = abgegeben_ + nachlauf;
      if (basis::Uhr::now() >= bis) {
        schliesserLaeuft_ = false;
        // In use again, or ended by the desktop (kept, so that `Rechte` goes on telling it): it stays.
        if (!freigabe_ || nutzer_ > 0 || freigabe_->Jetzt() != Freigabe::Stand::Laeuft) return;
        weg = std::move(freigabe_);
        break;
      }
    }
    if (ende_.Warte(std::chrono::duration_cast<basis::Dauer>(bis - basis::Uhr::now()) + basis::Dauer(1))) {
      std::lock_guard l(mu_);
      schliesserLaeuft_ = false;
      return;
    }
  }
  weg->Schliesse();
}

std::shared_ptr<Freigabe> Desktop::laufende() {
  std::lock_guard l(mu_);
  return freigabe_ && freigabe_->Jetzt() == Freigabe::Stand::Laeuft ? freigabe_ : nullptr;
}

plattform::Rechte Desktop::Rechte() {
  std::lock_guard l(mu_);
  if (!freigabe_) return {true, true};
  using S = Freigabe::Stand;
  auto s = freigabe_->Jetzt();
  if (s == S::KeinPortal) return {true, true};
  auto rechte = [&](bool bildschirm, bool steuern) {
    auto weg = freigabe_->OhneFernsteuerung() ? Steuerweg::Keiner : Steuerweg::Dialog;
    return plattform::Rechte{bildschirm, steuern, steuern ? Steuerweg::Einstellungen : weg};
  };
  if (s == S::Fragt) return rechte(true, !freigabe_->OhneFernsteuerung());
  if (s != S::Laeuft) return rechte(false, false);
  if (freigabe_->HatKeinBild()) return rechte(false, freigabe_->Steuerung());
  // A sharing without control (the customer chose "Nur sehen", or left it off in the dialog) has none,
  // whatever the customer wants now.
  return rechte(true, freigabe_->Steuerung());
}

void Desktop::FrageBildschirm() {
  std::lock_guard l(mu_);
  if (!freigabe_) return;
  auto s = freigabe_->Jetzt();
  if (s != Freigabe::Stand::Fragt && (s != Freigabe::Stand::Laeuft || freigabe_->HatKeinBild())) freigabe_.reset();
}

void Desktop::FrageSteuern() {
  std::lock_guard l(mu_);
  mitSteuerung_ = true;
  if (!freigabe_) return;
  auto s = freigabe_->Jetzt();
  // A sharing that lacks control (or has ended) is replaced at the next capture; a dialog still open
  // stays, and so does a sharing on a desktop that offers no remote input (asking again would not help).
  bool ohneMoeglich = s == Freigabe::Stand::Laeuft && freigabe_->OhneFernsteuerung();
  if (s != Freigabe::Stand::Fragt && !ohneMoeglich && (s != Freigabe::Stand::Laeuft || !freigabe_->Steuerung()))
    freigabe_.reset();
}

std::optional<Strom> Desktop::strom(const std::shared_ptr<Freigabe>& f, const std::string& schirm) {
  auto s = WaehleStrom(f->Stroeme(), schirm);
  if (!s || s->breite > 0) return s;
  // No size reported: the capture's picture size.
  std::lock_guard l(mu_);
  if (auto it = zeiger_.find(schirm); it != zeiger_.end())
    if (auto z = it->second.lock()) {
      std::lock_guard lz(z->mu);
      s->breite = z->breite;
      s->hoehe = z->hoehe;
    }
  return s->breite > 0 ? s : std::nullopt;
}

Zeigerstand Desktop::Zeiger(const std::string& schirm) {
  std::shared_ptr<Zeigerlage> z;
  {
    std::lock_guard l(mu_);
    if (auto it = zeiger_.find(schirm); it != zeiger_.end()) z = it->second.lock();
  }
  if (!z) return {};
  std::lock_guard l(z->mu);
  if (!z->da || z->breite <= 0 || z->hoehe <= 0) return {};
  double x = z->x / z->breite, y = z->y / z->hoehe;
  return Zeigerstand{.x = x, .y = y, .drin = x >= 0 && x <= 1 && y >= 0 && y <= 1};
}

}  // namespace tandril::plattform::wayland
