// Screen streaming: the newest picture of the chosen screen, at most every 50 ms, as tile frames on
// the "bild" channel, held back while more waits below the loop than would leave within about one cycle
// (sitzung/abfluss.h). A frame carries about what the channel drains in a cycle: the tiles around the
// pointer first, then those that have waited longest; at "auto" tiles that keep changing go at the
// quality the link carries (sitzung/guete.h). The pointer's position goes on the control channel.
#include <algorithm>
#include <cmath>

#include "bild/kodierer.h"
#include "rtc/kanal.h"
#include "sitzung/abfluss.h"
#include "sitzung/guete.h"
#include "sitzung/nachrichten.h"
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace {

constexpr std::uint64_t vollerPuffer = 1'048'576;
constexpr basis::Dauer zyklus{50};
constexpr basis::Dauer nachschauen{5};  // looking again for a picture that is due

struct Stufe {
  int maxBreite;
  int qualitaet;
  bool folgen;  // tiles that keep changing at the quality the link carries
};

Stufe stufeFuer(const std::string& s) {
  if (s == "scharf") return {2560, 85, false};
  if (s == "schnell") return {1280, 55, false};
  return {1920, 72, true};
}

// The desktop ended the sharing, and the capture named no reason for the customer: what the customer reads.
constexpr const char* freigabeWeg =
    "Die Werkstatt sieht Ihren Bildschirm nicht, weil die Freigabe abgebrochen oder beendet wurde. Mit „Bildschirm "
    "freigeben“ können Sie ihn wieder freigeben.";

struct ZeigerNachricht {
  std::string t = "zeiger";
  double x = 0, y = 0;
};

}  // namespace

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::ZeigerNachricht> {
  using Z = tandril::sitzung::ZeigerNachricht;
  static constexpr auto liste = std::tuple{feld("t", &Z::t), feld("x", &Z::x), feld("y", &Z::y)};
};

