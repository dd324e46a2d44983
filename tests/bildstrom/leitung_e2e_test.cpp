// The picture on slow links, end to end: the real program (test platform) and the native technician in a
// network namespace whose loopback device is limited by a token bucket. What the technician sees of the
// pointer, of a screen that comes to rest, of the customer's file and of control messages while the
// picture fills the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gemeinsam/bildblick.h"
#include "gemeinsam/leitung.h"
#include "gemeinsam/sanitizer.h"
#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// A sanitizer build encodes, decodes and draws several times slower.
constexpr double langsamer = mitSanitizer ? 3 : 1;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 1e9 : v[v.size() / 2];
}

struct Aufbau {
  std::shared_ptr<Markierung> markierung = std::make_shared<Markierung>();
  std::shared_ptr<Vollbild> vollbild = std::make_shared<Vollbild>(72);
  Sitzung s;

  explicit Aufbau(bool voll) : s(optionen(voll, markierung, vollbild)) {}

  static Sitzung::Optionen optionen(bool voll, std::shared_ptr<Markierung> m, std::shared_ptr<Vollbild> v) {
    Sitzung::Optionen o;
    if (voll) o.umgebung["TANDRIL_PRUEF_VOLLBILD"] = "1";
    o.techniker.beiBild = [m, v, voll](const techniker::BildAnsicht& b) {
      m->Bild(b);
      if (voll) v->Bild(b);
    };
    return o;
  }

  // Milliseconds from each move of the pointer to the first rebuilt picture that shows the marker there.
  std::vector<double> bewege(int mal, double& x, double& y) {
    std::mt19937 zufall(30);
    std::vector<double> ms;
    for (int i = 0; i < mal; ++i) {
      ms.push_back(markierung->Bewege(*s.techniker, zufall, x, y, 20s).value_or(1e9));
      std::this_thread::sleep_for(std::chrono::milliseconds(zufall() % 300));
    }
    return ms;
  }
};

}  // namespace

// A screen that changes everywhere, on a 5 Mbit/s link: the pointer's surroundings go first, so its marker
// shows within a fraction of a second (with whole pictures it took several seconds); once the screen
// rests, the technician's picture becomes exactly the screen at the level's quality.
TEST(Leitung, VollbildZeigerZuerstUndDannScharf) {
  Aufbau a(true);
  ASSERT_TRUE(a.s.Verbinde());
  LangsameLeitung d("5mbit");
  ASSERT_TRUE(d.Ok());
  std::this_thread::sleep_for(3s);  // whatever queues there are, full
  double x = 0.5, y = 0.5;
  auto ms = a.bewege(20, x, y);
  ASSERT_EQ(ms.size(), 20u);
  EXPECT_LE(median(ms), 600 * langsamer);
  EXPECT_LE(*std::max_element(ms.begin(), ms.end()), 3000 * langsamer);

  auto k = a.vollbild->HalteAn(*a.s.techniker, x, y, 60s);
  ASSERT_TRUE(k) << "the still screen never arrived at the level's quality";
  // the whole picture at the level's quality crosses the link once, with room for what was on its way
  const double schranke = 1.5 * static_cast<double>(k->bytes) * 8 / 5e6 + 0.5;
  EXPECT_LE(k->sekunden, 2 * schranke * langsamer) << k->bytes << " bytes";
}

// The normal picture on links of 128 to 384 kbit/s: what waits below the picture channel (the transport's
// queue, the link's own) stays short, so the marker comes within about a second and no ping's answer
// queues behind seconds of pictures (with 128 KiB of pictures in the transport's queue, at 256 kbit/s it
// was about 5 s and 1.3 to 1.8 s).
TEST(Leitung, LangsameLeitungVerstecktKeineWarteschlange) {
  Aufbau a(false);
  ASSERT_TRUE(a.s.Verbinde());
  double x = 0.5, y = 0.5;
  int n = 0;
  for (int kbit : {256, 128, 384}) {
    SCOPED_TRACE(testing::Message() << kbit << " kbit/s");
    // a short queue in the link itself: what waits is the sender's (with 300 ms there, the link's own queue
    // alone delays a ping at 128 kbit/s by up to about a second)
    LangsameLeitung d(std::to_string(kbit) + "kbit", "50ms");
    ASSERT_TRUE(d.Ok());
    std::this_thread::sleep_for(5s);
    auto ms = a.bewege(8, x, y);
    EXPECT_LE(median(ms), 1500 * langsamer);

    std::vector<double> ping;
    for (int i = 0; i < 6; ++i) {
      const int nr = ++n;
      const auto ab = a.s.techniker->Anzahl();
      const auto los = std::chrono::steady_clock::now();
      ASSERT_TRUE(a.s.techniker->Steuer({{"t", "ping"}, {"ts", nr}}));
      auto pong = a.s.techniker->Warte(
          [&](const basis::Objekt& e) {
            return e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "pong" &&
                   e["nachricht"].value("ts", 0.0) == nr;
          },
          20s, ab);
      ASSERT_TRUE(pong);
      ping.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - los).count());
      std::this_thread::sleep_for(300ms);
    }
    std::string alle;
    for (double p : ping) alle += std::to_string(static_cast<int>(p)) + " ";
    // Seconds of pictures queued below the channel showed as pings of 2 to 5 s. Now a ping waits at most for
    // the tiles already on their way (two tiles take 0.9 s at 128 kbit/s). At 128 kbit/s a burst of tiles
    // can still fill the link's own queue before the round trip shows it (single pings of 1.8 and 2.3 s
    // in twelve runs): there most answers, elsewhere every one.
    EXPECT_LE(median(ping), 1000 * langsamer) << alle << "ms";
    if (kbit > 128) {
      EXPECT_LE(*std::max_element(ping.begin(), ping.end()), 1500 * langsamer) << alle << "ms";
    }
  }
}

// The customer sends a file while a screen that changes everywhere fills a 5 Mbit/s link: the file gets
// at least a third of the link (beside a busy picture it got 3 to 6 %).
TEST(Leitung, DateiDesKundenNebenVollemBild) {
  Aufbau a(true);
  ASSERT_TRUE(a.s.Verbinde());
  LangsameLeitung d("5mbit");
  ASSERT_TRUE(d.Ok());
  std::this_thread::sleep_for(3s);
  auto& t = *a.s.techniker;
  const auto ab = t.Anzahl();
  a.s.programm->Aktion(R"({"a":"datei-senden"})");
  auto r = t.EmpfangeDatei({}, ab);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->ende);
  EXPECT_TRUE(r->hashStimmt);
  auto dauer = AngebotBisEnde(t, ab);
  ASSERT_TRUE(dauer);
  const double sekunden = *dauer;
  const double drittel = 5e6 / 8 / 3;
  EXPECT_LE(sekunden, static_cast<double>(r->daten.size()) / drittel * langsamer + 0.5)
      << r->daten.size() << " bytes in " << sekunden << " s";
}
