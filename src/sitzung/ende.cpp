// The end of a session, from either side; each runs at most once per process.
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace {
struct EndeNachricht {
  std::string t = "ende";
  std::string grund;
};
}  // namespace

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::EndeNachricht> {
  using E = tandril::sitzung::EndeNachricht;
  static constexpr auto liste = std::tuple{feld("t", &E::t), feld("grund", &E::grund)};
};

namespace tandril::sitzung {

// The session never calls the service again once it has ended, so its client goes with the idle
// connections it keeps for the next call; tasks still holding it drop it once they see `ctx` cancelled.
void Sitzung::lasseDienstLos() {
  std::lock_guard l(mu);
  client.reset();
}

void Sitzung::Beende(const std::string& grund) {
  std::shared_ptr<vl::Client> c;
  bool lief;
  {
    std::lock_guard l(mu);
    if (beendet) return;
    beendet = true;
    c = client;
    lief = a.Zustand == zustand::Warte || a.Zustand == zustand::Aktiv || a.Zustand == zustand::Getrennt;
  }
  sendeSteuer(EndeNachricht{"ende", grund});
  if (c && lief) (void)c->Beende(basis::Kontext().MitFrist(zeiten::Ende()), grund);
  ctx.Abbrechen();
  schliesseVerbindung();
  lasseDienstLos();
  fensterModus(false);
  setze([](Ansicht& v) {
    v.Zustand = zustand::Beendet;
    v.HardwareFrage = false;
    v.Uebertragung.reset();
    if (v.Ende.empty()) v.Ende = "Sie haben die Sitzung beendet. Die Werkstatt hat keinen Zugriff mehr.";
  });
}

void Sitzung::endeVonDort(const std::string& text) {
  {
    std::lock_guard l(mu);
    if (beendet) return;
    beendet = true;
  }
  ctx.Abbrechen();
  schliesseVerbindung();
  lasseDienstLos();
  fensterModus(false);
  nachVorn();
  setze([&](Ansicht& v) {
    v.Zustand = zustand::Beendet;
    v.HardwareFrage = false;
    v.Uebertragung.reset();
    v.Ende = text;
  });
}

}  // namespace tandril::sitzung
