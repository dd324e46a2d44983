// Signalling and the peer connection: registration and consent, the mailbox loop, answering the
// technician's offer, trickling candidates, following the connection's state, accepting its channels.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "basis/log.h"
#include "basis/zeit.h"
#include "code/code.h"
#include "rtc/verbindung.h"
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace {

const char* const abgelaufenText = "Die Sitzung ist abgelaufen. Die Werkstatt hat keinen Zugriff mehr.";
const char* const vonDortText = "Die Werkstatt hat die Sitzung beendet und hat keinen Zugriff mehr.";

struct Beschreibung {
  std::string type, sdp;
};

// A development link points at the own computer: loopback candidates are needed there.
bool aufDiesemRechner(const ziel::Ziel& z) {
  std::string host = z.Host();
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::Beschreibung> {
  using B = tandril::sitzung::Beschreibung;
  static constexpr auto liste = std::tuple{feld("type", &B::type), feld("sdp", &B::sdp)};
};

namespace tandril::sitzung {

void Sitzung::melde(const std::shared_ptr<vl::Client>& c) {
  bool steuern;
  {
    std::lock_guard l(mu);
    // Ended, registration under way, or another invitation shows now: the consent was not for it.
    if (beendet || client != c || (a.Zustand != zustand::Einladung && a.Zustand != zustand::Rechte)) return;
    a.Zustand = zustand::Warte;
    a.Fehler.clear();
    steuern = a.Steuern;
  }
  Zeige();
  if (!c) return;
  // Once the session has ended, a failure of these calls is their cancellation: the end page stays.
  basis::Kontext k = ctx.MitFrist(zeiten::Dienst());
  auto anmeldung = c->MeldeAn(k, programm());
  if (!anmeldung) {
    setzeVorEnde(mitFehler(anmeldung.error().Text));
    return;
  }
  vergissLink();
  if (auto e = c->Einwilligung(k, true, steuern); !e) {
    setzeVorEnde(mitFehler(e.error().Text));
    return;
  }
  {
    std::lock_guard l(mu);
    if (beendet) return;
    anm = *anmeldung;
    if (!anmeldung->Sitzung.Werkstatt.empty()) a.Werkstatt = anmeldung->Sitzung.Werkstatt;
    if (!anmeldung->Sitzung.Techniker.empty()) a.Techniker = anmeldung->Sitzung.Techniker;
  }
  Zeige();
  aufgaben.Starte([this, c] { horche(); });
}

void Sitzung::horche() {
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    c = client;
  }
  if (!c) return;  // the session has ended meanwhile
  std::int64_t nach = 0;
  basis::Dauer warte = zeiten::PostfachErsteWarte();
  while (!ctx.Abgebrochen()) {
    auto post = c->Hole(ctx, nach);
    if (!post) {
      if (ctx.Abgebrochen()) return;
      if (vl::Endgueltig(post.error())) {
        endeVonDort(abgelaufenText);
        return;
      }
      // The wait ends early only when the session ends: then the loop would stop anyway.
      if (ctx.Warte(warte)) return;
      warte = std::min(warte * 2, zeiten::PostfachLaengsteWarte());
      continue;
    }
    for (const auto& n : post->Nachrichten) {
      signal(n.Seq, n.Art, n.Daten);
      nach = std::max(nach, n.Seq);
    }
    if (post->Zustand == "BEENDET" || post->Zustand == "ABGELEHNT" || post->Zustand == "ABGELAUFEN") {
      endeVonDort(vonDortText);
      return;
    }
    warte = zeiten::PostfachErsteWarte();
  }
}

void Sitzung::signal(std::int64_t, const std::string& art, const basis::RohJson& daten) {
  if (art == "offer") {
    auto b = basis::Dekodiere<Beschreibung>(daten.text);
    if (!b) return;
    if (b->type != "offer") {
      basis::Log("Angebot: keine Angebotsbeschreibung (" + b->type + ")");
      return;
    }
    if (auto r = beantworte(b->sdp); !r) basis::Log("Angebot: " + r.error());
  } else if (art == "ice") {
    auto k = basis::Dekodiere<rtc::Kandidat>(daten.text);
    if (!k || k->candidate.empty()) return;
    std::shared_ptr<rtc::PeerVerbindung> p;
    {
      std::lock_guard l(mu);
      p = pc;
    }
    if (p) (void)p->FuegeKandidatHinzu(*k);
  } else if (art == "neu") {
    schliesseVerbindung();
  }
}

// The technician must have the answer before any candidate of its connection; the stack finds candidates
// as soon as the answer is set locally, before it has been posted. The mailbox keeps the order of posting.
struct Sitzung::Schleuse {
  std::mutex mu;
  bool offen = false;                                      // the answer has been posted
  std::vector<std::pair<std::string, std::string>> warten;  // kind and data, in the order found
};

void Sitzung::sendeSignal(const std::shared_ptr<Schleuse>& schleuse, const std::string& art, std::string daten) {
  std::lock_guard s(schleuse->mu);
  if (schleuse->offen) posteSignal(art, std::move(daten));
  else schleuse->warten.emplace_back(art, std::move(daten));
}

void Sitzung::oeffne(Schleuse& schleuse) {
  // Under the sluice's lock, so that no candidate found meanwhile overtakes the held ones.
  std::lock_guard s(schleuse.mu);
  schleuse.offen = true;
  for (auto& [art, daten] : schleuse.warten) posteSignal(art, std::move(daten));
  schleuse.warten.clear();
}

void Sitzung::posteSignal(const std::string& art, std::string daten) {
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    c = client;
  }
  if (!c) return;
  // Candidates go out in the order the stack found them, off the stack's threads.
  signalReihe.Gib([this, c, art, daten = std::move(daten)] { (void)c->Sende(ctx, art, basis::RohJson{daten}); });
}

std::expected<void, std::string> Sitzung::beantworte(const std::string& sdp) {
  schliesseVerbindung();
  rtc::Einstellungen e;
  {
    std::lock_guard l(mu);
    for (const auto& s : anm.IceServers) e.iceServer.push_back({s.Urls, s.Username, s.Credential});
    e.loopbackErlaubt = aufDiesemRechner(zielAdresse);
  }
  // The callbacks know their connection only weakly: the connection owns them.
  auto selbst = std::make_shared<std::weak_ptr<rtc::PeerVerbindung>>();
  auto mu2 = std::make_shared<std::mutex>();
  auto wer = [selbst, mu2] {
    std::lock_guard l(*mu2);
    return selbst->lock();
  };
  auto schleuse = std::make_shared<Schleuse>();
  rtc::PeerVerbindung::Rueckrufe r;
  r.kandidat = [this, schleuse](const rtc::Kandidat& k) { sendeSignal(schleuse, "ice", basis::Kodiere(k)); };
  r.sammlungFertig = [this, schleuse] { sendeSignal(schleuse, "ice-ende", "{}"); };
  r.zustand = [this, wer](rtc::VerbindungsZustand z) {
    zustandReihe.Gib([this, wer, z] {
      if (auto p = wer()) verbindung(p, z);
    });
  };
  r.kanal = [this, wer](std::shared_ptr<rtc::DatenKanal> k) {
    if (auto p = wer()) kanal(p, std::move(k));
  };
  auto neu = rtc::PeerVerbindung::Erzeuge(e, std::move(r));
  if (!neu) return std::unexpected(neu.error());
  std::shared_ptr<rtc::PeerVerbindung> p = *neu;
  {
    std::lock_guard l(*mu2);
    *selbst = p;
  }
  {
    std::lock_guard l(mu);
    pc = p;
  }
  auto antwort = p->BeantworteAngebot(sdp);
  if (!antwort) return std::unexpected(antwort.error());
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    c = client;
  }
  if (!c) return std::unexpected(std::string("kein Dienst"));
  auto s = c->Sende(ctx, "answer", basis::RohJson{basis::Kodiere(Beschreibung{"answer", *antwort})});
  oeffne(*schleuse);  // also after a failed post: the answer may have arrived all the same
  if (!s) return std::unexpected(s.error().Text);
  return {};
}

