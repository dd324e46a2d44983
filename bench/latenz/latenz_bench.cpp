// Input-to-picture latency as the technician feels it: the real program (test platform) streams to the
// native technician in a network namespace of its own. The technician moves the pointer to a random
// position and notes the time; the test platform draws its marker there; the time until the first
// rebuilt picture that shows the marker at that position is one sample.
//
// Cases: the normal test picture and the full-change picture, on loopback and on a link limited to
// 20 and 5 Mbit/s (a token bucket on the namespace's loopback device), levels "auto" and "schnell".
// Each case reports p50, p95 and max, frames/s and KB/s at the technician, and its bound: one tick
// (50 ms) plus the picture's drawing period plus, on a limited link, one mean frame's bytes at the
// link's rate. The ratio p95 / bound says how close the stream stays to what the link allows.
//
// Needs its own network namespace and root in it (scripts/bench.sh runs it through scripts/netz.sh)
// and the build folder in TANDRIL_BAU. TANDRIL_LATENZ_PROBEN sets the samples per case (default 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

namespace {

constexpr double takt = 50;  // ms, the stream's tick

int proben() {
  const char* n = std::getenv("TANDRIL_LATENZ_PROBEN");
  return n ? std::max(1, std::atoi(n)) : 100;
}

// The link limit for the lifetime of the object (nothing on loopback).
class Drossel {
 public:
  explicit Drossel(int mbit) : an_(mbit > 0) {
    if (!an_) return;
    auto befehl = "tc qdisc replace dev lo root tbf rate " + std::to_string(mbit) +
                  "mbit burst 64kb latency 50ms";
    ok_ = std::system(befehl.c_str()) == 0;
  }
  ~Drossel() {
    if (an_ && ok_) (void)std::system("tc qdisc del dev lo root");
  }
  bool Ok() const { return !an_ || ok_; }

 private:
  bool an_;
  bool ok_ = false;
};

// Watches the rebuilt pictures for the marker at the position asked for. The marker of the test
// platform is a 24-pixel square, yellow while no input but moves arrived (blue 0, green 255, red 255);
// neither picture has that colour anywhere else.
class Beobachter {
 public:
  void Ziel(double x, double y) {
    std::lock_guard l(mu_);
    ziel_ = {x, y};
    gesehen_.reset();
  }
  std::optional<Uhr::time_point> Warte(std::chrono::milliseconds zeit) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, zeit, [&] { return gesehen_.has_value(); });
    return gesehen_;
  }
  void Bild(const techniker::BildAnsicht& b) {
    std::lock_guard l(mu_);
    if (!ziel_ || gesehen_ || !zeigt(b, ziel_->first, ziel_->second)) return;
    gesehen_ = Uhr::now();
    cv_.notify_all();
  }

 private:
  // The mean colour of the 6 × 6 pixels at the marker's centre.
  static bool zeigt(const techniker::BildAnsicht& b, double x, double y) {
    const int mx = static_cast<int>(x * b.breite), my = static_cast<int>(y * b.hoehe);
    long blau = 0, gruen = 0, n = 0;
    for (int i = std::max(my - 3, 0); i < std::min(my + 3, b.hoehe); ++i)
      for (int j = std::max(mx - 3, 0); j < std::min(mx + 3, b.breite); ++j) {
        const auto* p = b.pixel.data() + (static_cast<std::size_t>(i) * b.breite + j) * 4;
        blau += p[0];
        gruen += p[1];
        ++n;
      }
    return n > 0 && gruen / n > 200 && blau / n < 120;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::pair<double, double>> ziel_;
  std::optional<Uhr::time_point> gesehen_;
};

double anteil(std::vector<double> werte, double q) {
  std::sort(werte.begin(), werte.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(werte.size() - 1) + 0.5);
  return werte[std::min(i, werte.size() - 1)];
}

