// One session end to end: the development service, an invitation, the real program with the
// invitation's link (test platform, automatic consent) and the native technician in this process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gemeinsam/programm.h"
#include "techniker/aufbau.h"
#include "techniker/techniker.h"
#include "vl/dienst_prozess.h"

namespace tandril::test {

struct Sitzung {
  struct Optionen {
    std::vector<std::string> dienstArgumente;
    std::map<std::string, std::string> umgebung;  // for the program, besides TANDRIL_AUTO_ERLAUBEN=1
    techniker::Optionen techniker;                // `dienst` and `schluessel` are filled in
    bool automatisch = true;                      // TANDRIL_AUTO_ERLAUBEN
    std::vector<std::string> vorsatz;             // see Programm::Optionen
    bool linkAmStart = true;  // false: the program starts without the link (paste it with the action "link")
  };
  Sitzung() : Sitzung(Optionen{}) {}
  explicit Sitzung(Optionen o) : dienst(o.dienstArgumente) {
    einladung = dienst.NeueEinladung();
    schluessel = einladung["schluessel"];
    if (o.automatisch) o.umgebung.emplace("TANDRIL_AUTO_ERLAUBEN", "1");
    programm = std::make_unique<Programm>(
        Programm::Optionen{.argumente = o.linkAmStart ? std::vector{Link()} : std::vector<std::string>{},
                           .umgebung = o.umgebung,
                           .vorsatz = o.vorsatz});
    o.techniker.dienst = dienst.Basis();
    o.techniker.schluessel = schluessel;
    techniker = std::make_unique<techniker::Techniker>(o.techniker);
  }

  // The invitation's link for the program.
  std::string Link() const { return einladung["links"]["programm"].get<std::string>(); }

  // On a failed test the technician's record helps most: it is printed.
  ~Sitzung() {
    if (::testing::Test::HasFailure() && techniker) ZeigeProtokoll(*techniker);
  }

  // Consent (automatic), offer, answer: the "aktiv" view, or nothing.
  std::optional<basis::Objekt> Verbinde() {
    if (!programm->WarteAufZustand("warte", 20s)) return std::nullopt;
    if (!techniker->Biete()) return std::nullopt;
    auto aktiv = programm->WarteAufZustand("aktiv", 30s);
    if (!aktiv || !techniker->WarteZustand(rtc::VerbindungsZustand::Connected, 20s)) return std::nullopt;
    if (!techniker->WarteSteuer("hallo", 20s)) return std::nullopt;  // the control channel is open
    return aktiv;
  }

  // The `n`-th event of kind `art` the service recorded for this invitation.
  std::optional<basis::Objekt> WarteAufEreignis(const std::string& art, int n, std::chrono::milliseconds zeit = 20s) {
    auto bis = std::chrono::steady_clock::now() + zeit;
    do {
      int gesehen = 0;
      auto antwort = dienst.Rufe("GET", "/api/techniker/einladungen/" + schluessel + "/ereignisse");
      for (const auto& e : antwort["ereignisse"])
        if (e.value("art", "") == art && ++gesehen == n) return e;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < bis);
    return std::nullopt;
  }

  // The invitation as the service sees it (state, reason of the end, who ended it).
  basis::Objekt Einladung() { return dienst.Rufe("GET", "/api/techniker/einladungen/" + schluessel); }

  // Requests on `pfad` recorded after protocol entry `ab`, with the moment this test first saw each
  // (polled every 20 ms) and its status; waits until `n` are there or `zeit` passed.
  struct Anfrage {
    std::chrono::steady_clock::time_point gesehen;
    int status;
  };
  std::vector<Anfrage> Anfragen(const std::string& pfad, std::size_t n, std::chrono::milliseconds zeit,
                                std::int64_t ab) {
    std::vector<Anfrage> liste;
    auto bis = std::chrono::steady_clock::now() + zeit;
    std::int64_t nach = ab;
    while (liste.size() < n && std::chrono::steady_clock::now() < bis) {
      for (const auto& e : dienst.Protokoll(schluessel, nach)) {
        nach = e["nr"].get<std::int64_t>();
        if (e["pfad"] == pfad && e["methode"] == "GET") liste.push_back({std::chrono::steady_clock::now(), e["status"]});
      }
      std::this_thread::sleep_for(20ms);
    }
    return liste;
  }

  testhilfe::DienstProzess dienst;
  basis::Objekt einladung;
  std::string schluessel;
  std::unique_ptr<Programm> programm;
  std::unique_ptr<techniker::Techniker> techniker;  // declared last: gone before the program
};

// Seconds from the customer's file offer to its "datei-ende" as the technician recorded them, from event
// `ab` on; nothing while one of them is missing.
inline std::optional<double> AngebotBisEnde(techniker::Techniker& t, std::size_t ab) {
  std::optional<double> angebot, ende;
  for (const auto& e : t.Ereignisse(ab)) {
    if (e.value("art", "") != "steuer") continue;
    const auto art = e["nachricht"].value("t", "");
    if (art == "datei-angebot" && !angebot) angebot = e.value("ms", 0.0);
    if (art == "datei-ende") ende = e.value("ms", 0.0);
  }
  if (!angebot || !ende) return std::nullopt;
  return (*ende - *angebot) / 1000;
}

}  // namespace tandril::test
