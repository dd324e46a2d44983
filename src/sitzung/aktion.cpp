#include "sitzung/aktion.h"

#include <map>

#include "sitzung/sitzung.h"

namespace tandril::sitzung {

void Sitzung::Aktion(const std::string& text) {
  auto m = basis::Dekodiere<AktionsNachricht>(text);
  if (!m) return;  // malformed actions are dropped without a message
  const AktionsNachricht& n = *m;

  using Handler = void (*)(Sitzung&, const AktionsNachricht&);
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
         if (n.was == "steuern") s.sys.FrageSteuern();
         else s.sys.FrageBildschirm();
         s.Zeige();
       }},
      {"einstellungen", [](Sitzung& s, const AktionsNachricht& n) { s.sys.OeffneEinstellungen(n.was); }},
  };
  if (auto it = tabelle.find(n.a); it != tabelle.end()) it->second(*this, n);
}

}  // namespace tandril::sitzung
