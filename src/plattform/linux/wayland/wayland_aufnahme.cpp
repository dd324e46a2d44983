// Capture of one shared monitor: the portal's PipeWire stream, read every 50 ms and copied or scaled into
// a fresh buffer. The compositor sends a frame only when the screen changes: a still screen keeps its
// last picture (and number).
#include <unistd.h>

#include <atomic>
#include <thread>

#include "plattform/bildvorrat.h"
#include "plattform/linux/wayland/pipewire_strom.h"
#include "plattform/linux/skalierung.h"
#include "plattform/linux/wayland/wayland.h"

namespace tandril::plattform::wayland {

namespace {

constexpr basis::Dauer takt{50};
constexpr basis::Dauer ersteFrist{1500};
constexpr int neueVersuche = 5;
const std::string unlesbar = "Der Bildschirm lässt sich nicht lesen.";

class WaylandAufnahme final : public Aufnahme {
 public:
  WaylandAufnahme(Desktop& d, std::shared_ptr<Freigabe> f, std::string schirm, int maxBreite,
                  std::shared_ptr<Zeigerlage> zeiger)
      : d_(d), f_(std::move(f)), schirm_(std::move(schirm)), maxBreite_(maxBreite), zeiger_(std::move(zeiger)) {
    task_ = std::thread([this] {
      lauf();
      d_.GibAb(f_);
    });
  }
  ~WaylandAufnahme() override {
    Stopp();
    task_.join();
  }

  Stand Neuestes() override {
    std::lock_guard l(mu_);
    return Stand{b_, nr_, nr_ > 0};
  }
  void Stopp() override { stopp_.Schliesse(); }
  std::optional<std::string> Fehler() override {
    std::lock_guard l(mu_);
    return fehler_;
  }

 private:
  void ende(std::string text) {
    std::lock_guard l(mu_);
    fehler_ = std::move(text);
  }

  void lauf() {
    const basis::Kontext& k = stopp_.AlsKontext();
    auto stand = f_->Warte(k);
    if (k.Abgebrochen()) return;
    if (stand != Freigabe::Stand::Laeuft)
      return ende(stand == Freigabe::Stand::Fehler ? KeinPortal : stand == Freigabe::Stand::Abgebrochen ? Abgebrochen
                                                                                                          : Beendet);
    auto s = WaehleStrom(f_->Stroeme(), schirm_);
    if (!s) return ende(unlesbar);
    // The compositor draws a first frame when a stream starts and then only on changes. Where that first
    // frame gets lost, a still screen would stay black: the stream is connected anew until a picture has
    // come.
    for (int versuch = 0;; ++versuch) {
      int fd = f_->PipeWire();
      if (fd < 0) return ende(f_->Jetzt() == Freigabe::Stand::Laeuft ? unlesbar : Beendet);
      auto strom = PipeWireStrom::Oeffne(fd, s->knoten);
      if (!strom) return ende(unlesbar);
      auto bisNeu = basis::Uhr::now() + ersteFrist;
      basis::Ticker ticker(takt);
      bool neu = false;
      do {
        if (f_->Jetzt() != Freigabe::Stand::Laeuft || strom->Abgerissen()) {
          ende(Beendet);
          break;
        }
        nimm(*strom);
        neu = !Neuestes().verfuegbar && versuch < neueVersuche && basis::Uhr::now() > bisNeu;
      } while (!neu && ticker.Warte(k));
      if (!neu) return;
    }
  }

  // Takes the stream's newest frame, if one came, and the pointer's position.
  void nimm(PipeWireStrom& strom) {
    std::optional<Bild> neu;
    strom.Neues([&](const std::uint8_t* daten, int zeile, int w, int h) {
      neu = Umgerechnet(daten, zeile, w, h, Bildmasse(w, h, maxBreite_), vorrat_);
      std::lock_guard l(zeiger_->mu);
      zeiger_->breite = w;
      zeiger_->hoehe = h;
    });
    {
      auto lage = strom.Zeiger();
      std::lock_guard l(zeiger_->mu);
      zeiger_->da = lage.has_value();
      if (lage) {
        zeiger_->x = lage->first;
        zeiger_->y = lage->second;
      }
    }
    std::lock_guard l(mu_);
    if (!neu) return;
    b_ = std::move(*neu);
    ++nr_;
  }

  Desktop& d_;
  std::shared_ptr<Freigabe> f_;
  const std::string schirm_;
  const int maxBreite_;
  std::shared_ptr<Zeigerlage> zeiger_;
  Bildvorrat vorrat_;
  basis::StoppSignal stopp_;
  std::mutex mu_;  // b_, nr_, fehler_
  Bild b_;
  std::uint64_t nr_ = 0;
  std::optional<std::string> fehler_;
  std::thread task_;
};

}  // namespace

std::expected<std::unique_ptr<Aufnahme>, std::string> Desktop::StarteAufnahme(const std::string& schirm,
                                                                               int maxBreite) {
  if (!bus_) return std::unexpected(std::string(KeinPortal));
  auto zeiger = std::make_shared<Zeigerlage>();
  {
    std::lock_guard l(mu_);
    zeiger_[schirm] = zeiger;
  }
  return std::make_unique<WaylandAufnahme>(*this, Nutze(), schirm, maxBreite, std::move(zeiger));
}

}  // namespace tandril::plattform::wayland
