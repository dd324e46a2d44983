// The hardware report: collected only with the customer's consent, delivered to the technician over
// the control channel first, then stored at the service.
#include "basis/log.h"
#include "sitzung/nachrichten.h"
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace {

struct HardwareBericht {
  std::string t = "hardware";
  basis::Objekt bericht;
};

}  // namespace

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::HardwareBericht> {
  using H = tandril::sitzung::HardwareBericht;
  static constexpr auto liste = std::tuple{feld("t", &H::t), feld("bericht", &H::bericht)};
};

namespace tandril::sitzung {

void Sitzung::hardwareFrage() {
  // Never a question on the end page.
  if (setzeVorEnde([](Ansicht& v) { v.HardwareFrage = true; })) nachVorn();
}

void Sitzung::beantworteHardware(bool erlaubt) {
  setze([&](Ansicht& v) {
    v.HardwareFrage = false;
    v.HardwareLaeuft = erlaubt;
  });
  if (!erlaubt) {
    sendeSteuer(TextNachricht{"hardware-fehler", "Der Kunde hat die Hardwareprüfung abgelehnt."});
    return;
  }
  aufgaben.Starte([this] {
    auto bericht = sys.Hardware(ctx);  // the session's end stops it: nobody waits for the report any more
    setze([](Ansicht& v) { v.HardwareLaeuft = false; });
    if (!bericht) {
      sendeSteuer(TextNachricht{"hardware-fehler", "Die Hardware ließ sich nicht lesen: " + bericht.error()});
      // The customer agreed and waits for it: told too, without the technical reason.
      setzeVorEnde(mitZeile("hinweis", "Die Hardware ließ sich nicht lesen. Die Werkstatt wurde informiert."));
      return;
    }
    // a report that is ready only after the session's end goes nowhere, and the customer is not told otherwise
    if (ctx.Abgebrochen()) return;
    sendeSteuer(HardwareBericht{"hardware", *bericht});
    std::shared_ptr<vl::Client> c;
    {
      std::lock_guard l(mu);
      c = client;
    }
    if (c) {
      if (auto r = c->Hardware(ctx.MitFrist(zeiten::Dienst()), *bericht); !r)
        basis::Log("Hardwarebericht: " + r.error().Text);
    } else {
      basis::Log("Hardwarebericht: kein Dienst");
    }
    hinweis("Die Hardwaredaten wurden an die Werkstatt übertragen.");
  });
}

}  // namespace tandril::sitzung