void Latenz(benchmark::State& st, int mbit, bool voll, const std::string& stufe) {
  auto beobachter = std::make_shared<Beobachter>();
  techniker::Optionen t;
  t.beiBild = [beobachter](const techniker::BildAnsicht& b) { beobachter->Bild(b); };
  test::Sitzung::Optionen o{.umgebung = {}, .techniker = t};
  if (voll) o.umgebung["TANDRIL_PRUEF_VOLLBILD"] = "1";
  for (auto _ : st) {
    test::Sitzung s(o);
    if (!s.Verbinde()) {
      st.SkipWithError("keine Verbindung");
      return;
    }
    Drossel drossel(mbit);
    if (!drossel.Ok()) {
      st.SkipWithError("tc qdisc … tbf ging nicht (root im eigenen Netz-Namensraum?)");
      return;
    }
    (void)s.techniker->Steuer({{"t", "qualitaet"}, {"stufe", stufe}});
    std::this_thread::sleep_for(3s);  // the level in place, the queues as full as they get

    std::mt19937 zufall(20261216);
    std::uniform_real_distribution<double> stelle(0.08, 0.92);
    std::vector<double> ms;
    int fehlend = 0;
    double x = 0.5, y = 0.5;
    auto a = s.techniker->Bild();
    const auto t0 = Uhr::now();
    for (int i = 0; i < proben(); ++i) {
      // far enough from the last position that the old marker never counts for the new one
      double nx, ny;
      do {
        nx = stelle(zufall);
        ny = stelle(zufall);
      } while (std::abs(nx - x) < 0.1 && std::abs(ny - y) < 0.1);
      x = nx;
      y = ny;
      beobachter->Ziel(x, y);
      const auto bewegt = Uhr::now();
      (void)s.techniker->Eingabe({{"t", "bewegen"}, {"x", x}, {"y", y}});
      auto gesehen = beobachter->Warte(30s);
      if (!gesehen) {
        ++fehlend;
        continue;
      }
      const double dauer = std::chrono::duration<double, std::milli>(*gesehen - bewegt).count();
      ms.push_back(dauer);
      // The next move at a random moment within as long again (up to 2 s): the moves fall on every
      // phase of the picture cycle instead of right after a picture arrived.
      std::uniform_real_distribution<double> pause(0, std::min(dauer, 2000.0));
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause(zufall)));
    }
    auto b = s.techniker->Bild();
    const double sek = std::chrono::duration<double>(Uhr::now() - t0).count();
    st.SetIterationTime(sek);
    if (ms.empty()) {
      st.SkipWithError("der Zeiger kam in keinem Bild an");
      return;
    }
    const double bilder = static_cast<double>(b.frames - a.frames);
    const double bytes = static_cast<double>(b.bytes - a.bytes);
    const double frameBytes = bilder > 0 ? bytes / bilder : 0;
    const double schranke = takt + (voll ? 50 : 100) + (mbit > 0 ? frameBytes * 8 / (mbit * 1e6) * 1000 : 0);
    st.counters["proben"] = static_cast<double>(ms.size());
    st.counters["fehlend"] = fehlend;
    const double p95 = anteil(ms, 0.95);
    st.counters["p50_ms"] = anteil(ms, 0.5);
    st.counters["p95_ms"] = p95;
    st.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    st.counters["bilder_s"] = bilder / sek;
    st.counters["kb_s"] = bytes / sek / 1000;
    st.counters["kb_bild"] = frameBytes / 1000;
    st.counters["schranke_ms"] = schranke;
    st.counters["p95_schranke"] = p95 / schranke;
    st.SetLabel(std::to_string(b.breite) + "x" + std::to_string(b.hoehe));
  }
}

}  // namespace

#define TANDRIL_LATENZ(name, mbit, voll, stufe)                        \
  BENCHMARK_CAPTURE(Latenz, name, mbit, voll, std::string(stufe))      \
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

TANDRIL_LATENZ(loopback_testbild_auto, 0, false, "auto");
TANDRIL_LATENZ(loopback_testbild_schnell, 0, false, "schnell");
TANDRIL_LATENZ(loopback_vollbild_auto, 0, true, "auto");
TANDRIL_LATENZ(loopback_vollbild_schnell, 0, true, "schnell");
TANDRIL_LATENZ(mbit20_testbild_auto, 20, false, "auto");
TANDRIL_LATENZ(mbit20_testbild_schnell, 20, false, "schnell");
TANDRIL_LATENZ(mbit20_vollbild_auto, 20, true, "auto");
TANDRIL_LATENZ(mbit20_vollbild_schnell, 20, true, "schnell");
TANDRIL_LATENZ(mbit5_testbild_auto, 5, false, "auto");
TANDRIL_LATENZ(mbit5_testbild_schnell, 5, false, "schnell");
TANDRIL_LATENZ(mbit5_vollbild_auto, 5, true, "auto");
TANDRIL_LATENZ(mbit5_vollbild_schnell, 5, true, "schnell");

int main(int argc, char** argv) {
  if (!std::getenv("TANDRIL_BAU")) {
    std::fprintf(stderr, "bench_latenz: TANDRIL_BAU (the build folder) is not set\n");
    return 2;
  }
  if (std::getenv("TANDRIL_IM_NETZ") == nullptr) {
    std::fprintf(stderr, "bench_latenz: only inside a network namespace of its own (scripts/netz.sh)\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
