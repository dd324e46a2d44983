// The bound on replies to the technician's requests, in simulated time: requests come in at chosen
// moments, and a task sends the waiting replies whenever it is due, as the session's does.
#include "sitzung/antwortdrossel.h"

#include <gtest/gtest.h>

namespace tandril::sitzung {
namespace {

using namespace std::chrono_literals;
using basis::Dauer;

constexpr double kProSekunde = 10, kVorrat = 20;

struct Anfrage {
  Dauer zeit;
  std::string art, nachricht;
};
struct Gesendet {
  Dauer zeit;
  std::string nachricht;
};

std::vector<Gesendet> lauf(const std::vector<Anfrage>& anfragen, Dauer bis = 60s) {
  AntwortDrossel d(kProSekunde, kVorrat);
  const basis::Uhr::time_point null{};
  std::vector<Gesendet> gesendet;
  std::optional<basis::Uhr::time_point> task;  // when the sending task looks next
  auto hole = [&](basis::Uhr::time_point jetzt) {
    auto f = d.Hole(jetzt);
    for (auto& n : f.nachrichten) gesendet.push_back({std::chrono::duration_cast<Dauer>(jetzt - null), n});
    task = f.wieder;
  };
  for (const auto& a : anfragen) {
    while (task && *task <= null + a.zeit) hole(*task);
    switch (d.Nimm(a.art, a.nachricht, null + a.zeit)) {
      case AntwortDrossel::Weg::Jetzt:
        gesendet.push_back({a.zeit, a.nachricht});
        break;
      case AntwortDrossel::Weg::Wartet:
        EXPECT_TRUE(task) << "a reply waits with no task to send it, at " << a.zeit.count() << " ms";
        break;
      case AntwortDrossel::Weg::WartetOhneTask:
        EXPECT_FALSE(task) << "a second task started at " << a.zeit.count() << " ms";
        hole(null + a.zeit);
        break;
    }
  }
  while (task && *task <= null + bis) hole(*task);
  EXPECT_FALSE(task) << "replies still wait at the end";
  return gesendet;
}

std::vector<Anfrage> flut(const std::string& art, Dauer von, Dauer bis, Dauer abstand) {
  std::vector<Anfrage> r;
  for (Dauer t = von; t < bis; t += abstand) r.push_back({t, art, art + " " + std::to_string(t.count())});
  return r;
}

TEST(AntwortDrossel, SeltenGefragtGehtJedeAntwortSofort) {
  auto g = lauf(flut("pong", 0ms, 20s, 200ms));
  ASSERT_EQ(g.size(), 100u);
  for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i].zeit, Dauer(200 * static_cast<long>(i)));
}

// A burst within the stock goes out at once; one more waits for the next mark.
TEST(AntwortDrossel, VorratUndDanachDieRate) {
  auto g = lauf(flut("pong", 0ms, 21ms, 1ms));
  ASSERT_EQ(g.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(g[i].zeit, Dauer(i));
  EXPECT_EQ(g[20].nachricht, "pong 20");
  EXPECT_GE(g[20].zeit, 100ms);
  EXPECT_LE(g[20].zeit, 120ms);
}

// A flood: a thousand requests a second for ten seconds. The replies stay within the stock and the
// rate, the newest request's reply is among them, and the last reply follows the flood's end closely.
TEST(AntwortDrossel, FlutWirdBegrenztUndDieLetzteBeantwortet) {
  auto g = lauf(flut("datei-antwort", 0ms, 10s, 1ms));
  std::printf("10,000 requests in 10 s: %zu replies\n", g.size());
  EXPECT_LE(g.size(), static_cast<std::size_t>(kVorrat + kProSekunde * 10 + 2));
  EXPECT_GE(g.size(), static_cast<std::size_t>(kVorrat + kProSekunde * 10 - 2));
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.back().nachricht, "datei-antwort 9999");
  EXPECT_LE(g.back().zeit, 10s + 101ms);
  for (std::size_t i = 1; i < g.size(); ++i) EXPECT_LE(g[i - 1].zeit, g[i].zeit);
}

// One kind floods, another asks once in the middle: the other's reply is not starved by the flood.
TEST(AntwortDrossel, EineFlutVerdraengtAndereArtenNicht) {
  auto anfragen = flut("datei-antwort", 0ms, 10s, 1ms);
  anfragen.insert(anfragen.begin() + 5000, Anfrage{5000ms, "pong", "pong mitten"});
  auto g = lauf(anfragen);
  auto pong = std::find_if(g.begin(), g.end(), [](const Gesendet& x) { return x.nachricht == "pong mitten"; });
  ASSERT_NE(pong, g.end());
  EXPECT_LE(pong->zeit, 5000ms + 201ms);  // within two marks
  EXPECT_LE(g.size(), static_cast<std::size_t>(kVorrat + kProSekunde * 10 + 2));
}

// After a flood the stock fills again: requests a while later go out at once.
TEST(AntwortDrossel, NachDerFlutWiederSofort) {
  auto anfragen = flut("pong", 0ms, 3s, 1ms);
  auto danach = flut("pong", 6s, 7s, 100ms);
  anfragen.insert(anfragen.end(), danach.begin(), danach.end());
  auto g = lauf(anfragen);
  for (const auto& a : danach) {
    auto it = std::find_if(g.begin(), g.end(), [&](const Gesendet& x) { return x.nachricht == a.nachricht; });
    ASSERT_NE(it, g.end()) << a.nachricht;
    EXPECT_EQ(it->zeit, a.zeit) << a.nachricht;
  }
}

}  // namespace
}  // namespace tandril::sitzung
