// Capture of one shared monitor: the portal's PipeWire stream, read every 50 ms and copied or scaled into
// a fresh buffer. The compositor sends a frame only when the screen changes: a still screen keeps its
// last picture (and number).
#include <algorithm>

#include "plattform/bildvorrat.h"
#include "plattform/laufende_aufnahme.h"
#include "plattform/linux/wayland/pipewire_strom.h"
#include "plattform/linux/skalierung.h"
#include "plattform/linux/wayland/wayland.h"

namespace tandril::plattform::wayland {

namespace {

constexpr basis::Dauer takt{50};
constexpr basis::Dauer ersteFrist{1500};
constexpr int neueVersuche = 5;
// A stream that breaks off while the desktop still reports the sharing running is given this long to
// report its end: the customer may have stopped it there.
constexpr basis::Dauer endeFrist{1000};
const std::string unlesbar = "Der Bildschirm lässt sich nicht lesen.";

// The capture's task: waits for the desktop's answer, then reads the stream of the shared monitor.
struct Lauf {
  Desktop& d;
  std::shared_ptr<Freigabe> f;
  std::string schirm;
  int maxBreite;
  std::shared_ptr<Zeigerlage> zeiger;

  void operator()(LaufendeAufnahme& a, const basis::Kontext& k) {
    lauf(a, k);
    d.GibAb(f);
  }

  // Why the sharing ended, once it has (what the desktop said, or that it failed).
  void endet(LaufendeAufnahme& a) { a.Ende(f->Warum().value_or(ende::Beendet)); }

  void lauf(LaufendeAufnahme& a, const basis::Kontext& k) {
    std::optional<Strom> s;
    for (bool neuGefragt = false;; neuGefragt = true) {
      f->Warte(k);
      if (k.Abgebrochen()) return;
      if (f->Jetzt() != Freigabe::Stand::Laeuft) return endet(a);
      s = WaehleStrom(f->Stroeme(), schirm);
      if (s) break;
      // The sharing leaves this monitor out (an approval kept for another one): the customer chooses anew.
      if (neuGefragt) return a.Ende(ende::NichtGeteilt);
      f = d.FrageNeu(f);
    }
    Bildvorrat vorrat;
    // The compositor draws a first frame when a stream starts and then only on changes. Where that first
    // frame gets lost, a still screen would stay black: the stream is connected anew until a picture has
    // come. A stream that brings none even so is reported (KWin's virtual outputs never send one).
    for (int versuch = 0;; ++versuch) {
      int fd = f->PipeWire();
      if (fd < 0) return f->Jetzt() == Freigabe::Stand::Laeuft ? a.Ende({unlesbar, ""}) : endet(a);
      auto strom = PipeWireStrom::Oeffne(fd, s->knoten);
      if (!strom) return a.Ende({unlesbar, ""});
      auto bisNeu = basis::Uhr::now() + ersteFrist;
      basis::Ticker ticker(takt);
      bool neu = false;
      do {
        if (f->Jetzt() != Freigabe::Stand::Laeuft) return endet(a);
        if (strom->Abgerissen()) return abgerissen(a, k);
        nimm(a, *strom, vorrat);
        if (!a.Neuestes().verfuegbar && basis::Uhr::now() > bisNeu) {
          if (versuch == neueVersuche) {
            f->OhneBild();
            return a.Ende(ende::KeinBild);
          }
          neu = true;
        }
      } while (!neu && ticker.Warte(k));
      if (!neu) return;
    }
  }

  // The stream broke off: the customer ended the sharing at the desktop, or what carries it went away
  // (PipeWire, the portal's backend) while the desktop still reports it running.
  void abgerissen(LaufendeAufnahme& a, const basis::Kontext& k) {
    auto bis = basis::Uhr::now() + endeFrist;
    while (f->Jetzt() == Freigabe::Stand::Laeuft && basis::Uhr::now() < bis && !k.Warte(basis::Dauer(50))) {
    }
    if (k.Abgebrochen()) return;
    f->Scheitert(PipeWireLaeuft() ? ende::Abgerissen : ende::KeinPipeWire);
    endet(a);
  }

  // Takes the stream's newest frame, if one came, and the pointer's position.
  void nimm(LaufendeAufnahme& a, PipeWireStrom& strom, Bildvorrat& vorrat) {
    std::optional<Bild> neu;
    strom.Neues([&](const std::uint8_t* daten, int zeile, int w, int h) {
      neu = Umgerechnet(daten, zeile, w, h, Bildmasse(w, h, maxBreite), vorrat);
      std::lock_guard l(zeiger->mu);
      zeiger->breite = w;
      zeiger->hoehe = h;
    });
    {
      auto lage = strom.Zeiger();
      std::lock_guard l(zeiger->mu);
      zeiger->da = lage.has_value();
      if (lage) {
        zeiger->x = lage->first;
        zeiger->y = lage->second;
      }
    }
    if (neu) a.Zeige(std::move(*neu));
  }
};

}  // namespace

std::expected<std::unique_ptr<Aufnahme>, std::string> Desktop::StarteAufnahme(const std::string& schirm,
                                                                               int maxBreite) {
  if (!bus_) return std::unexpected(ende::KeinPortal.Techniker);
  // A monitor the desktop does not have (where it lists them) is not asked for.
  if (auto liste = Bildschirme(); liste && std::ranges::none_of(*liste, [&](const Bildschirm& b) { return b.ID == schirm; }))
    return std::unexpected(std::string("Dieser Bildschirm ist nicht mehr da."));
  auto zeiger = std::make_shared<Zeigerlage>();
  {
    std::lock_guard l(mu_);
    zeiger_[schirm] = zeiger;
  }
  return std::make_unique<LaufendeAufnahme>(Lauf{*this, Nutze(), schirm, maxBreite, std::move(zeiger)});
}

}  // namespace tandril::plattform::wayland