namespace tandril::sitzung {

void Sitzung::starteBild() {
  waehleSchirm();
  bool starten;
  {
    std::lock_guard l(mu);
    ++bildWunsch;
    if (bildStopp) bildStopp->Schliesse();
    starten = !bildLaeuft && bildKanal && !schirm.empty();
    bildLaeuft = bildLaeuft || starten;
  }
  if (starten) aufgaben.Starte([this] { bildLauf(); });
}

void Sitzung::bildLauf() {
  // Restarts are coalesced: one loop at a time, the next one only after the last has stopped its capture,
  // and always with the newest screen and level. However fast the technician asks, one capture and one
  // encoder exist at a time, and the stream resumes once the asking ends.
  for (;;) {
    std::shared_ptr<rtc::DatenKanal> kanal;
    std::string s, st;
    std::uint64_t wunsch;
    auto stopp = std::make_shared<basis::StoppSignal>();
    {
      std::lock_guard l(mu);
      if (!bildKanal || schirm.empty() || ctx.Abgebrochen()) {
        bildLaeuft = false;
        return;
      }
      wunsch = bildWunsch;
      bildStopp = stopp;
      kanal = bildKanal;
      s = schirm;
      st = stufe;
    }
    Stufe q = stufeFuer(st);
    bildSchleife(kanal, s, q.maxBreite, q.qualitaet, q.folgen, stopp);
    std::lock_guard l(mu);
    if (bildWunsch == wunsch) {  // nothing asked for meanwhile
      bildLaeuft = false;
      return;
    }
  }
}

void Sitzung::vollbild() {
  std::lock_guard l(mu);
  if (kodierer) kodierer->Vergiss();
}

void Sitzung::bildSchleife(std::shared_ptr<rtc::DatenKanal> kanal, std::string s, int maxBreite, int qualitaet,
                           bool folgen, std::shared_ptr<basis::StoppSignal> stopp) {
  if (stopp->Zu()) return;  // replaced before it began
  auto aufnahme = sys.StarteAufnahme(s, maxBreite);
  if (!aufnahme) {
    sendeSteuer(TextNachricht{"hinweis", aufnahme.error()});
    return;
  }
  auto k = std::make_shared<bild::Kodierer>(bild::Kodierer::Neu(qualitaet));
  {
    std::lock_guard l(mu);
    kodierer = k;
  }
  // Ends with the session or with this loop's stop signal, whichever comes first.
  basis::Kontext ende = ctx.Kind();
  auto anmeldung = stopp->AlsKontext().BeiEnde([ende] { ende.Abbrechen(); });
  basis::Ticker takt(zyklus);
  Abfluss abfluss(vollerPuffer, zyklus);
  Guete guete(qualitaet);
  std::uint64_t zuletzt = 0;
  double zx = 0, zy = 0;
  bool rechteGeprueft = false;
  while (takt.Warte(ende)) {
    // A desktop that asks the customer may have been refused, or the customer stopped the sharing there.
    if (auto grund = (*aufnahme)->Fehler()) {
      sendeSteuer(TextNachricht{"hinweis", grund->Techniker});
      hinweis(grund->Kunde.empty() ? freigabeWeg : grund->Kunde);
      break;
    }
    auto z = sys.Zeiger(s);
    if (z.drin && (z.x != zx || z.y != zy)) {
      sendeSteuer(ZeigerNachricht{"zeiger", z.x, z.y});
      zx = z.x;
      zy = z.y;
    }
    if (kanal->Zustand() != rtc::KanalZustand::Open) break;
    const auto lage = kanal->Sendelage();
    abfluss.Sieh(lage.wartend, basis::Uhr::now(), lage.rundlauf);
    if (!abfluss.Erlaubt()) continue;
    auto neu = (*aufnahme)->Neuestes();
    // Once the desktop has shared the screen, it has also said whether control was granted.
    if (neu.verfuegbar && !rechteGeprueft) {
      rechteGeprueft = true;
      pruefeSteuerrecht();
    }
    // A picture to send: one not sent yet, or any while a key frame is pending or tiles are due.
    auto zuSenden = [&] { return neu.verfuegbar && (neu.nr != zuletzt || k->Vergessen() || k->Faellig()); };
    // The capture takes its pictures on a 50 ms clock of its own. When the tick comes just before the
    // capture's picture of this period, looking again shortly after and counting the cycle from then on
    // brings the loop into step with the capture; otherwise two nearly aligned clocks lose up to every
    // other picture. Still at most one picture per 50 ms.
    bool nachgeholt = false;
    for (int n = 0; zuletzt != 0 && neu.verfuegbar && !zuSenden() && n < 4; ++n) {
      if (ende.Warte(nachschauen)) break;
      neu = (*aufnahme)->Neuestes();
      nachgeholt = true;
    }
    if (!zuSenden()) continue;
    if (nachgeholt) takt = basis::Ticker(zyklus);
    bild::Vorgabe vorgabe{.budget = abfluss.Budget(), .jetzt = basis::Uhr::now()};
    if (z.drin && std::isfinite(z.x) && std::isfinite(z.y))
      vorgabe.zeiger = bild::Punkt{static_cast<int>(std::clamp(z.x, 0.0, 1.0) * neu.bild.Breite),
                                   static_cast<int>(std::clamp(z.y, 0.0, 1.0) * neu.bild.Hoehe)};
    if (folgen) vorgabe.bewegt = guete.Waehle(vorgabe.budget, zyklus.count(), k->Letzte());
    auto frame = k->Kodiere(neu.bild, vorgabe);
    std::vector<std::string_view> teile;
    teile.reserve(frame.size());
    std::uint64_t bytes = 0;
    for (const auto& nachricht : frame) {
      teile.emplace_back(reinterpret_cast<const char*>(nachricht.data()), nachricht.size());
      bytes += nachricht.size();
    }
    const auto uebergeben = basis::Uhr::now();
    if (!teile.empty() && !kanal->SendeBinaer(teile)) break;
    abfluss.Gesendet(bytes, uebergeben);
    zuletzt = neu.nr;
  }
  (*aufnahme)->Stopp();
  // The encoder's worker and its last picture go with the loop (unless a newer loop has put its own in
  // place); it is joined outside the lock, when `k` goes.
  std::lock_guard l(mu);
  if (kodierer == k) kodierer.reset();
}

}  // namespace tandril::sitzung
