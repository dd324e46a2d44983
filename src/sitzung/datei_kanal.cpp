// The file channel protocol: the "datei" channel, the file messages on "steuer", receiving frames into
// the partial file, the end of an incoming file, and the one rule that ends a transfer (`loese`).
#include <atomic>
#include <filesystem>

#include "basis/text.h"
#include "rtc/kanal.h"
#include "sitzung/datei.h"
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace p = dateiprotokoll;

namespace {

std::atomic<std::uint64_t> letzteNr{0};

// Room in the file channel's queue for work besides frames (saving a finished file): the frames alone
// never fill more than the queue's bound.
constexpr std::size_t nachzuegler = 4;

constexpr const char* zuSchnell = "Die Daten kamen schneller an, als sie sich im Ordner Downloads speichern lie\u00dfen.";

// The transfer id of a frame (at least `Kopf` bytes): big-endian after the type byte.
std::uint32_t rahmenId(std::string_view rahmen) {
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(rahmen[i])); };
  return b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4);
}

}  // namespace

uebertragung::uebertragung() : nr(++letzteNr) {}

void Eingangsstau::Erwarte(std::uint32_t id) {
  std::lock_guard l(mu_);
  erwartet_ = true;
  id_ = id;
  angekommen_ = 0;
  gemeldet_ = false;
}

Eingangsstau::Platz Eingangsstau::Nimm(std::uint32_t id, std::size_t daten) {
  std::lock_guard l(mu_);
  const bool seine = erwartet_ && id == id_;
  if (wartet_ + last(daten) > Grenze) {
    if (!seine || gemeldet_) return Platz::Voll;
    gemeldet_ = true;
    return Platz::VollZuMelden;
  }
  wartet_ += last(daten);
  if (seine) angekommen_ += static_cast<std::int64_t>(daten);
  return Platz::Ja;
}

void Eingangsstau::Fertig(std::size_t daten) {
  std::lock_guard l(mu_);
  wartet_ -= last(daten);
}

bool Eingangsstau::Angekommen(std::uint32_t id, std::int64_t groesse) {
  std::lock_guard l(mu_);
  return erwartet_ && id == id_ && angekommen_ >= groesse;
}

void Sitzung::dateiKanalAuf(std::shared_ptr<rtc::DatenKanal> k) {
  k->SetzeSchwelle(p::Tiefmarke);
  std::weak_ptr<rtc::DatenKanal> schwach = k;
  rtc::DatenKanal::Rueckrufe r;
  r.offen = [this, schwach] {
    std::lock_guard l(mu);
    dateiKanal = schwach.lock();
  };
  r.nachricht = [this](const rtc::Nachricht& n) {
    // Frames that can never be taken are dropped here, before they are copied.
    if (!n.binaer || n.daten.size() < p::Kopf || n.daten.size() > p::Kopf + p::Stueck ||
        static_cast<std::uint8_t>(n.daten[0]) != p::RahmenTyp)
      return;
    const std::uint32_t id = rahmenId(n.daten);
    const std::size_t daten = n.daten.size() - p::Kopf;
    switch (eingangsstau.Nimm(id, daten)) {
      case Eingangsstau::Platz::Ja:
        break;
      case Eingangsstau::Platz::Voll:  // the accepted transfer fails already; others are never written
        return;
      case Eingangsstau::Platz::VollZuMelden:
        // The disk falls so far behind that the data cannot wait any more: the transfer fails clearly.
        aufgaben.Starte([this, id] {
          Ueb u;
          {
            std::lock_guard l(dm);
            if (ueb && ueb->zumKunden && ueb->angenommen && ueb->id == id) u = ueb;
          }
          if (u) dateiFehler(u, zuSchnell);
        });
        return;
    }
    if (!dateiReihe.Gib([this, d = std::string(n.daten), daten] {
          dateiRahmen(d);
          eingangsstau.Fertig(daten);
        }))
      eingangsstau.Fertig(daten);
  };
  r.wenigGepuffert = [this] { dateiLeer.Lege(true); };
  k->SetzeRueckrufe(std::move(r));
}

void Sitzung::dateiSteuer(const std::string& daten) {
  auto m = basis::Dekodiere<p::Eingang>(daten);
  if (!m) return;
  const std::string& t = m->t;
  if (t == "datei-ende") {
    dateiEnde(m->id, m->sha256);
  } else if (t == "datei-antwort" || t == "datei-fertig") {
    Ueb u;
    {
      std::lock_guard l(dm);
      if (ueb && !ueb->zumKunden && ueb->id == m->id) u = ueb;
    }
    if (!u) return;
    antwortFertig a{m->ok, basis::Schneide(m->grund, p::GrundGrenze)};
    (t == "datei-fertig" ? u->fertig : u->antwort).Lege(std::move(a));  // a second answer is dropped
  } else if (t == "datei-abbruch") {
    Ueb u;
    {
      std::lock_guard l(dm);
      if (ueb && ueb->id == m->id) u = ueb;
    }
    if (!u || !loese(u)) return;
    raeumeAuf(u);
    loescheUebertragung(*u);
    hinweis("Die Werkstatt hat die Übertragung von „" + u->name + "“ abgebrochen.");
    dateiEreignis(u, false);
  } else if (t == "datei-angebot") {
    if (!m->richtung.empty() && m->richtung != "zum-kunden") return;
    dateiAngebot(m->id, m->name, m->groesse);
  }
}

