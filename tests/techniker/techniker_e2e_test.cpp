// The technician against the real program: consent, offer, answer, candidates both ways, "aktiv" with
// the security code both sides computed, and the greeting on the control channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;
using rtc::VerbindungsZustand;
using ::testing::MatchesRegex;

// The offer goes out only after the program shows "warte". Both ends are then checked separately,
// the program through its views and the technician through its own connection state.
TEST(Techniker, VerbindetSichMitDemProgramm) {
  test::Sitzung a;
  ASSERT_TRUE(a.programm->WarteAufZustand("warte"));
  ASSERT_TRUE(a.techniker->Biete()) << "Angebot";

  auto aktiv = a.programm->WarteAufZustand("aktiv", 30s);
  ASSERT_TRUE(aktiv) << "das Programm wurde nicht aktiv";
  ASSERT_TRUE(a.techniker->WarteZustand(VerbindungsZustand::Connected));
  const std::string code = a.techniker->Code();
  EXPECT_THAT(code, MatchesRegex("[0-9]{3} [0-9]{3}"));
  // Each side reports its own code, so equality shows that both derived it from the same
  // connection.
  EXPECT_EQ(aktiv->value("code", ""), code);

  auto hallo = a.techniker->WarteSteuer("hallo");
  ASSERT_TRUE(hallo) << "kein hallo";
  EXPECT_EQ(hallo->value("version", ""), "1.0.0");
  EXPECT_TRUE((*hallo)["steuern"].is_boolean());

  // The picture stream of the test platform is rebuilt without a broken message.
  ASSERT_TRUE(a.techniker->WarteBild([](const techniker::BildStand& b) { return b.frames >= 2 && b.dekodiert; }));
  auto bild = a.techniker->Bildinhalt();
  ASSERT_TRUE(bild) << bild.error();
  EXPECT_EQ(bild->Breite, a.techniker->Bild().breite);
  EXPECT_GT(bild->Breite, 0);
  // With a wait of 0 ms this looks at what has been recorded up to now, after at least two frames.
  EXPECT_FALSE(a.techniker->Warte([](const techniker::Objekt& x) { return x.value("art", "") == "bild-fehler"; }, 0ms));
}

// The program tandril-techniker with a script on standard input, as the demo and the kill tests use it.
TEST(Techniker, ProgrammFolgtDemSkript) {
  testhilfe::DienstProzess dienst;
  auto e = dienst.NeueEinladung();
  Programm p({.argumente = {e["links"].value("programm", "")}, .umgebung = {{"TANDRIL_AUTO_ERLAUBEN", "1"}}});
  Kind t({Gebaut("tools/techniker/tandril-techniker"), "--dienst", dienst.Basis(), "--schluessel",
          e.value("schluessel", "")});
  TempOrdner ordner;
  const std::string png = ordner.Pfad() + "/bild.png";
  // The whole script is written in advance, and the tool works through it step by step. The
  // fractional `ts` must return unchanged in the pong, which would fail if it were cut to an
  // integer. The last step lets the process end by itself with exit code 0.
  for (const std::string& s : std::vector<std::string>{R"({"schritt":"angebot"})", R"({"schritt":"warte","zustand":"connected","ms":30000})",
                        R"({"schritt":"warte","t":"hallo"})",
                        R"({"schritt":"steuer","nachricht":{"t":"ping","ts":1712.5}})",
                        R"({"schritt":"warte","t":"pong","felder":{"ts":1712.5}})",
                        R"({"schritt":"bilder","anzahl":1,"gesamt":true})",
                        R"({"schritt":"png","pfad":")" + png + R"("})", R"({"schritt":"ende"})"})
    t.Schreibe(s);
  EXPECT_EQ(t.WarteAufEnde(60s), 0);

  std::string code;
  int schritte = 0;
  // Every output line must be JSON. The code is taken from the "connected" event for the
  // comparison with the program's view below.
  for (const auto& z : t.Ausgabe()) {
    auto j = basis::Objekt::parse(z, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << z;
    if (j.value("art", "") == "zustand" && j.value("zustand", "") == "connected") code = j.value("code", "");
    if (j.value("art", "") == "schritt") {
      ++schritte;
      EXPECT_TRUE(j.value("ok", false)) << z;
    }
  }
  // One "schritt" event for each of the eight script lines; a lower count means that the script
  // stopped early.
  EXPECT_EQ(schritte, 8);
  // file_size throws if the file does not exist, so a missing picture fails the test as well.
  EXPECT_TRUE(std::filesystem::file_size(png) > 1000);
  // The script has already received a pong over the connection, so one second is enough here.
  auto aktiv = p.WarteAufZustand("aktiv", 1s);
  ASSERT_TRUE(aktiv);
  EXPECT_EQ(aktiv->value("code", ""), code);
}
