// Faults of the service that the real program must survive. While it waits for the technician: an
// undecodable or oversized mailbox reply and a poll held beyond the program's limit count as failed polls
// (waits of 1 s, then 2 s), the session stays waiting, and the technician still connects afterwards; a
// service that is gone leaves the session waiting until the customer ends it. At registration and consent:
// refusals, a registration without agent key and an unreachable service end on the error page.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "gemeinsam/sitzung.h"
#include "gemeinsam/sanitizer.h"

using namespace tandril;
using namespace tandril::test;

namespace {

const std::string signalPfad = "/api/public/tandril/agent/signal";
double sekunden(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sanitizer builds run the program several times slower: the waits stay as they are, the work between
// them (reading and decoding a 4 MiB reply) takes seconds longer.
constexpr double langsam = mitSanitizer ? 6.0 : 0.0;

// The index of the first gap between consecutive polls of about `erste`, followed by one of about `zweite`.
std::optional<std::size_t> folge(const std::vector<Sitzung::Anfrage>& a, double erste, double zweite, double spiel) {
  auto etwa = [&](double d, double soll) { return d > soll - spiel && d < soll + spiel + langsam; };
  for (std::size_t i = 0; i + 2 < a.size(); ++i)
    if (etwa(sekunden(a[i + 1].gesehen - a[i].gesehen), erste) &&
        etwa(sekunden(a[i + 2].gesehen - a[i + 1].gesehen), zweite))
      return i;
  return std::nullopt;
}

}  // namespace

TEST(Dienst, KaputteUndUebergrosseAntwortImPostfach) {
  Sitzung s({.dienstArgumente = {"--halte", "300"}});
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  auto ab = s.dienst.ProtokollLaenge();
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "kaputt"}});
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "gross"}, {"groesse", 5 * 1024 * 1024}});
  auto a = s.Anfragen(signalPfad, 6, 15s, ab);
  // broken reply, wait 1 s, oversized reply, wait 2 s, then a good poll held 0.3 s
  std::string abstaende;
  for (std::size_t i = 1; i < a.size(); ++i) {
    abstaende += ' ';
    abstaende += std::to_string(sekunden(a[i].gesehen - a[i - 1].gesehen));
  }
  EXPECT_TRUE(folge(a, 1.0, 2.3, 0.5)) << a.size() << " polls seen, gaps (s):" << abstaende;
  EXPECT_EQ(s.programm->Ansichten().back().value("zustand", ""), "warte");
  EXPECT_TRUE(s.Verbinde());
}

TEST(Dienst, UeberlangGehaltenerPoll) {
  // the program gives up a poll after 2 s here; the service holds one for 3 s
  Sitzung s({.dienstArgumente = {"--halte", "300"}, .umgebung = {{"TANDRIL_TESTZEIT_VL_LANGPOLL", "2000"}}});
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  s.dienst.Stoerung({{"pfad", signalPfad}, {"methode", "GET"}, {"art", "warte"}, {"ms", 3000}, {"anzahl", 2}});
  // two polls time out; the program waits and polls again instead of hanging
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.Verbinde());
  auto dauer = sekunden(std::chrono::steady_clock::now() - start);
  EXPECT_GE(dauer, 2 * 2.0 + 1.0 - 0.5) << "the held polls did not delay the connection";
  EXPECT_LT(dauer, 30.0);
}

// Registration and consent disturbed: the customer sees the error page with the text of the failure, and
// the program does not go on to poll the mailbox.
TEST(Dienst, AnmeldungUndEinwilligungGestoert) {
  const std::string unerreichbar =
      "Die Werkstatt ist gerade nicht erreichbar. Bitte prüfen Sie Ihre Internetverbindung. (";
  struct Fall {
    std::string name;
    std::string pfad;  // disturbed address ("K" stands for the key); empty: the service is gone
    int status;
    std::string koerper;
    std::string text;  // the error page's text (for an unreachable service: its beginning)
  };
  const Fall faelle[] = {
      {"Anmeldung ohne Agentenschlüssel", "/api/public/tandril/K/anmelden", 200,
       R"({"agentSchluessel":"","sitzung":{"werkstatt":"X"},"iceServers":[]})", "Die Werkstatt hat keine Sitzung bestätigt."},
      {"Anmeldung 503", "/api/public/tandril/K/anmelden", 503, "", "Die Werkstatt hat die Anfrage abgelehnt (503)."},
      {"Einwilligung 500", "/api/public/tandril/agent/einwilligung", 500, "", "Die Werkstatt hat die Anfrage abgelehnt (500)."},
      {"Dienst nicht erreichbar", "", 0, "", unerreichbar},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Sitzung s({.automatisch = false});
    ASSERT_TRUE(s.programm->WarteAufZustand("einladung"));
    if (f.pfad.empty()) {
      ::kill(s.dienst.Pid(), SIGKILL);
    } else {
      std::string pfad = f.pfad;
      if (auto k = pfad.find("/K/"); k != std::string::npos) pfad.replace(k + 1, 1, s.schluessel);
      s.dienst.Stoerung({{"pfad", pfad}, {"art", "status"}, {"status", f.status}, {"koerper", f.koerper}});
    }
    s.programm->Aktion(R"({"a":"erlauben","steuern":true})");
    auto fehler = s.programm->WarteAufZustand("fehler", 30s);
    ASSERT_TRUE(fehler);
    const std::string text = (*fehler).value("fehler", "");
    if (f.pfad.empty()) EXPECT_TRUE(text.starts_with(f.text) && text.size() > f.text.size()) << text;
    else EXPECT_EQ(text, f.text);
    if (!f.pfad.empty()) {
      std::this_thread::sleep_for(1s);
      for (const auto& e : s.dienst.Protokoll(s.schluessel))
        EXPECT_NE(e.value("pfad", ""), signalPfad) << "the mailbox was polled after a failed registration";
    }
  }
}

// The service goes away while the program waits for the technician: the program keeps waiting without a
// message, the customer can still cancel, and the program ends when its input closes.
TEST(Dienst, UnerreichbarBeimWartenUndBeimEnde) {
  Sitzung s({.dienstArgumente = {"--halte", "300"}});
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  ASSERT_FALSE(s.Anfragen(signalPfad, 1, 10s, 0).empty());
  ::kill(s.dienst.Pid(), SIGKILL);
  std::this_thread::sleep_for(4s);  // polls fail and are repeated after 1 s, then 2 s
  EXPECT_EQ(s.programm->Ansichten().back().value("zustand", ""), "warte");
  auto start = std::chrono::steady_clock::now();
  s.programm->Aktion(R"({"a":"beenden"})");
  auto ende = s.programm->WarteAufZustand("beendet", 10s);
  ASSERT_TRUE(ende);
  EXPECT_EQ((*ende)["ende"], "Sie haben die Sitzung beendet. Die Werkstatt hat keinen Zugriff mehr.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  s.programm->kind->SchliesseEingabe();
  EXPECT_EQ(s.programm->kind->WarteAufEnde(20s), 0);
}
