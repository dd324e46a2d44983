#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gemeinsam/programm.h"
#include "vl/dienst_prozess.h"

using namespace tandril;
using namespace tandril::test;

// The restart with administrator rights goes through pkexec: offered only where it is installed.
bool pkexecDa() {
  std::string pfad = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t a = 0; a <= pfad.size();) {
    std::size_t e = pfad.find(':', a);
    if (e == std::string::npos) e = pfad.size();
    if (access((pfad.substr(a, e - a) + "/pkexec").c_str(), X_OK) == 0) return true;
    a = e + 1;
  }
  return false;
}

TEST(Start, StartansichtImPruefmodus) {
  Programm p;
  auto z = p.kind->WarteAufAusgabe([](const std::string&) { return true; });
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, std::string(R"({"zustand":"start","system":"linux","version":"1.0.0","steuern":true,)"
                            R"("rechte":{"bildschirm":true,"steuern":true},"wach":false,"chat":[],"hardwareFrage":false,)"
                            R"("hardwareLaeuft":false,"kannAdmin":)") +
                    (pkexecDa() ? "true" : "false") + R"(,"istAdmin":)" + (geteuid() == 0 ? "true" : "false") + "}");
  EXPECT_TRUE(p.WarteAufLog("Tandril: Prüfmodus: Testbild statt Bildschirm, Eingaben nur im Protokoll"));
  p.kind->SchliesseEingabe();
  EXPECT_EQ(p.kind->WarteAufEnde(), 0);
}

TEST(Start, SchalterNurBeiGenauEins) {
  for (const char* wert : {"true", "01", " 1", ""}) {
    Programm p({.umgebung = {{"TANDRIL_TESTBILD", wert}}});
    p.kind->SchliesseEingabe();
    ASSERT_TRUE(p.kind->WarteAufEnde());
    for (auto& z : p.kind->Fehler()) EXPECT_EQ(z.find("Prüfmodus"), std::string::npos) << wert;
  }
}

TEST(Start, ProtokollSchreibtAnsichtUndOberflaeche) {
  Programm p({.umgebung = {{"TANDRIL_PROTOKOLL", "1"}}});
  EXPECT_TRUE(p.WarteAufLog(R"(Tandril: Oberfläche: {"a":"bereit"})"));
  EXPECT_TRUE(p.WarteAufLog(R"(Tandril: Ansicht: {"zustand":"start")"));
}

namespace {

// Two invitations at the development service; a program's views of one of them are told by the workshop.
struct Zwei {
  testhilfe::DienstProzess dienst;
  basis::Objekt einladungEins = dienst.NeueEinladung("Werkstatt Eins");
  std::string eins = einladungEins["links"]["kurz"];
  std::string zwei = dienst.NeueEinladung("Werkstatt Zwei")["links"]["kurz"];