void Sitzung::verbindung(const std::shared_ptr<rtc::PeerVerbindung>& p, rtc::VerbindungsZustand z) {
  {
    std::lock_guard l(mu);
    if (p != pc) return;  // a replaced or closed connection
  }
  using Z = rtc::VerbindungsZustand;
  if (z == Z::Connected) {
    auto paar = p->GewaehltesPaar();
    std::string weg = paar && (paar->lokal == "relay" || paar->entfernt == "relay") ? "relais" : "direkt";
    std::string sicherheit = code::Sicherheitscode(code::AusSDP(p->LokaleSdp()), code::AusSDP(p->EntfernteSdp()));
    std::string jetzt = basis::Rfc3339(std::chrono::system_clock::now(), false);
    bool erste = false;
    setze([&](Ansicht& v) {
      if (v.Seit.empty()) {
        v.Seit = jetzt;
        erste = true;
      }
      v.Zustand = zustand::Aktiv;
      v.Weg = weg;
      v.Code = sicherheit;
    });
    fensterModus(true);
    if (erste) hinweis("Die Werkstatt ist verbunden.");
    std::shared_ptr<vl::Client> c;
    {
      std::lock_guard l(mu);
      c = client;
    }
    if (c) aufgaben.Starte([this, c, weg] { (void)c->Ereignis(ctx, "verbunden", basis::Objekt{{"weg", weg}}); });
  } else if (z == Z::Disconnected || z == Z::Failed) {
    // The state first: an input handled after it is refused, so nothing presses a key after the release.
    setze([](Ansicht& v) {
      if (v.Zustand == zustand::Aktiv) v.Zustand = zustand::Getrennt;
    });
    lasseEingabenLos();
    if (z == Z::Failed) {
      std::shared_ptr<vl::Client> c;
      {
        std::lock_guard l(mu);
        c = client;
      }
      if (c) aufgaben.Starte([this, c] { (void)c->Ereignis(ctx, "getrennt"); });
    }
  }
}

