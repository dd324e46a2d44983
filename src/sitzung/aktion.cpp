/*
 * Turns a text message naming an action into one call on the session. The message is decoded once,
 * its name is looked up in a fixed table, and the handler found there passes on just the fields
 * its action needs. The restart with administrator rights is one of these actions; its code
 * follows the table, and it ends the session only after the new start has succeeded.
 */
#include "sitzung/aktion.h"

#include <map>

#include "basis/log.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {

void Sitzung::Aktion(const std::string& text) {
  auto m = basis::Dekodiere<AktionsNachricht>(text);
  if (!m) return;  // malformed actions are dropped without a message
  const AktionsNachricht& n = *m;

  using Handler = void (*)(Sitzung&, const AktionsNachricht&);
  // Built on the first call and shared by all sessions: the handlers capture nothing, so each gets
  // its session as an argument. A new action needs just an entry here.
  static const std::map<std::string, Handler, std::less<>> tabelle = {
      {"bereit", [](Sitzung& s, const AktionsNachricht&) { s.Zeige(); }},
      {"neu",
       [](Sitzung& s, const AktionsNachricht&) {
         s.setze([](Ansicht& v) {
           v.Zustand = zustand::Start;
           v.Fehler.clear();
         });
       }},
      {"recht-fragen",
       [](Sitzung& s, const AktionsNachricht& n) {
         // Only the exact value "steuern" asks for control; any other value, an empty one too,
         // asks for the screen.
         if (n.was == "steuern") s.sys.FrageSteuern();
         else s.sys.FrageBildschirm();
         s.Zeige();
         // During a session the desktop asks when the picture starts again.
         if (s.istAktiv()) s.starteBild();
       }},
      {"einstellungen", [](Sitzung& s, const AktionsNachricht& n) { s.sys.OeffneEinstellungen(n.was); }},
      {"link", [](Sitzung& s, const AktionsNachricht& n) { s.Link(n.text); }},
      {"erlauben", [](Sitzung& s, const AktionsNachricht& n) { s.erlaube(n.steuern, n.nr); }},
      {"nur-ansehen",
       [](Sitzung& s, const AktionsNachricht&) {
         // The rights are checked again only if `setzeWenn` reports true; the condition ties this
         // to the state `Rechte`.
         if (s.setzeWenn([&s] { return s.a.Zustand == zustand::Rechte; }, [](Ansicht& v) { v.Steuern = false; }))
           s.pruefeRechte();
       }},
      {"rechte-pruefen", [](Sitzung& s, const AktionsNachricht&) { s.pruefeRechte(); }},
      {"ablehnen", [](Sitzung& s, const AktionsNachricht& n) { s.lehneAb(n.nr); }},
      {"admin", [](Sitzung& s, const AktionsNachricht&) { s.admin(); }},
      {"beenden", [](Sitzung& s, const AktionsNachricht&) { s.Beende("vom Kunden beendet"); }},
      {"schliessen",
       [](Sitzung& s, const AktionsNachricht&) {
         if (s.schale.fenster) s.schale.fenster->Beenden();
       }},
      {"chat", [](Sitzung& s, const AktionsNachricht& n) { s.chat(n.text); }},
      {"zwischenablage", [](Sitzung& s, const AktionsNachricht&) { s.sendeZwischenablage(); }},
      {"steuerung", [](Sitzung& s, const AktionsNachricht& n) { s.schalteSteuerung(n.erlaubt); }},
      {"hardware", [](Sitzung& s, const AktionsNachricht& n) { s.beantworteHardware(n.erlaubt); }},
      {"datei-senden", [](Sitzung& s, const AktionsNachricht&) { s.sendeDatei(); }},
      {"datei-antwort", [](Sitzung& s, const AktionsNachricht& n) { s.beantworteDatei(n.erlaubt); }},
      {"datei-abbrechen", [](Sitzung& s, const AktionsNachricht&) { s.brichDateiAb(); }},
      {"zeige-datei", [](Sitzung& s, const AktionsNachricht& n) { s.zeigeDatei(n.nr); }},
  };
  // A name that is not in the table does nothing, without a message.
  if (auto it = tabelle.find(n.a); it != tabelle.end()) it->second(*this, n);
}

}  // namespace tandril::sitzung

namespace tandril::sitzung {

void Sitzung::admin() {
  std::string l;
  {
    // The flag is tested and set under one lock, and the link copied with it; the lock is released
    // before the restart call, so it is not held while the prompt is open.
    std::lock_guard g(mu);
    if (neustart) return;  // one restart at a time: the prompt of the first is open
    neustart = true;
    l = link;
  }
  // Without a process control the error counts as declined, so it is logged but not shown.
  auto r = schale.prozess ? schale.prozess->AlsAdminNeuStarten(l)
                          : std::expected<void, plattform::NeustartFehler>(
                                std::unexpected(plattform::NeustartFehler{true, "keine Prozesssteuerung"}));
  {
    // Cleared after success and failure alike, so that a later request can try again.
    std::lock_guard g(mu);
    neustart = false;
  }
  if (!r) {
    basis::Log("Neustart: " + r.error().grund);
    // A declined prompt leaves everything as it was; a restart that failed otherwise is told.
    if (!r.error().abgelehnt)
      setzeWenn([this] { return a.Zustand == zustand::Einladung; },
                [](Ansicht& v) {
                  v.Fehler = "Die Tandril ließ sich nicht mit Administratorrechten starten. Sie läuft ohne diese "
                             "Rechte weiter.";
                });
    return;
  }
  Beende("neustart als Administrator");
  if (schale.fenster) schale.fenster->Beenden();
}

}  // namespace tandril::sitzung
