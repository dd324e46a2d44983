// ICE time-outs against a peer in another process that the test stops and kills: "disconnected"
// after about 8 s without answers, back to "connected" when the peer answers again, "failed" after
// about 25 s.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/prozess.h"
#include "rtc/zeile.h"

namespace tandril::rtc::test {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

struct Zustaende {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<VerbindungsZustand, Uhr::time_point>> liste;

  // The time of the first state `z` after `ab`.
  std::optional<Uhr::time_point> Warte(VerbindungsZustand z, Uhr::time_point ab, std::chrono::seconds zeit) {
    std::unique_lock l(mu);
    std::optional<Uhr::time_point> t;
    cv.wait_for(l, zeit, [&] {
      for (auto& [s, wann] : liste)
        if (s == z && wann >= ab) t = wann;
      return t.has_value();
    });
    return t;
  }
};

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(IceZeiten, GetrenntWiederVerbundenGescheitert) {
  const char* bau = std::getenv("TANDRIL_BAU");
  ASSERT_NE(bau, nullptr);
  Prozess gegen(std::string(bau) + "/tests/rtc/rtc_gegenstelle");
  ASSERT_TRUE(gegen.Laeuft());

  Zustaende z;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> echos;
  PeerVerbindung::Rueckrufe r;
  r.kandidat = [&](const Kandidat& k) { gegen.Schreibe(basis::Kodiere(Zeile{.art = "ice", .kandidat = k})); };
  r.zustand = [&](VerbindungsZustand s) {
    {
      std::lock_guard l(z.mu);
      z.liste.emplace_back(s, Uhr::now());
    }
    z.cv.notify_all();
  };
  auto pc = PeerVerbindung::Erzeuge({.loopbackErlaubt = true}, r);
  ASSERT_TRUE(pc) << pc.error();
  auto kanal = (*pc)->ErzeugeKanal("steuer");
  ASSERT_TRUE(kanal);
  bool offen = false;
  (*kanal)->SetzeRueckrufe({.offen =
                                [&] {
                                  {
                                    std::lock_guard l(mu);
                                    offen = true;
                                  }
                                  cv.notify_all();
                                },
                            .nachricht =
                                [&](const Nachricht& n) {
                                  {
                                    std::lock_guard l(mu);
                                    echos.emplace_back(n.daten);
                                  }
                                  cv.notify_all();
                                }});
  auto echo = [&](const std::string& text) {
    {
      std::unique_lock l(mu);
      if (!cv.wait_for(l, 10s, [&] { return offen; })) return false;
    }
    if (!(*kanal)->SendeText(text)) return false;
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return !echos.empty() && echos.back() == text; });
  };

  // The peer's lines: the answer and its candidates, in the order written.
  std::thread leser([&] {
    while (auto t = gegen.Lies()) {
      auto zeile = basis::Dekodiere<Zeile>(*t);
      if (!zeile) continue;
      if (zeile->art == "answer") (void)(*pc)->SetzeAntwort(zeile->sdp);
      else if (zeile->art == "ice") (void)(*pc)->FuegeKandidatHinzu(zeile->kandidat);
    }
  });
  struct Ende {
    std::thread& t;
    Prozess& p;
    std::shared_ptr<PeerVerbindung> pc;
    ~Ende() {
      pc->Schliesse();
      p.Signal(SIGKILL);  // ends the reader at the pipe's end
      t.join();
    }
  } ende{leser, gegen, *pc};

  auto angebot = (*pc)->ErzeugeAngebot();
  ASSERT_TRUE(angebot) << angebot.error();
  const auto start = Uhr::now();
  gegen.Schreibe(basis::Kodiere(Zeile{.art = "offer", .sdp = *angebot}));
  ASSERT_TRUE(z.Warte(VerbindungsZustand::Connected, start, 20s));
  ASSERT_TRUE(echo("hallo"));

  // No answers for a while: disconnected after the time-out, and back once the peer answers again.
  gegen.Signal(SIGSTOP);
  const auto angehalten = Uhr::now();
  auto getrennt = z.Warte(VerbindungsZustand::Disconnected, angehalten, 20s);
  ASSERT_TRUE(getrennt);
  const double dGetrennt = sekunden(*getrennt - angehalten);
  EXPECT_GE(dGetrennt, 6.0);
  EXPECT_LE(dGetrennt, 14.0);  // room for a loaded machine
  gegen.Signal(SIGCONT);
  ASSERT_TRUE(z.Warte(VerbindungsZustand::Connected, *getrennt, 20s));
  EXPECT_TRUE(echo("wieder da"));

  // The peer gone for good: disconnected, then failed after the longer time-out.
  gegen.Signal(SIGKILL);
  const auto weg = Uhr::now();
  auto gescheitert = z.Warte(VerbindungsZustand::Failed, weg, 60s);
  ASSERT_TRUE(gescheitert);
  const double dGescheitert = sekunden(*gescheitert - weg);
  EXPECT_GE(dGescheitert, 22.0);
  EXPECT_LE(dGescheitert, 38.0);
  std::printf("disconnected after %.1f s, failed after %.1f s\n", dGetrennt, dGescheitert);
}

}  // namespace
}  // namespace tandril::rtc::test
