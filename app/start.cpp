#include "app/start.h"

#include "basis/json.h"
#include "basis/log.h"
#include "basis/umgebung.h"

namespace tandril::app {

std::string WaehleLink(const std::vector<std::string>& argumente) {
  for (const auto& a : argumente)
    for (const char* vorn : {"vl-tandril:", "https://", "http://"})
      if (a.starts_with(vorn)) return a;
  return "";
}

sitzung::Sitzung::Zeiger Verteiler::Rueckruf() {
  return [this](const sitzung::Ansicht& a) {
    if (sitzung_.load()) antworte(a);
    else Veroeffentliche(a);
  };
}

void Verteiler::Veroeffentliche(const sitzung::Ansicht& a) {
  std::string json = basis::Kodiere(a);
  if (protokoll_) basis::Log("Ansicht: " + json);
  fenster_.JS("window.zk&&zk.empfange(" + json + ")");
}

void Verteiler::Automatisch(sitzung::Sitzung& s, basis::Aufgaben& aufgaben) {
  aufgaben_ = &aufgaben;
  sitzung_ = &s;
}

void Verteiler::antworte(const sitzung::Ansicht& a) {
  Veroeffentliche(a);
  sitzung::Sitzung* s = sitzung_.load();
  auto starte = [&](std::string aktion) { aufgaben_->Starte([s, aktion] { s->Aktion(aktion); }); };
  if (a.Zustand == sitzung::zustand::Einladung && !eingeladen_.exchange(true))
    starte(R"({"a":"erlauben","steuern":true})");
  if (a.HardwareFrage) starte(R"({"a":"hardware","erlaubt":true})");
  if (a.Uebertragung && a.Uebertragung->Frage) starte(R"({"a":"datei-antwort","erlaubt":true})");
  if (a.Zustand == sitzung::zustand::Aktiv && !dateiGesendet_ && basis::Schalter("TANDRIL_PRUEF_DATEI") &&
      !dateiGesendet_.exchange(true)) {
    const basis::Kontext& k = stopp_.AlsKontext();
    aufgaben_->Starte([s, k] {
      if (!k.Warte(basis::Dauer(4000))) s->Aktion(R"({"a":"datei-senden"})");
    });
  }
}

}  // namespace tandril::app

#include <filesystem>

#include "plattform/linux/linux.h"
#include "seite/seite.h"

namespace tandril::app {

std::unique_ptr<plattform::Prozess> NeuerProzess(const std::vector<std::string>& argumente) {
  std::error_code fehler;
  std::string programm = std::filesystem::read_symlink("/proc/self/exe", fehler).string();
  if (fehler) return plattform::NeuerLinuxProzess();
  std::vector<std::string> nachfolger = {programm};
  for (const auto& a : argumente)
    if (a.starts_with("--")) nachfolger.push_back(a);
  return plattform::NeuerLinuxProzess(std::move(nachfolger));
}

std::string Seite() { return std::string(seite::Html()); }

}  // namespace tandril::app