void Sitzung::schliesseVerbindung() {
  std::shared_ptr<rtc::PeerVerbindung> p;
  std::shared_ptr<basis::StoppSignal> stopp;
  std::vector<std::shared_ptr<rtc::DatenKanal>> alte;
  {
    std::lock_guard l(mu);
    p = std::move(pc);
    stopp = std::move(bildStopp);
    alte = std::move(kanaele);
    kanaele.clear();
    pc.reset();
    steuer.reset();
    eingabe.reset();
    bildKanal.reset();
    dateiKanal.reset();
    bildStopp.reset();
  }
  if (stopp) stopp->Schliesse();
  if (p) p->Schliesse();
  lasseEingabenLos();
  dateiVerbindungWeg();
}

void Sitzung::kanal(const std::shared_ptr<rtc::PeerVerbindung>& p, std::shared_ptr<rtc::DatenKanal> k) {
  {
    // The session keeps the channels of its current connection; the callbacks know them only weakly.
    std::lock_guard l(mu);
    if (p == pc) kanaele.push_back(k);
  }
  const std::string label = k->Label();
  std::weak_ptr<rtc::DatenKanal> schwach = k;
  rtc::DatenKanal::Rueckrufe r;
  if (label == "steuer") {
    r.offen = [this, schwach] {
      {
        std::lock_guard l(mu);
        steuer = schwach.lock();
      }
      steuerReihe.Gib([this] { hallo(); });
    };
    r.nachricht = [this](const rtc::Nachricht& n) {
      steuerReihe.Gib([this, d = std::string(n.daten)] { steuerNachricht(d); });
    };
  } else if (label == "bild") {
    r.offen = [this, schwach] {
      {
        std::lock_guard l(mu);
        bildKanal = schwach.lock();
      }
      steuerReihe.Gib([this] { starteBild(); });
    };
  } else if (label == "eingabe") {
    r.offen = [this, schwach] {
      std::lock_guard l(mu);
      eingabe = schwach.lock();
    };
    r.nachricht = [this](const rtc::Nachricht& n) {
      nimmEingabe(std::string(n.daten));
    };
  } else if (label == "datei") {
    dateiKanalAuf(std::move(k));
    return;
  } else {
    k->Schliesse();
    return;
  }
  k->SetzeRueckrufe(std::move(r));
}

}  // namespace tandril::sitzung
