// Signalling and the peer connection, end to end: the real program (test platform, automatic consent),
// the development service and the native technician.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;
using rtc::VerbindungsZustand;
using ::testing::MatchesRegex;

namespace {

int anzahl(const basis::Objekt& ansicht, const std::string& text) {
  int n = 0;
  for (const auto& z : ansicht["chat"])
    if (z.value("text", "") == text) ++n;
  return n;
}

const char* const verbunden = "Die Werkstatt ist verbunden.";

}  // namespace

TEST(Verbindung, AktivMitCodeWegSeitHinweisUndEreignis) {
  Sitzung s;
  auto aktiv = s.Verbinde();
  ASSERT_TRUE(aktiv);
  EXPECT_EQ((*aktiv)["weg"], "direkt");
  EXPECT_EQ((*aktiv)["code"], s.techniker->Code());
  EXPECT_THAT((*aktiv)["seit"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})"));
  auto mitHinweis = s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return anzahl(a, verbunden) == 1; });
  ASSERT_TRUE(mitHinweis);
  auto ereignis = s.WarteAufEreignis("verbunden", 1);
  ASSERT_TRUE(ereignis);
  EXPECT_EQ((*ereignis)["details"], basis::Objekt({{"weg", "direkt"}}));
  // the program trickled its candidates to the technician (the pair may form before they arrive)
  EXPECT_TRUE(s.techniker->Warte([](const basis::Objekt& e) { return e.value("signal", "") == "ice"; }));
}

TEST(Verbindung, ZweitesAngebotUndNeu) {
  Sitzung s;
  auto erste = s.Verbinde();
  ASSERT_TRUE(erste);
  ASSERT_TRUE(s.WarteAufEreignis("verbunden", 1));
  auto ab = s.programm->kind->Ausgabe().size();
  auto vorAngebot = s.techniker->Anzahl();
  ASSERT_TRUE(s.techniker->Biete());
  ASSERT_TRUE(s.techniker->WarteZustand(VerbindungsZustand::Connected, 30s, s.techniker->Anzahl() - 1));
  // the new connection's picture starts again with frame number 1
  EXPECT_TRUE(s.techniker->Warte(
      [](const basis::Objekt& e) { return e.value("art", "") == "bild" && e.value("nr", 0) == 1; }, 20s, vorAngebot));
  ASSERT_TRUE(s.WarteAufEreignis("verbunden", 2));  // the event again
  auto zweite = s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return a["zustand"] == "aktiv"; }, 20s, ab);
  ASSERT_TRUE(zweite);
  EXPECT_EQ((*zweite)["seit"], (*erste)["seit"]);
  EXPECT_EQ(anzahl(s.programm->Ansichten().back(), verbunden), 1);  // no second notice
  EXPECT_EQ((*zweite)["code"], s.techniker->Code());

  // "neu" closes the program's connection: the technician's channels close.
  auto n = s.techniker->Anzahl();
  ASSERT_TRUE(s.techniker->SendeSignal("neu", basis::Objekt::object()));
  EXPECT_TRUE(s.techniker->Warte(
      [](const basis::Objekt& e) { return e.value("art", "") == "kanal" && e.value("zustand", "") == "zu"; }, 20s, n));
}

TEST(Verbindung, TechnikerGetoetetDannNeuesAngebot) {
  Sitzung s;
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  {
    Kind fremd({Gebaut("tools/techniker/tandril-techniker"), "--dienst", s.dienst.Basis(), "--schluessel", s.schluessel});
    for (const char* z : {R"({"schritt":"angebot"})", R"({"schritt":"warte","zustand":"connected","ms":30000})",
                          R"({"schritt":"schlafe","ms":600000})"})
      fremd.Schreibe(z);
    ASSERT_TRUE(s.programm->WarteAufZustand("aktiv", 30s));
    fremd.Toete();
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.programm->WarteAufZustand("getrennt", 30s));
  auto bisGetrennt = std::chrono::steady_clock::now() - start;
  EXPECT_GT(bisGetrennt, 4s);  // the stack waits for its disconnected time-out (8 s without answers)
  EXPECT_LT(bisGetrennt, 15s);
  ASSERT_TRUE(s.WarteAufEreignis("getrennt", 1, 45s));  // after the failed time-out
  EXPECT_GT(std::chrono::steady_clock::now() - start, 15s);

  auto ab = s.programm->kind->Ausgabe().size();
  ASSERT_TRUE(s.techniker->Biete());
  EXPECT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return a["zustand"] == "aktiv"; }, 30s, ab));
}

TEST(Verbindung, RelaisUeberTurn) {
  TempOrdner ordner;
  int port = 34780 + (getpid() % 100);
  Kind turn({"/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
             "--listening-port=" + std::to_string(port), "--min-port=49160", "--max-port=49200", "--lt-cred-mech",
             "--user=tech:geheim", "--realm=tandril.test", "--no-tls", "--no-dtls", "--allow-loopback-peers",
             "--no-cli", "--log-file=" + ordner.Pfad() + "/turn.log", "--pidfile=" + ordner.Pfad() + "/turn.pid",
             "--userdb=" + ordner.Pfad() + "/turn.db"});
  std::this_thread::sleep_for(500ms);
  std::string url = "turn:127.0.0.1:" + std::to_string(port) + "?transport=udp";
  basis::Objekt ice = basis::Objekt::array({{{"urls", {url}}, {"username", "tech"}, {"credential", "geheim"}}});
  techniker::Optionen t;
  t.iceServer = std::vector<rtc::IceServer>{{{url}, "tech", "geheim"}};
  t.nurRelais = true;
  Sitzung s({.dienstArgumente = {"--ice", ice.dump()}, .techniker = t});
  auto aktiv = s.Verbinde();
  ASSERT_TRUE(aktiv);
  EXPECT_EQ((*aktiv)["weg"], "relais");
  EXPECT_EQ((*aktiv)["code"], s.techniker->Code());
}

