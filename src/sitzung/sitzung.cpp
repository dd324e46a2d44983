/*
 * Holds the session's view and publishes it to the page. A change is a function on the view:
 * `setze` and its conditional forms run it under `mu`, release the lock and then call `Zeige`,
 * which hands a copy to the callback. Error pages and chat lines are built as such functions, so a
 * caller can apply them with or without a condition.
 */
#include "sitzung/sitzung.h"

#include "basis/zeit.h"

namespace tandril::sitzung {

namespace {

constexpr std::size_t maxZeilen = 200;

}  // namespace

std::unique_ptr<Sitzung> Sitzung::Neu(plattform::System& sys, std::string version, Zeiger zeige, Schale schale) {
  return std::unique_ptr<Sitzung>(new Sitzung(sys, std::move(version), std::move(zeige), schale));
}

Sitzung::Sitzung(plattform::System& s, std::string v, Zeiger z, Schale sch)
    : sys(s), version(std::move(v)), zeige(std::move(z)), schale(sch) {
  a.Zustand = zustand::Start;
  a.System = sys.Name();
  a.Version = version;
  a.Steuern = true;
  a.KannAdmin = schale.prozess ? schale.prozess->KannAdmin() : true;
  a.IstAdmin = schale.prozess ? schale.prozess->IstAdmin() : false;
}

Sitzung::~Sitzung() {
  // Cancelled first: the mailbox loop runs until `ctx` is cancelled, and `WarteAlle` below would
  // otherwise wait for it.
  ctx.Abbrechen();
  abschied.Schliesse();
  schliesseVerbindung();
  signalReihe.Stopp();
  zustandReihe.Stopp();
  steuerReihe.Stopp();
  eingabeReihe.Stopp();
  dateiReihe.Stopp();
  aufgaben.WarteAlle();
}

void Sitzung::nachVorn() {
  if (schale.fenster) schale.fenster->NachVorn();
}

void Sitzung::fensterModus(bool kompakt) {
  if (schale.fenster) schale.fenster->FensterModus(kompakt);
}

void Sitzung::setze(const std::function<void(Ansicht&)>& aenderung) {
  {
    std::lock_guard l(mu);
    aenderung(a);
  }
  Zeige();
}

bool Sitzung::setzeWenn(const std::function<bool()>& gilt, const std::function<void(Ansicht&)>& aenderung) {
  {
    std::lock_guard l(mu);
    if (!gilt()) return false;
    aenderung(a);
  }
  Zeige();
  return true;
}

bool Sitzung::setzeVorEnde(const std::function<void(Ansicht&)>& aenderung) {
  // Reads `beendet` directly because the condition already runs under `mu`; calling `vorbei` here
  // would lock it a second time.
  return setzeWenn([this] { return !beendet; }, aenderung);
}

bool Sitzung::vorbei() {
  std::lock_guard l(mu);
  return beendet;
}

void Sitzung::Zeige() {
  // One publication at a time: a view taken before a change never reaches the page after the view of
  // that change.
  std::lock_guard z(zeigeMu);
  Ansicht kopie;
  bool wach, alt;
  {
    std::lock_guard l(mu);
    // A lost connection still counts as awake, since `verbindung` can turn it active again.
    wach = a.Zustand == zustand::Aktiv || a.Zustand == zustand::Getrennt;
    alt = a.Wach;
    a.Wach = wach;
    kopie = a;  // a deep copy: chat list and transfer record are the copy's own
    kopie.Rechte = sys.Rechte();
  }
  // Outside `mu` but still under `zeigeMu`, so two switches cannot overtake each other.
  if (wach != alt) sys.WachHalten(wach);
  zeige(kopie);
}

Ansicht Sitzung::Jetzt() {
  std::lock_guard l(mu);
  return a;
}

std::function<void(Ansicht&)> Sitzung::mitFehler(const std::string& text) {
  return [text](Ansicht& v) {
    v.Zustand = zustand::Fehler;
    v.Fehler = text;
  };
}

void Sitzung::fehler(const std::string& text) { setze(mitFehler(text)); }

std::function<void(Ansicht&)> Sitzung::mitZeile(const std::string& von, const std::string& text) {
  // The time is taken when the change is built, not when it is applied.
  return [z = Zeile{von, text, basis::Ortszeit("%H:%M"), 0}](Ansicht& v) {
    v.Chat.push_back(z);
    // Drops the oldest lines: with 203 entries the first 3 go and 200 stay.
    if (v.Chat.size() > maxZeilen) v.Chat.erase(v.Chat.begin(), v.Chat.end() - maxZeilen);
  };
}

void Sitzung::zeile(const std::string& von, const std::string& text) { setze(mitZeile(von, text)); }

void Sitzung::hinweis(const std::string& text) { zeile("hinweis", text); }

void Sitzung::dateiZeile(int nr, const std::string& text) {
  std::string zeit = basis::Ortszeit("%H:%M");
  setze([&](Ansicht& v) { v.Chat.push_back(Zeile{"hinweis", text, zeit, nr}); });
}

bool Sitzung::Vorbei() {
  std::lock_guard l(mu);
  // Asks the state shown, whereas `vorbei` asks the `beendet` flag.
  return a.Zustand == zustand::Beendet;
}

bool Sitzung::Laeuft() {
  std::lock_guard l(mu);
  return a.Zustand == zustand::Warte || a.Zustand == zustand::Aktiv || a.Zustand == zustand::Getrennt;
}

}  // namespace tandril::sitzung
