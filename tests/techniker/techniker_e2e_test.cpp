// The technician against the real program: consent, offer, answer, candidates both ways, "aktiv" with
// the security code both sides computed, and the greeting on the control channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "techniker/aufbau.h"

using namespace tandril;
using namespace tandril::test;
using rtc::VerbindungsZustand;
using ::testing::MatchesRegex;

TEST(Techniker, VerbindetSichMitDemProgramm) {
  Aufbau a;
  ASSERT_TRUE(a.Bereit());
  ASSERT_TRUE(a.programm->WarteAufZustand("warte"));
  ASSERT_TRUE(a.techniker->Biete()) << "Angebot";

  auto aktiv = a.programm->WarteAufZustand("aktiv", 30s);
  ASSERT_TRUE(aktiv) << "das Programm wurde nicht aktiv";
  ASSERT_TRUE(a.techniker->WarteZustand(VerbindungsZustand::Connected));
  const std::string code = a.techniker->Code();
  EXPECT_THAT(code, MatchesRegex("[0-9]{3} [0-9]{3}"));
  EXPECT_EQ(aktiv->value("code", ""), code);

  auto hallo = a.techniker->WarteSteuer("hallo");
  ASSERT_TRUE(hallo) << "kein hallo";
  EXPECT_EQ(hallo->value("version", ""), "1.0.0");
  EXPECT_TRUE((*hallo)["steuern"].is_boolean());
}

// The program tandril-techniker with a script on standard input, as the demo and the kill tests use it.
TEST(Techniker, ProgrammFolgtDemSkript) {
  DienstProzess dienst;
  ASSERT_FALSE(dienst.basis.empty());
  auto e = techniker::NeueEinladung(dienst.basis);
  ASSERT_TRUE(e);
  Programm p({.argumente = {(*e)["links"].value("programm", "")}, .umgebung = {{"TANDRIL_AUTO_ERLAUBEN", "1"}}});
  Kind t({Gebaut("tools/techniker/tandril-techniker"), "--dienst", dienst.basis, "--schluessel",
          e->value("schluessel", "")});
  for (const char* s : {R"({"schritt":"angebot"})", R"({"schritt":"warte","zustand":"connected","ms":30000})",
                        R"({"schritt":"warte","t":"hallo"})",
                        R"({"schritt":"steuer","nachricht":{"t":"ping","ts":1712.5}})",
                        R"({"schritt":"warte","t":"pong","felder":{"ts":1712.5}})", R"({"schritt":"ende"})"})
    t.Schreibe(s);
  EXPECT_EQ(t.WarteAufEnde(60s), 0);

  std::string code;
  int schritte = 0;
  for (const auto& z : t.Ausgabe()) {
    auto j = basis::Objekt::parse(z, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << z;
    if (j.value("art", "") == "zustand" && j.value("zustand", "") == "connected") code = j.value("code", "");
    if (j.value("art", "") == "schritt") {
      ++schritte;
      EXPECT_TRUE(j.value("ok", false)) << z;
    }
  }
  EXPECT_EQ(schritte, 6);
  auto aktiv = p.WarteAufZustand("aktiv", 1s);
  ASSERT_TRUE(aktiv);
  EXPECT_EQ(aktiv->value("code", ""), code);
}
