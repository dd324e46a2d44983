/*
 * Carries text from the page or the command line to the session of the moment, and that session's
 * views back to the page as a script call. Sitzungen numbers the sessions and replaces an ended
 * one when the next link arrives. Verteiler compares that number with the one Wechsle last set, so
 * views of a session not yet announced or already replaced are dropped. With the answerer on, a
 * published view can also start tasks that send actions back to its session.
 */
#include "app/start.h"

#include "basis/json.h"
#include "basis/log.h"
#include "basis/umgebung.h"
#include "sitzung/aktion.h"

namespace tandril::app {

std::string WaehleLink(const std::vector<std::string>& argumente) {
  for (const auto& a : argumente)
    for (const char* vorn : {"vl-tandril:", "https://", "http://"})
      if (a.starts_with(vorn)) return a;
  return "";
}

sitzung::Sitzung::Zeiger Verteiler::Rueckruf(std::uint64_t nr) {
  return [this, nr](const sitzung::Ansicht& a) {
    sitzung::Sitzung* s;
    {
      std::lock_guard l(mu_);
      if (nr != aktuell_) return;  // an ended session's late view
      Veroeffentliche(a);
      s = aufgaben_ ? sitzung_ : nullptr;
    }
    // Runs after the lock is released, because antworte takes the same non-recursive mutex.
    if (s) antworte(*s, a);
  };
}

void Verteiler::Wechsle(std::uint64_t nr, sitzung::Sitzung& s) {
  std::lock_guard l(mu_);
  aktuell_ = nr;
  sitzung_ = &s;
  eingeladen_ = dateiGesendet_ = false;
}

void Verteiler::Veroeffentliche(const sitzung::Ansicht& a) {
  std::string json = basis::Kodiere(a);
  if (protokoll_) basis::Log("Ansicht: " + json);
  fenster_.JS("window.zk&&zk.empfange(" + json + ")");
}

void Verteiler::Automatisch(basis::Aufgaben& aufgaben) { aufgaben_ = &aufgaben; }

void Verteiler::antworte(sitzung::Sitzung& s, const sitzung::Ansicht& a) {
  // The task holds only a reference, so the session must outlive it; Sitzungen keeps replaced
  // sessions in alte_.
  auto starte = [&](std::string aktion) { aufgaben_->Starte([&s, aktion] { s.Aktion(aktion); }); };
  bool einladen, dateiSenden;
  {
    std::lock_guard l(mu_);
    // The lock was free since the callback's check, so a newer session may have taken over; an old
    // view must not use up its flags.
    if (sitzung_ != &s) return;
    einladen = a.Zustand == sitzung::zustand::Einladung && !std::exchange(eingeladen_, true);
    dateiSenden = a.Zustand == sitzung::zustand::Aktiv && !dateiGesendet_ && basis::Schalter("TANDRIL_PRUEF_DATEI") &&
                  !std::exchange(dateiGesendet_, true);
  }
  if (einladen) starte(R"({"a":"erlauben","steuern":true})");
  if (a.HardwareFrage) starte(R"({"a":"hardware","erlaubt":true})");
  if (a.Uebertragung && a.Uebertragung->Frage) starte(R"({"a":"datei-antwort","erlaubt":true})");
  if (dateiSenden) {
    const basis::Kontext& k = stopp_.AlsKontext();
    aufgaben_->Starte([&s, k] {
      if (!k.Warte(basis::Dauer(4000))) s.Aktion(R"({"a":"datei-senden"})");
    });
  }
}

std::shared_ptr<sitzung::Sitzung> Sitzungen::Jetzt() {
  std::lock_guard l(mu_);
  return jetzt_;
}

void Sitzungen::Link(const std::string& text) {
  std::shared_ptr<sitzung::Sitzung> s;
  {
    std::lock_guard l(mu_);
    // Check and replacement share one lock: of two links arriving after session 1 ended, the first
    // creates session 2 and the second finds it in place.
    if (jetzt_->Vorbei()) {
      alte_.push_back(std::move(jetzt_));
      jetzt_ = neu_(++nr_);
    }
    s = jetzt_;
  }
  s->Link(text);
}

void Sitzungen::Aktion(const std::string& text) {
  if (auto n = basis::Dekodiere<sitzung::AktionsNachricht>(text); n && n->a == "link") {
    Link(n->text);
    return;
  }
  Jetzt()->Aktion(text);
}

}  // namespace tandril::app

#include "plattform/linux/linux.h"
#include "plattform/linux/schale.h"
#include "seite/seite.h"

namespace tandril::app {

std::unique_ptr<plattform::Prozess> NeuerProzess(const std::vector<std::string>& argumente) {
  auto programm = plattform::schale::ProgrammDatei();
  if (!programm) return plattform::NeuerLinuxProzess();
  std::vector<std::string> nachfolger = {*programm};
  for (const auto& a : argumente)
    if (a.starts_with("--")) nachfolger.push_back(a);
  return plattform::NeuerLinuxProzess(std::move(nachfolger));
}

std::string Seite() { return std::string(seite::Html()); }

}  // namespace tandril::app