namespace {
// A service that holds polls for 300 ms only, so the program polls often.
Sitzung::Optionen kurzesHalten() { return {.dienstArgumente = {"--halte", "300"}}; }
const std::string signalPfad = "/api/public/tandril/agent/signal";
double sekunden(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

TEST(Postfach, RueckzugUndZuruecksetzen) {
  Sitzung s(kurzesHalten());
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  auto ab = s.dienst.ProtokollLaenge();
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "status"}, {"status", 503}, {"anzahl", 3}});
  auto a = s.Anfragen(signalPfad, 12, 20s, ab);
  auto erste = std::find_if(a.begin(), a.end(), [](auto& x) { return x.status == 503; });
  ASSERT_GE(a.end() - erste, 4);
  // three failures, each followed by a wait of 1, 2 and 4 s; the good poll is held 0.3 s before it is
  // answered (and recorded)
  EXPECT_NEAR(sekunden(erste[1].gesehen - erste[0].gesehen), 1.0, 0.4);
  EXPECT_NEAR(sekunden(erste[2].gesehen - erste[1].gesehen), 2.0, 0.4);
  EXPECT_EQ(erste[2].status, 503);
  EXPECT_NEAR(sekunden(erste[3].gesehen - erste[2].gesehen), 4.3, 0.5);
  EXPECT_EQ(erste[3].status, 200);
  // after a good poll the wait starts at 1 s again
  ab = s.dienst.ProtokollLaenge();
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "status"}, {"status", 503}, {"anzahl", 1}});
  auto b = s.Anfragen(signalPfad, 6, 10s, ab);
  auto fehler = std::find_if(b.begin(), b.end(), [](auto& x) { return x.status == 503; });
  ASSERT_GE(b.end() - fehler, 2);
  EXPECT_NEAR(sekunden(fehler[1].gesehen - fehler[0].gesehen), 1.3, 0.4);
}

TEST(Postfach, Status410BeendetMitAblauftext) {
  Sitzung s(kurzesHalten());
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "status"}, {"status", 410}});
  auto ende = s.programm->WarteAufZustand("beendet", 20s);
  ASSERT_TRUE(ende);
  EXPECT_EQ((*ende)["ende"], "Die Sitzung ist abgelaufen. Die Werkstatt hat keinen Zugriff mehr.");
}

TEST(Postfach, AngebotUndBeendetInEinerAntwort) {
  Sitzung s(kurzesHalten());
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  // Hold the agent's next poll so that the offer and the end state arrive in one reply.
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "warte"}, {"ms", 3000}});
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(s.techniker->Biete());
  ASSERT_TRUE(s.techniker->SetzeDienstZustand("BEENDET"));
  auto ende = s.programm->WarteAufZustand("beendet", 20s);
  ASSERT_TRUE(ende);
  EXPECT_EQ((*ende)["ende"], "Die Werkstatt hat die Sitzung beendet und hat keinen Zugriff mehr.");
  // the offer was answered (the service may refuse the answer of an ended session; it was sent all the same)
  bool beantwortet = false;
  for (const auto& e : s.dienst.Protokoll(s.schluessel))
    if (e["methode"] == "POST" && e["pfad"] == signalPfad && e["koerper"].value("art", "") == "answer") beantwortet = true;
  EXPECT_TRUE(beantwortet);
}

// The answer reaches the mailbox before any of the program's candidates, also when posting it is slow.
TEST(Postfach, AntwortVorDenKandidatenAuchWennSieDauert) {
  Sitzung s;
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  s.dienst.Stoerung(
      {{"pfad", "/api/public/tandril/agent/signal"}, {"art", "warte"}, {"signal", "answer"}, {"ms", 1500}});
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(s.techniker->Warte([](const basis::Objekt& e) { return e.value("signal", "") == "ice-ende"; }));
  std::string signale;
  for (const auto& e : s.techniker->Ereignisse())
    if (e.value("art", "") == "signal") signale += e.value("signal", "") + " ";
  EXPECT_TRUE(signale.starts_with("answer ice ")) << signale;
}

TEST(Postfach, IceVorDemAngebotWirdVerworfen) {
  Sitzung s;
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  ASSERT_TRUE(s.techniker->SendeSignal(
      "ice", {{"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(s.techniker->Biete());
  EXPECT_TRUE(s.programm->WarteAufZustand("aktiv", 30s));
}

TEST(Verbindung, FremderKanalWirdGeschlossen) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto n = s.techniker->Anzahl();
  ASSERT_TRUE(s.techniker->OeffneKanal("fremd"));
  EXPECT_TRUE(s.techniker->Warte(
      [](const basis::Objekt& e) {
        return e.value("art", "") == "kanal" && e.value("label", "") == "fremd" && e.value("zustand", "") == "zu";
      },
      20s, n));
}
