// The customer's side of a file transfer: the question for an offered file, accepting, declining,
// cancelling, showing a saved file again, and the transfer as the view shows it.
#include <filesystem>

#include "datei/name.h"
#include "sitzung/datei.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {

namespace p = dateiprotokoll;

// Turns a "datei-angebot" into the one running transfer and puts the question to the customer.
// Each refusal is answered to the technician at once and leaves no record behind.
void Sitzung::dateiAngebot(std::uint32_t id, const std::string& name, std::int64_t groesse) {
  auto verweigere = [&](const char* grund) { antworte(p::Ergebnis{"datei-antwort", id, false, "", grund}); };
  if (!istAktiv()) return verweigere("Die Sitzung ist gerade nicht verbunden.");
  // Both ends are included: an empty file passes, and so does one of exactly `GroessteDatei`
  // bytes.
  if (groesse < 0 || groesse > datei::GroessteDatei) return verweigere("Die Datei ist größer als 2 GB.");
  auto u = std::make_shared<uebertragung>();
  u->id = id;
  u->zumKunden = true;
  u->name = datei::SaubererName(name);
  u->groesse = groesse;
  {
    std::lock_guard l(dm);
    // Checked and set under one lock, so two offers cannot both take the place. The emptied `u`
    // carries the refusal out of the lock.
    if (ueb || waehlt) u.reset();
    else ueb = u;
  }
  if (!u) return verweigere("Beim Kunden läuft gerade schon eine Übertragung.");
  zeigeUebertragung(*u, true, false);
  nachVorn();
}

void Sitzung::beantworteDatei(bool ja) {
  Ueb u;
  std::optional<std::string> fehlerText;
  {
    std::lock_guard l(dm);
    // A second click, or one for an outgoing file, finds no open question and changes nothing.
    if (!ueb || !ueb->zumKunden || ueb->angenommen) return;
    u = ueb;
    if (ja) {
      // Under dm, so that no frame and no cancel comes between the partial file and the acceptance.
      auto e = datei::NeuerEmpfang(sys.Downloads(), u->name, u->groesse);
      if (e) {
        u->emp = std::move(*e);
        u->teil = u->emp->Teil();
        // Starts the count of arrived bytes for this id at zero; `dateiEnde` later relies on it to
        // tell late data from missing data.
        eingangsstau.Erwarte(u->id);
        u->angenommen = true;
      } else {
        fehlerText = e.error();
        // Nothing was created, so dropping the record is enough; no partial file needs
        // `raeumeAuf`.
        ueb.reset();
      }
    } else {
      ueb.reset();
    }
  }
  if (ja && !fehlerText) {
    sendeSteuer(p::Ergebnis{"datei-antwort", u->id, true, "", ""});
    zeigeAngenommen(*u);
    return;
  }
  sendeSteuer(p::Ergebnis{"datei-antwort", u->id, false, "",
                          fehlerText ? "Die Datei ließ sich beim Kunden nicht anlegen." : "Der Kunde hat die Datei abgelehnt."});
  loescheUebertragung(*u);
  hinweis(fehlerText ? "Die Datei ließ sich im Ordner Downloads nicht anlegen: " + *fehlerText
                     : "Sie haben „" + u->name + "“ abgelehnt.");
  dateiEreignis(u, false);
}

void Sitzung::brichDateiAb() {
  Ueb u;
  bool frage;
  {
    std::lock_guard l(dm);
    u = ueb;
    if (!u) return;
    frage = u->zumKunden && !u->angenommen;
  }
  if (frage) {
    beantworteDatei(false);
    return;
  }
  // Of several paths ending the transfer at once, only the one that detaches the record goes on to
  // clean up and report.
  if (!loese(u)) return;
  raeumeAuf(u);
  sendeSteuer(p::Abbruch{"datei-abbruch", u->id});
  loescheUebertragung(*u);
  hinweis("Sie haben die Übertragung von „" + u->name + "“ abgebrochen.");
  dateiEreignis(u, false);
}

void Sitzung::zeigeDatei(std::int64_t nr) {
  std::string pfad;
  {
    std::lock_guard l(mu);
    // Numbers are 1-based: with three saved files, 3 gives index 2, while 0 and 4 leave the path
    // empty and end the call.
    if (nr >= 1 && nr <= static_cast<std::int64_t>(dateien.size())) pfad = dateien[static_cast<std::size_t>(nr - 1)];
  }
  if (pfad.empty()) return;
  std::error_code f;
  if (!std::filesystem::exists(std::filesystem::status(pfad, f))) {
    hinweis("Die Datei liegt nicht mehr im Ordner Downloads.");
    return;
  }
  sys.ZeigeDatei(pfad);
}

void Sitzung::zeigeUebertragung(const uebertragung& u, bool frage, bool wartet) {
  setze([&](Ansicht& v) {
    v.Uebertragung = Uebertragung{u.id, u.richtung(), u.name, u.groesse, 0, frage, wartet};
    // The view is tied to the process-wide serial number, because the id is chosen by the other
    // side for incoming files and may repeat.
    gezeigteUeb = u.nr;
  });
  // A path that ended the transfer meanwhile may have cleared the view before it was shown.
  bool laeuft;
  {
    std::lock_guard l(dm);
    laeuft = ueb && ueb->nr == u.nr;
  }
  // Clearing again is harmless: `loescheUebertragung` leaves the view alone if it already shows
  // another transfer.
  if (!laeuft) loescheUebertragung(u);
}

void Sitzung::loescheUebertragung(const uebertragung& u) {
  setze([&](Ansicht& v) {
    if (gezeigteUeb != u.nr) return;
    v.Uebertragung.reset();
    gezeigteUeb = 0;
  });
}

void Sitzung::zeigeFortschritt(const uebertragung& u, std::int64_t fertig) {
  setze([&](Ansicht& v) {
    // Progress that arrives late must not touch a newer transfer or bring back a cleared one.
    if (gezeigteUeb != u.nr || !v.Uebertragung) return;
    v.Uebertragung->Fertig = fertig;
    v.Uebertragung->Wartet = false;
  });
}

void Sitzung::zeigeAngenommen(const uebertragung& u) {
  setze([&](Ansicht& v) {
    if (gezeigteUeb != u.nr || !v.Uebertragung) return;
    v.Uebertragung->Frage = false;
  });
}

}  // namespace tandril::sitzung