void Sitzung::dateiRahmen(const std::string& rahmen) {
  if (rahmen.size() < p::Kopf || static_cast<std::uint8_t>(rahmen[0]) != p::RahmenTyp ||
      rahmen.size() - p::Kopf > p::Stueck)
    return;
  const std::uint32_t id = rahmenId(rahmen);
  Ueb u;
  {
    std::lock_guard l(dm);
    if (!ueb || !ueb->zumKunden || !ueb->angenommen || ueb->id != id) return;
    u = ueb;
  }
  // Written without a lock, so that a slow disk holds up only this task, never a control message or the
  // customer's actions. The pieces still land in their order: this task alone writes.
  auto w = u->emp->Schreibe(std::string_view(rahmen).substr(p::Kopf));
  bool komplett = false, zeigen = false;
  std::int64_t stand = 0;
  {
    std::lock_guard l(dm);
    if (ueb != u) return;  // ended meanwhile: whoever ended it has removed the partial file
    if (w) {
      stand = u->geschrieben = u->emp->Geschrieben();
      komplett = u->ende && u->geschrieben == u->groesse;
      auto jetzt = basis::Uhr::now();
      if (jetzt - u->angezeigt >= std::chrono::milliseconds(150)) {
        u->angezeigt = jetzt;
        zeigen = true;
      }
    }
  }
  if (!w) dateiFehler(u, w.error());
  else if (komplett) dateiAbschliessen(u);
  else if (zeigen) zeigeFortschritt(*u, stand);
}

void Sitzung::dateiEnde(std::uint32_t id, const std::string& sha) {
  Ueb u;
  bool komplett;
  std::optional<basis::Kontext> frist;
  {
    std::lock_guard l(dm);
    if (!ueb || !ueb->zumKunden || !ueb->angenommen || ueb->id != id || ueb->ende) return;
    u = ueb;
    u->ende = true;
    u->sha = sha;
    komplett = u->geschrieben == u->groesse;
    if (!komplett) frist = u->frist = ctx.Kind();
  }
  if (komplett) {
    // The partial file belongs to the writing task: the file is saved there. Beyond the queue's bound, as
    // frames never fill more than the bound.
    (void)dateiReihe.Gib([this, u] { dateiAbschliessen(u); }, nachzuegler);
    return;
  }
  // The frame that completes the file ends the transfer; otherwise this timer does. `loese` ends `frist`.
  // Data that has reached the program but still waits for a slow disk has arrived: it is written, however
  // long that takes.
  aufgaben.Starte([this, u, k = *frist] {
    if (!k.Warte(zeiten::DateiDaten()) && !eingangsstau.Angekommen(u->id, u->groesse))
      dateiFehler(u, "Die Datei kam nicht vollständig an.");
  });
}

void Sitzung::dateiAbschliessen(const Ueb& u) {
  if (!loese(u)) return;
  // Detached, and on the writing task: nothing else touches the partial file.
  auto pfad = u->emp->Abschliessen(u->sha);
  if (!pfad) {
    sendeSteuer(p::Ergebnis{"datei-fertig", u->id, false, "", pfad.error()});
    loescheUebertragung(*u);
    hinweis("„" + u->name + "“ wurde nicht gespeichert. " + pfad.error());
    dateiEreignis(u, false);
    return;
  }
  std::string name = *pfad;
  if (auto s = name.find_last_of("/\\"); s != std::string::npos) name = name.substr(s + 1);
  sendeSteuer(p::Ergebnis{"datei-fertig", u->id, true, name, ""});
  int n;
  {
    std::lock_guard l(mu);
    dateien.push_back(*pfad);
    n = static_cast<int>(dateien.size());
  }
  loescheUebertragung(*u);
  dateiZeile(n, "Datei gespeichert: „" + name + "“ im Ordner Downloads.");
  dateiEreignis(u, true);
}

void Sitzung::dateiFehler(const Ueb& u, const std::string& grund) {
  if (!loese(u)) return;
  raeumeAuf(u);
  sendeSteuer(p::Ergebnis{"datei-fertig", u->id, false, "", grund});
  loescheUebertragung(*u);
  hinweis("„" + u->name + "“ wurde nicht gespeichert. " + grund);
  dateiEreignis(u, false);
}

void Sitzung::dateiVerbindungWeg() {
  Ueb u;
  {
    std::lock_guard l(dm);
    u = ueb;
  }
  if (!u || !loese(u)) return;
  raeumeAuf(u);
  loescheUebertragung(*u);
  hinweis("Die Übertragung von „" + u->name + "“ wurde unterbrochen.");
  dateiEreignis(u, false);
}

bool Sitzung::loese(const Ueb& u) {
  std::lock_guard l(dm);
  if (!u || ueb != u) return false;
  ueb.reset();
  if (u->frist) u->frist->Abbrechen();
  return true;
}

void Sitzung::raeumeAuf(const Ueb& u) {
  // Only the path that detached the record gets here. The partial file goes by its name at once, even
  // while the writing task still waits for the disk with a piece of it; the open file is closed when
  // the last holder lets go of the record.
  if (!u->teil.empty()) {
    std::error_code f;
    std::filesystem::remove(u->teil, f);
  }
  u->halt();
}

void Sitzung::dateiEreignis(const Ueb& u, bool ok) {
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    c = client;
  }
  if (!c) return;
  basis::Objekt d{{"richtung", u->richtung()}, {"name", u->name}, {"groesse", u->groesse}, {"ok", ok}};
  aufgaben.Starte([this, c, d = std::move(d)] { (void)c->Ereignis(ctx, "datei", d); });
}

bool Sitzung::istAktiv() {
  std::lock_guard l(mu);
  return a.Zustand == zustand::Aktiv;
}

}  // namespace tandril::sitzung
