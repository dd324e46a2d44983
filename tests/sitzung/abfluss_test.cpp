// The picture loop's hold-back on channels whose drain rate is known: a simulated channel that sends
// its buffered messages whole, at a fixed rate, looked at every 50 ms as the loop does.
#include "sitzung/abfluss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "sitzung/kanal_attrappe.h"

namespace tandril::sitzung {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kGrenze = 1'048'576;
constexpr basis::Dauer kZyklus{50};

using test::Kanal;

struct Start {
  basis::Dauer wann;
  std::uint64_t wartete;  // buffered when the frame started
};

// The loop in short: every cycle look at the buffer, start a frame of `frame` bytes when allowed.
// `rateBei` may change the channel's rate over time.
std::vector<Start> Lauf(Kanal& k, std::uint64_t frame, basis::Dauer dauer,
                        const std::function<double(basis::Dauer)>& rateBei = nullptr) {
  Abfluss a(kGrenze, kZyklus);
  std::vector<Start> starts;
  const basis::Uhr::time_point t0{};
  for (basis::Dauer t{0}; t < dauer; t += kZyklus) {
    if (rateBei) k.rate = rateBei(t);
    k.Laufe(kZyklus);
    a.Sieh(k.Gepuffert(), t0 + t);
    if (!a.Erlaubt()) continue;
    starts.push_back({t, k.Gepuffert()});
    k.SendeFrame(frame);
    a.Gesendet(frame);
  }
  return starts;
}

TEST(Abfluss, VorDerErstenMessungDieGanzeGrenze) {
  Abfluss a(kGrenze, kZyklus);
  EXPECT_EQ(a.Frei(), kGrenze);
  a.Sieh(kGrenze, basis::Uhr::time_point{});
  EXPECT_TRUE(a.Erlaubt());
  a.Sieh(kGrenze + 1, basis::Uhr::time_point{} + 1ms);  // nothing left: the rate is 0 now
  EXPECT_FALSE(a.Erlaubt());
}

// On a slow channel a frame starts only while at most about one cycle's worth waits, and the channel
// stays busy: as many bytes go out as it can carry (or as one frame per cycle brings).
TEST(Abfluss, LangsamerKanalHaeltZurueckUndBleibtAusgelastet) {
  struct Fall {
    double rate;  // bytes per second
    std::uint64_t frame;
  };
  for (auto f : {Fall{625'000, 1'200'000}, Fall{625'000, 410'000}, Fall{2'500'000, 1'200'000},
                 Fall{2'500'000, 410'000}, Fall{2'500'000, 60'000}}) {
    SCOPED_TRACE(testing::Message() << f.rate << " B/s, frames of " << f.frame);
    Kanal k{f.rate};
    const auto dauer = 60s;
    auto starts = Lauf(k, f.frame, dauer);
    ASSERT_GT(starts.size(), 3u);
    const double proZyklus = f.rate * 0.05;
    for (std::size_t i = 2; i < starts.size(); ++i)  // the first two come before a busy interval was seen
      EXPECT_LE(static_cast<double>(starts[i].wartete), 1.5 * proZyklus) << "frame " << i;
    // at most one frame per cycle: small frames are limited by that, not by the channel
    const double moeglich = std::min(f.rate, static_cast<double>(f.frame) / 0.05);
    const double gesendet = static_cast<double>(starts.size() * f.frame);
    EXPECT_GE(gesendet, 0.95 * moeglich * std::chrono::duration<double>(dauer).count());
  }
}

TEST(Abfluss, SchnellerKanalDarfDieGanzeGrenze) {
  Kanal k{60'000'000};
  auto starts = Lauf(k, 1'200'000, 5s);
  EXPECT_EQ(starts.size(), 100u);  // every cycle, as without the limit
  Abfluss a(kGrenze, kZyklus);
  a.Sieh(3'000'000, basis::Uhr::time_point{});
  a.Sieh(100'000, basis::Uhr::time_point{} + 50ms);
  EXPECT_EQ(a.Frei(), kGrenze);
}

// A channel that stops draining (the technician's reader stalls) gets at most one more frame; once it
// drains again, frames follow within a second and with a short queue again.
TEST(Abfluss, StockenderKanalHaeltAnUndNimmtWiederAuf) {
  Kanal k{2'500'000};
  auto rate = [](basis::Dauer t) { return t >= 10s && t < 20s ? 0.0 : 2'500'000.0; };
  auto starts = Lauf(k, 410'000, 30s, rate);
  int waehrend = 0;
  basis::Dauer erster{-1};
  for (const auto& s : starts) {
    if (s.wann >= 10s && s.wann < 20s) ++waehrend;
    if (s.wann >= 20s && erster < basis::Dauer{0}) erster = s.wann;
  }
  EXPECT_LE(waehrend, 1);
  ASSERT_GE(erster, 20s);
  EXPECT_LE(erster, 21s);
  for (const auto& s : starts) {
    if (s.wann < 23s) continue;
    EXPECT_LE(static_cast<double>(s.wartete), 1.5 * 2'500'000 * 0.05) << s.wann.count();
  }
}

// A link with a long queue of its own (a modem's buffer; the token bucket of the tests holds 64 KB): the
// transport takes from the loop whatever fits into it, so the loop's own queue looks empty however long
// the link's is. Only the round trip shows it: the transport's smoothed round trip over the link's queue.
struct Modem {
  double rate;              // bytes per second
  double puffer;            // bytes the link's queue holds
  basis::Dauer leer{20};    // round trip without a queue
  double schlange = 0;      // bytes in the link's queue
  std::uint64_t bei = 0;    // bytes still with the loop (channel and transport)
  double rundlaufMs = 20;   // smoothed, as the transport keeps it

  void Laufe(basis::Dauer d) {
    // in steps of 5 ms: the link drains, the transport refills it, acknowledgements smooth the round trip
    for (int i = 0; i < d.count() / 5; ++i) {
      schlange = std::max(0.0, schlange - rate * 0.005);
      const double rein = std::min<double>(static_cast<double>(bei), puffer - schlange);
      schlange += rein;
      bei -= static_cast<std::uint64_t>(rein);
      rundlaufMs = 0.875 * rundlaufMs + 0.125 * (static_cast<double>(leer.count()) + schlange / rate * 1000);
    }
  }
};

// With the round trip, the loop keeps the link's own queue short (about the 50 ms it allows, plus what
// the round trip's lag lets through) and still fills the link; without it, that queue stays full.
TEST(Abfluss, RundlaufHaeltDieSchlangeDerLeitungKurz) {
  for (bool mitRundlauf : {true, false}) {
    SCOPED_TRACE(mitRundlauf ? "with the round trip" : "without");
    Modem m{125'000, 70'000};
    Abfluss a(kGrenze, kZyklus);
    const basis::Uhr::time_point t0{};
    std::vector<double> schlangeMs;
    std::uint64_t gesendet = 0;
    for (basis::Dauer t{0}; t < 60s; t += kZyklus) {
      m.Laufe(kZyklus);
      a.Sieh(m.bei, t0 + t, mitRundlauf ? std::optional(basis::Dauer(static_cast<long>(m.rundlaufMs))) : std::nullopt);
      if (t >= 10s) schlangeMs.push_back(m.schlange / m.rate * 1000);
      if (!a.Erlaubt()) continue;
      const std::uint64_t frame = std::max<std::uint64_t>(a.Budget(), 5'000);  // at least one tile
      m.bei += frame;
      a.Gesendet(frame);
      if (t >= 10s) gesendet += frame;
    }
    std::sort(schlangeMs.begin(), schlangeMs.end());
    const double p90 = schlangeMs[schlangeMs.size() * 9 / 10];
    if (mitRundlauf) {
      EXPECT_LE(p90, 250);
      EXPECT_GE(static_cast<double>(gesendet), 0.8 * m.rate * 50);  // the link stays busy
    } else {
      EXPECT_GE(p90, 400);  // what the round trip is there for
    }
  }
}

// One round trip far above the others (a retransmission, an acknowledgement that came late) that the
// transport keeps reporting until fresh acknowledgements come: the picture pauses for a moment only, and
// the rate falls once for it, not on every look while it stands.
TEST(Abfluss, EinLangerRundlaufHaeltNurKurzAn) {
  Kanal k{2'500'000};
  Abfluss a(kGrenze, kZyklus);
  const basis::Uhr::time_point t0{};
  std::optional<double> rateVorher, rateNachher;
  basis::Dauer angehalten{0};
  for (basis::Dauer t{0}; t < 10s; t += kZyklus) {
    k.Laufe(kZyklus);
    const bool lang = t >= 5s && t < 8s;
    if (t == 5s) rateVorher = a.Rate();
    if (t == 8s) rateNachher = a.Rate();
    a.Sieh(k.Gepuffert(), t0 + t, basis::Dauer(lang ? 3000 : 20));
    if (!a.Erlaubt()) {
      if (lang) angehalten += kZyklus;
      continue;
    }
    const std::uint64_t frame = std::max<std::uint64_t>(a.Budget(), 5'000);
    k.SendeFrame(frame);
    a.Gesendet(frame);
  }
  ASSERT_TRUE(rateVorher && rateNachher);
  EXPECT_LE(angehalten, 300ms);
  EXPECT_GE(*rateNachher, 0.85 * *rateVorher);
}

}  // namespace
}  // namespace tandril::sitzung
