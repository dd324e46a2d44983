// Invitation and consent: check a link at the service, show who asks, take the customer's answer.
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace {
const char* const schonVerwendet =
    "Diese Einladung wurde schon verwendet. Bitte lassen Sie sich von der Werkstatt einen neuen Link schicken.";
const char* const abgelehnt = "Sie haben die Verbindung abgelehnt. Es wurde nichts übertragen.";
}  // namespace

void Sitzung::Link(const std::string& text) {
  if (Laeuft()) {
    nachVorn();
    return;
  }
  // Each link replaces the ones before it: a check still under way for an earlier link changes nothing
  // once it returns, so the page and the consent always belong to the newest link.
  auto z = ziel::Aus(text);
  if (!z) {
    setzeWenn(
        [&] {
          ++links;
          return true;
        },
        mitFehler(z.error()));
    return;
  }
  std::uint64_t nr;
  auto c = std::make_shared<vl::Client>(*z, version);
  bool nachEnde = false;
  // A check that began before the session's end belongs to that session: once it has ended, the check's
  // outcome (as a rule its cancellation) is dropped and the end page stays.
  bool gezeigt = setzeWenn(
      [&] {
        nr = ++links;
        nachEnde = beendet;
        zielAdresse = *z;
        link = text;
        client = c;
        return true;
      },
      [&](Ansicht& v) {
        v.Zustand = zustand::Pruefe;
        v.Host = z->Host();
        v.Einladung = static_cast<std::int64_t>(nr);
        v.Fehler.clear();
      });
  auto zeige = [&](const std::function<void(Ansicht&)>& aenderung) {
    return setzeWenn([&] { return nr == links && (nachEnde || !beendet); }, aenderung);
  };
  if (!gezeigt) return;
  auto stand = c->Stand(ctx.MitFrist(zeiten::Dienst()));
  if (!stand) {
    zeige(mitFehler(stand.error().Text));
    return;
  }
  if (stand->Zustand == "WARTET" || stand->Zustand.empty()) {
    {
      std::lock_guard l(mu);
      if (nr != links) return;
    }
    merkeLink(text);  // the invitation is checked: remembered before the page shows it
    bool offen = zeige([&](Ansicht& v) {
      v.Zustand = zustand::Einladung;
      v.Werkstatt = stand->Werkstatt;
      v.Techniker = stand->Techniker;
    });
    if (offen) nachVorn();
  } else {
    zeige(mitFehler(schonVerwendet));
  }
}

bool Sitzung::zeigtEinladung(std::int64_t nr) const {
  return nr == 0 || nr == a.Einladung;
}

void Sitzung::erlaube(bool steuern, std::int64_t nr) {
  // Consent is given to the invitation on the page: the one whose page shows now, and the one the page
  // named when it says which.
  std::shared_ptr<vl::Client> fuer;
  bool gilt = setzeWenn(
      [&] {
        fuer = client;
        return (a.Zustand == zustand::Einladung || a.Zustand == zustand::Rechte) && zeigtEinladung(nr);
      },
      [&](Ansicht& v) { v.Steuern = steuern; });
  if (!gilt) return;
  // The platform learns what the customer allowed: a desktop that asks in a dialog of its own asks for
  // exactly that.
  if (steuern) sys.FrageSteuern();
  else sys.FrageBildschirm();
  pruefeRechte(fuer);
}

void Sitzung::pruefeRechte() {
  std::shared_ptr<vl::Client> fuer;
  {
    std::lock_guard l(mu);
    if (a.Zustand != zustand::Rechte) return;  // asked from the rights page only
    fuer = client;
  }
  pruefeRechte(fuer);
}

void Sitzung::pruefeRechte(const std::shared_ptr<vl::Client>& fuer) {
  bool steuern;
  {
    std::lock_guard l(mu);
    if (client != fuer || (a.Zustand != zustand::Einladung && a.Zustand != zustand::Rechte)) return;
    steuern = a.Steuern;
  }
  auto r = sys.Rechte();
  if (!r.Bildschirm || (steuern && !r.Steuern)) {
    setzeWenn([&] { return client == fuer && (a.Zustand == zustand::Einladung || a.Zustand == zustand::Rechte); },
              [](Ansicht& v) { v.Zustand = zustand::Rechte; });
    return;
  }
  aufgaben.Starte([this, fuer] { melde(fuer); });
}

void Sitzung::lehneAb(std::int64_t nr) {
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    if (!zeigtEinladung(nr)) return;  // meant for an invitation that was replaced meanwhile
    c = client;
  }
  vergissLink();
  if (c) {
    // The refusal needs the agent key; it is told on a context of its own, so it is not cut short by the
    // session's end; it is abandoned when the program ends.
    aufgaben.Starte([this, c, p = programm()] {
      basis::Kontext k = abschied.AlsKontext().MitFrist(zeiten::Ablehnung());
      if (c->MeldeAn(k, p)) (void)c->Einwilligung(k, false, false);
    });
  }
  setze([](Ansicht& v) {
    v.Zustand = zustand::Beendet;
    v.Ende = abgelehnt;
  });
}

vl::Programm Sitzung::programm() {
#if defined(__x86_64__) || defined(_M_X64)
  const char* architektur = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* architektur = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* architektur = "386";
#else
  const char* architektur = "unbekannt";
#endif
  return vl::Programm{version, sys.Name(), sys.Version(), architektur};
}

}  // namespace tandril::sitzung
