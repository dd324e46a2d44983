// Replies of the service that the real program must survive while it waits for the technician: an
// undecodable or oversized mailbox reply and a poll held beyond the program's limit count as failed polls
// (waits of 1 s, then 2 s), the session stays waiting, and the technician still connects afterwards.
#include <gtest/gtest.h>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

const std::string signalPfad = "/api/public/tandril/agent/signal";
double sekunden(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The index of the first gap between consecutive polls of about `erste`, followed by one of about `zweite`.
std::optional<std::size_t> folge(const std::vector<Sitzung::Anfrage>& a, double erste, double zweite, double spiel) {
  for (std::size_t i = 0; i + 2 < a.size(); ++i)
    if (std::abs(sekunden(a[i + 1].gesehen - a[i].gesehen) - erste) < spiel &&
        std::abs(sekunden(a[i + 2].gesehen - a[i + 1].gesehen) - zweite) < spiel)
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
  EXPECT_TRUE(folge(a, 1.0, 2.3, 0.5)) << a.size() << " polls seen";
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
