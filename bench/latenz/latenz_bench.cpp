// Input-to-picture latency as the technician feels it: the real program (test platform) streams to the
// native technician in a network namespace of its own. The technician moves the pointer to a random
// position and notes the time; the test platform draws its marker there; the time until the first
// rebuilt picture that shows the marker at that position is one sample.
//
// Cases: the normal test picture and the full-change picture, on loopback and on a link limited to
// 20, 5 and 1 Mbit/s (a token bucket on the namespace's loopback device), levels "auto" and "schnell".
// Each case reports p50, p95 and max, frames/s and KB/s at the technician, and its bound: one tick
// (50 ms) plus the picture's drawing period plus, on a limited link, one mean frame's bytes at the
// link's rate. The ratio p95 / bound says how close the stream stays to what the link allows.
// The full-change picture stamps every tile with the moment it was drawn, so two more figures follow:
// - the age of the picture far from the pointer (the tiles whose centre is at least a third of the
//   screen's width away from it), looked at every 50 ms while the samples run: the age of the oldest
//   such tile, p50 and p95;
// - convergence: after the samples a mouse button is held down and the picture stands still; the time
//   from its drawing until the rebuilt picture equals that picture encoded at the level's quality in
//   every pixel, and its bound 1.5 × (those bytes at the link's rate) + 0.5 s.
//
// Needs its own network namespace and root in it (scripts/bench.sh runs it through scripts/netz.sh)
// and the build folder in TANDRIL_BAU. TANDRIL_LATENZ_PROBEN sets the samples per case (default 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "gemeinsam/bildblick.h"
#include "gemeinsam/drossel.h"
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

int levelQualitaet(const std::string& stufe) { return stufe == "schnell" ? 55 : stufe == "scharf" ? 85 : 72; }

double anteil(std::vector<double> werte, double q) {
  std::sort(werte.begin(), werte.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(werte.size() - 1) + 0.5);
  return werte[std::min(i, werte.size() - 1)];
}

void Latenz(benchmark::State& st, int mbit, bool voll, const std::string& stufe) {
  auto beobachter = std::make_shared<test::Markierung>();
  auto stempel = std::make_shared<test::Vollbild>(levelQualitaet(stufe));
  techniker::Optionen t;
  t.beiBild = [beobachter, stempel, voll](const techniker::BildAnsicht& b) {
    beobachter->Bild(b);
    if (voll) stempel->Bild(b);
  };
  test::Sitzung::Optionen o{.umgebung = {}, .techniker = t};
  if (voll) o.umgebung["TANDRIL_PRUEF_VOLLBILD"] = "1";
  for (auto _ : st) {
    test::Sitzung s(o);
    if (!s.Verbinde()) {
      st.SkipWithError("keine Verbindung");
      return;
    }
    test::Drossel drossel(1000 * mbit);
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
    std::atomic<double> x = 0.5, y = 0.5;
    // The far region's age every 50 ms while the samples run.
    std::vector<double> fern;
    std::atomic<bool> fertig = false;
    std::thread fernBlick([&] {
      while (voll && !fertig) {
        if (auto a = stempel->FernAlter(x, y)) fern.push_back(*a);
        std::this_thread::sleep_for(50ms);
      }
    });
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
      (void)s.techniker->Eingabe({{"t", "bewegen"}, {"x", x.load()}, {"y", y.load()}});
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
    fertig = true;
    fernBlick.join();
    st.SetIterationTime(sek);
    // The screen stands still (a button held down); how long until the technician has it at the level's quality.
    std::optional<test::Vollbild::Konvergenz> konvergenz;
    if (voll) {
      stempel->Steht(x, y);
      (void)s.techniker->Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", true}, {"x", x.load()}, {"y", y.load()}});
      for (auto bis = Uhr::now() + 180s; !konvergenz && Uhr::now() < bis; std::this_thread::sleep_for(20ms))
        konvergenz = stempel->Gleich();
    }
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
    if (!fern.empty()) {
      st.counters["fern_p50_ms"] = anteil(fern, 0.5);
      st.counters["fern_p95_ms"] = anteil(fern, 0.95);
    }
    if (konvergenz) {
      st.counters["konvergenz_s"] = konvergenz->sekunden;
      st.counters["konvergenz_schranke_s"] =
          1.5 * (mbit > 0 ? static_cast<double>(konvergenz->bytes) * 8 / (mbit * 1e6) : 0) + 0.5;
    } else if (voll) {
      st.counters["konvergenz_s"] = -1;  // not within 180 s
    }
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
TANDRIL_LATENZ(mbit1_testbild_auto, 1, false, "auto");
TANDRIL_LATENZ(mbit1_testbild_schnell, 1, false, "schnell");
TANDRIL_LATENZ(mbit1_vollbild_auto, 1, true, "auto");
TANDRIL_LATENZ(mbit1_vollbild_schnell, 1, true, "schnell");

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
