// One session end to end for the tests: the development service (tandril-dienst as a child), an
// invitation, the real program with the invitation's link (test platform, automatic consent) and the
// native technician in this process. Other e2e tests may use it as it is.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gemeinsam/programm.h"
#include "techniker/techniker.h"

namespace tandril::test {

// The technician's record on standard output: what a failed test most needs to show.
inline void ZeigeProtokoll(techniker::Techniker& t) {
  for (const auto& e : t.Ereignisse()) std::printf("techniker: %s\n", basis::KodiereObjekt(e).substr(0, 400).c_str());
}

// tandril-dienst on a free port of 127.0.0.1.
struct DienstProzess {
  explicit DienstProzess(std::vector<std::string> argumente = {}) {
    std::vector<std::string> argv = {Gebaut("tools/dienst/tandril-dienst"), "--port", "0"};
    argv.insert(argv.end(), argumente.begin(), argumente.end());
    kind = std::make_unique<Kind>(argv);
    auto z = kind->WarteAufAusgabe([](const std::string& s) { return s.starts_with("{\"port\":"); }, 10s);
    if (z) basis = "http://127.0.0.1:" + std::to_string(basis::Objekt::parse(*z).value("port", 0));
  }
  // The service ends on SIGTERM (closing its input does not end it).
  ~DienstProzess() {
    if (kind) ::kill(kind->Pid(), SIGTERM);
  }
  std::unique_ptr<Kind> kind;
  std::string basis;  // empty when the service did not start
};

struct Aufbau {
  struct Optionen {
    std::vector<std::string> dienstArgumente;
    std::map<std::string, std::string> umgebung;  // for the program, besides TANDRIL_AUTO_ERLAUBEN=1
    techniker::Optionen techniker;                // `dienst` and `schluessel` are filled in
  };
  explicit Aufbau(Optionen o = {}) : dienst(o.dienstArgumente) {
    if (dienst.basis.empty()) return;
    auto e = techniker::NeueEinladung(dienst.basis);
    if (!e) return;
    einladung = *e;
    schluessel = e->value("schluessel", "");
    o.umgebung.emplace("TANDRIL_AUTO_ERLAUBEN", "1");
    programm = std::make_unique<Programm>(Programm::Optionen{
        .argumente = {(*e)["links"].value("programm", "")}, .umgebung = o.umgebung});
    o.techniker.dienst = dienst.basis;
    o.techniker.schluessel = schluessel;
    techniker = std::make_unique<techniker::Techniker>(o.techniker);
  }
  // On a failed test the technician's record helps most: it is printed.
  ~Aufbau() {
    if (::testing::Test::HasFailure() && techniker) ZeigeProtokoll(*techniker);
  }
  // Service, invitation and program are there.
  bool Bereit() const { return programm && techniker; }

  DienstProzess dienst;
  basis::Objekt einladung;
  std::string schluessel;
  std::unique_ptr<Programm> programm;
  std::unique_ptr<techniker::Techniker> techniker;  // declared last: gone before the program
};

}  // namespace tandril::test
