// Two peers of the WebRTC layer in one process, wired to each other the way the service's mailbox
// wires the session and the technician: offer, answer and every candidate as JSON text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/json.h"
#include "rtc/verbindung.h"

namespace tandril::rtc::test {

using namespace std::chrono_literals;

// Everything one channel reported.
struct Mitschrift {
  std::mutex mu;
  std::condition_variable cv;
  int offen = 0, zu = 0, wenig = 0;
  std::vector<std::pair<std::string, bool>> nachrichten;  // text or bytes, binary?
  std::uint64_t bytes = 0;
  bool behalten = true;  // keep the messages (off for bulk transfers)

  template <class P>
  bool Warte(P bedingung, std::chrono::milliseconds zeit = 10s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, zeit, bedingung);
  }
  template <class F>
  void Aendere(F f) {
    {
      std::lock_guard l(mu);
      f();
    }
    cv.notify_all();
  }
  DatenKanal::Rueckrufe Rueckrufe() {
    return {.offen = [this] { Aendere([&] { ++offen; }); },
            .nachricht =
                [this](const Nachricht& n) {
                  Aendere([&] {
                    bytes += n.daten.size();
                    if (behalten) nachrichten.emplace_back(std::string(n.daten), n.binaer);
                  });
                },
            .zu = [this] { Aendere([&] { ++zu; }); },
            .wenigGepuffert = [this] { Aendere([&] { ++wenig; }); }};
  }
};

// One side of the connection with its channels.
struct Seite {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<VerbindungsZustand> zustaende;
  std::vector<std::string> kandidaten;  // as JSON, in the order sent
  bool sammlungFertig = false;
  std::map<std::string, std::unique_ptr<Mitschrift>> mitschriften;  // outlives the channels below
  std::map<std::string, std::shared_ptr<DatenKanal>> kanaele;
  std::shared_ptr<PeerVerbindung> pc;
  Seite* gegenueber = nullptr;
  // Labels that the side closes as soon as the other side opens them.
  std::vector<std::string> abweisen;
  // Off: the side only sets the callbacks of the channels the other side opens and keeps no handle.
  bool behalteKanaele = true;
  // Called under `mu` on each state change.
  std::function<void(VerbindungsZustand)> beiZustand;

  template <class P>
  bool Warte(P bedingung, std::chrono::milliseconds zeit = 10s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, zeit, bedingung);
  }
  bool Erreicht(VerbindungsZustand z) {
    for (auto s : zustaende)
      if (s == z) return true;
    return false;
  }

  // Not under `mu`: setting the callbacks waits for the stack's thread, whose callbacks take `mu`.
  void Nimm(std::shared_ptr<DatenKanal> k) {
    Mitschrift* m;
    {
      std::lock_guard l(mu);
      auto& p = mitschriften[k->Label()];
      if (!p) p = std::make_unique<Mitschrift>();
      m = p.get();
    }
    k->SetzeRueckrufe(m->Rueckrufe());
    {
      std::lock_guard l(mu);
      if (behalteKanaele) kanaele[k->Label()] = std::move(k);
    }
    cv.notify_all();
  }
  Mitschrift& M(const std::string& label) {
    std::lock_guard l(mu);
    return *mitschriften.at(label);
  }
  DatenKanal& K(const std::string& label) {
    std::lock_guard l(mu);
    return *kanaele.at(label);
  }

  PeerVerbindung::Rueckrufe Rueckrufe() {
    PeerVerbindung::Rueckrufe r;
    r.kandidat = [this](const Kandidat& k) {
      auto json = basis::Kodiere(k);
      {
        std::lock_guard l(mu);
        kandidaten.push_back(json);
      }
      // Through the wire form, as the mailbox carries it.
      auto zurueck = basis::Dekodiere<Kandidat>(json);
      if (zurueck && gegenueber && gegenueber->pc) (void)gegenueber->pc->FuegeKandidatHinzu(*zurueck);
    };
    r.sammlungFertig = [this] {
      {
        std::lock_guard l(mu);
        sammlungFertig = true;
      }
      cv.notify_all();
    };
    r.zustand = [this](VerbindungsZustand z) {
      {
        std::lock_guard l(mu);
        zustaende.push_back(z);
        if (beiZustand) beiZustand(z);
      }
      cv.notify_all();
    };
    r.kanal = [this](std::shared_ptr<DatenKanal> k) {
      for (const auto& a : abweisen)
        if (a == k->Label()) {
          k->Schliesse();
          return;
        }
      Nimm(std::move(k));
    };
    return r;
  }
};

// The technician's side offers with the given channels; the customer's side answers.
struct Paar {
  Seite techniker, kunde;
  Einstellungen einstellungenTechniker{.loopbackErlaubt = true}, einstellungenKunde{.loopbackErlaubt = true};

  // Creates both connections and the technician's channels; false with a message on failure.
  std::string Erzeuge(const std::vector<std::string>& labels) {
    techniker.gegenueber = &kunde;
    kunde.gegenueber = &techniker;
    auto t = PeerVerbindung::Erzeuge(einstellungenTechniker, techniker.Rueckrufe());
    if (!t) return t.error();
    auto k = PeerVerbindung::Erzeuge(einstellungenKunde, kunde.Rueckrufe());
    if (!k) return k.error();
    techniker.pc = *t;
    kunde.pc = *k;
    for (const auto& l : labels) {
      auto c = techniker.pc->ErzeugeKanal(l);
      if (!c) return c.error();
      techniker.Nimm(*c);
    }
    return {};
  }

  // Offer and answer; candidates trickle on their own. Empty on success.
  std::string Verhandle() {
    auto angebot = techniker.pc->ErzeugeAngebot();
    if (!angebot) return "Angebot: " + angebot.error();
    auto antwort = kunde.pc->BeantworteAngebot(*angebot);
    if (!antwort) return "Antwort: " + antwort.error();
    if (auto r = techniker.pc->SetzeAntwort(*antwort); !r) return "SetzeAntwort: " + r.error();
    return {};
  }

  bool WarteVerbunden(std::chrono::milliseconds zeit = 20s) {
    for (Seite* s : {&techniker, &kunde})
      if (!s->Warte([&] { return s->Erreicht(VerbindungsZustand::Connected); }, zeit)) return false;
    return true;
  }

  bool WarteOffen(const std::vector<std::string>& labels, std::chrono::milliseconds zeit = 10s) {
    for (Seite* s : {&techniker, &kunde})
      for (const auto& l : labels) {
        if (!s->Warte([&] { return s->mitschriften.contains(l); }, zeit)) return false;
        auto& m = s->M(l);
        if (!m.Warte([&] { return m.offen > 0; }, zeit)) return false;
      }
    return true;
  }

  ~Paar() {
    // No callback may reach the other side once it is gone.
    if (techniker.pc) techniker.pc->Schliesse();
    if (kunde.pc) kunde.pc->Schliesse();
  }
};

}  // namespace tandril::rtc::test
