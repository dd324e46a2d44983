#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "gemeinsam/programm.h"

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