  // The program holds the agent key of the first invitation: its end is told to the service.
  bool einsAngemeldet() {
    for (int i = 0; i < 200; ++i) {
      auto e = dienst.Rufe("GET", "/api/techniker/einladungen/" + einladungEins["schluessel"].get<std::string>());
      if (!e["einwilligung"].is_null()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

bool zeigt(Programm& p, const std::string& werkstatt, std::chrono::milliseconds zeit = 20s, std::size_t ab = 0) {
  return p.WarteAufAnsicht([&](const basis::Objekt& a) {
    return a["zustand"] == "einladung" && a["werkstatt"] == werkstatt;
  }, zeit, ab).has_value();
}

// A stand-in for pkexec first on the program's PATH, with the body `koerper` after noting its pid.
std::map<std::string, std::string> mitPkexec(const std::string& heim, const std::string& koerper) {
  std::string bin = heim + "/bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/pkexec") << "#!/bin/sh\necho $$ > '" << heim << "/pkexec.pid'\n" << koerper << "\n";
  std::filesystem::permissions(bin + "/pkexec", std::filesystem::perms::owner_all);
  return {{"PATH", bin + ":" + std::getenv("PATH")}};
}

}  // namespace

// A link opened while the program closes (here: it waits for the service to take the end) is shown by
// the new start, which waits for the old instance to go.
TEST(Einzig, LinkWaehrendDesSchliessensGehtNichtVerloren) {
  Zwei t;
  Programm erster({.argumente = {t.eins}, .umgebung = {{"TANDRIL_AUTO_ERLAUBEN", "1"}}});
  ASSERT_TRUE(erster.WarteAufZustand("warte"));
  ASSERT_TRUE(t.einsAngemeldet());
  t.dienst.Stoerung({{"pfad", "/api/public/tandril/agent/beenden"}, {"art", "warte"}, {"ms", 1500}});
  erster.kind->SchliesseEingabe();
  std::this_thread::sleep_for(300ms);
  Programm zweiter({.argumente = {t.zwei}, .heim = erster.Heim()});
  EXPECT_TRUE(zeigt(zweiter, "Werkstatt Zwei"));
  EXPECT_EQ(erster.kind->WarteAufEnde(5s), 0);
}

// The customer declines the administrator prompt: this instance stays the first one.
TEST(Einzig, AbgelehnterNeustartLaesstAllesWieEsWar) {
  Zwei t;
  TempOrdner heim;
  Programm p({.argumente = {t.eins}, .umgebung = mitPkexec(heim.Pfad(), "exit 126"), .heim = heim.Pfad()});
  ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
  p.Aktion(R"({"a":"admin"})");
  for (int i = 0; i < 100 && !std::filesystem::exists(heim.Pfad() + "/pkexec.pid"); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  Programm zweiter({.argumente = {t.zwei}, .heim = heim.Pfad()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  EXPECT_TRUE(zeigt(p, "Werkstatt Zwei"));
  if (::testing::Test::HasFailure()) {
    for (auto& z : p.kind->Fehler()) std::fprintf(stderr, "erster: %s\n", z.c_str());
    for (auto& z : p.kind->Ausgabe()) std::fprintf(stderr, "erster: %s\n", z.c_str());
    for (auto& z : zweiter.kind->Fehler()) std::fprintf(stderr, "zweiter: %s\n", z.c_str());
  }
}

// After the elevated restart (pkexec clears the environment), the elevated instance takes over with the
// user's lock, hand-over file and data folder: a link the user opens then reaches it.
TEST(Einzig, NachDemNeustartErreichtDerLinkDieErhobeneInstanz) {
  Zwei t;
  TempOrdner heim;
  Programm p({.argumente = {t.eins},
              .umgebung = mitPkexec(heim.Pfad(), "exec env -i TANDRIL_TESTBILD=1 \"$@\""),
              .heim = heim.Pfad()});
  ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
  std::size_t ab = p.kind->Ausgabe().size();
  p.Aktion(R"({"a":"admin"})");
  EXPECT_EQ(p.kind->WarteAufEnde(10s), 0);  // the old instance ends; the new one writes on the same output
  std::ifstream pidDatei(heim.Pfad() + "/pkexec.pid");
  pid_t erhoben = 0;
  pidDatei >> erhoben;
  ASSERT_GT(erhoben, 0);
  p.Aktion(R"({"a":"bereit"})");
  EXPECT_TRUE(zeigt(p, "Werkstatt Eins", 20s, ab));
  ab = p.kind->Ausgabe().size();
  Programm zweiter({.argumente = {t.zwei}, .heim = heim.Pfad()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  EXPECT_TRUE(zeigt(p, "Werkstatt Zwei", 20s, ab));
  p.kind->SchliesseEingabe();  // the elevated instance reads the same input: it closes
  for (int i = 0; i < 100 && kill(erhoben, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (kill(erhoben, 0) == 0) {
    ADD_FAILURE() << "the elevated instance did not end";
    kill(erhoben, SIGKILL);
  }
}
