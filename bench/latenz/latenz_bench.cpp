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
// One more case: a file the customer sends beside the full-change picture on a 5 Mbit/s link, and how
// quickly pings and the customer's chat lines get through meanwhile.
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
#include "gemeinsam/leitung.h"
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

// Connects the session and limits the link (none on loopback; the queue holds 50 ms beyond the 64 KB
// bucket, as in the earlier measurements); nothing (and the case skipped) when either fails. The limit
// ends with the returned object.
std::optional<std::unique_ptr<test::LangsameLeitung>> verbinde(benchmark::State& st, test::Sitzung& s, int mbit) {
  if (!s.Verbinde()) {
    st.SkipWithError("keine Verbindung");
    return std::nullopt;
  }
  if (mbit == 0) return nullptr;
  auto d = std::make_unique<test::LangsameLeitung>(std::to_string(mbit) + "mbit", "50ms");
  if (!d->Ok()) {
    st.SkipWithError("tc qdisc … tbf ging nicht (root im eigenen Netz-Namensraum?)");
    return std::nullopt;
  }
  return d;
}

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
    auto drossel = verbinde(st, s, mbit);
    if (!drossel) return;
    (void)s.techniker->Steuer({{"t", "qualitaet"}, {"stufe", stufe}});
    std::this_thread::sleep_for(3s);  // the level in place, the queues as full as they get

    std::mt19937 zufall(20261216);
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
      double nx = x, ny = y;
      auto gesehen = beobachter->Bewege(*s.techniker, zufall, nx, ny, 30s);
      x = nx;
      y = ny;
      if (!gesehen) {
        ++fehlend;
        continue;
      }
      const double dauer = *gesehen;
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
    if (voll) konvergenz = stempel->HalteAn(*s.techniker, x, y, 180s);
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

// A file the customer sends while a screen that changes everywhere fills the link ("auto"), and the
// control channel meanwhile: three sends of the test file one after the other (offer to "datei-ende" as
// the technician sees them; the file's rate and its share of the link), a ping every 250 ms (round trip)
// and every other time a chat line of the customer (from the page's action to the technician).
void DateiNebenBild(benchmark::State& st, int mbit) {
  test::Sitzung::Optionen o;
  o.umgebung["TANDRIL_PRUEF_VOLLBILD"] = "1";
  for (auto _ : st) {
    test::Sitzung s(o);
    auto drossel = verbinde(st, s, mbit);
    if (!drossel) return;
    auto& t = *s.techniker;
    std::this_thread::sleep_for(3s);
    std::atomic<bool> fertig = false;
    std::vector<double> ping, chat;
    std::thread steuer([&] {
      for (int i = 1; !fertig; ++i) {
        auto ab = t.Anzahl();
        auto los = Uhr::now();
        (void)t.Steuer({{"t", "ping"}, {"ts", i}});
        if (t.Warte(
                [&](const basis::Objekt& e) {
                  return e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "pong" &&
                         e["nachricht"].value("ts", 0) == i;
                },
                20s, ab))
          ping.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - los).count());
        if (i % 2 == 0) {
          const std::string zeile = "Zeile " + std::to_string(i);
          ab = t.Anzahl();
          los = Uhr::now();
          s.programm->Aktion(basis::Objekt{{"a", "chat"}, {"text", zeile}}.dump());
          if (t.Warte(
                  [&](const basis::Objekt& e) {
                    return e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "chat" &&
                           e["nachricht"].value("text", "") == zeile;
                  },
                  20s, ab))
            chat.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - los).count());
        }
        std::this_thread::sleep_for(250ms);
      }
    });
    std::vector<double> sekunden;
    double bytes = 0;
    const auto t0 = Uhr::now();
    for (int n = 0; n < 3; ++n) {
      const auto ab = t.Anzahl();
      s.programm->Aktion(R"({"a":"datei-senden"})");
      auto r = t.EmpfangeDatei({}, ab);
      auto dauer = test::AngebotBisEnde(t, ab);
      if (!r || !dauer) break;
      sekunden.push_back(*dauer);
      bytes += static_cast<double>(r->daten.size());
      // the customer's view takes a moment to show the transfer as done
      std::this_thread::sleep_for(1s);
    }
    fertig = true;
    steuer.join();
    st.SetIterationTime(std::chrono::duration<double>(Uhr::now() - t0).count());
    if (sekunden.size() < 3) {
      st.SkipWithError("eine Datei kam nicht an");
      return;
    }
    double summe = 0;
    for (double x : sekunden) summe += x;
    st.counters["datei_s"] = summe / 3;
    st.counters["datei_kb_s"] = bytes / summe / 1000;
    st.counters["datei_anteil"] = bytes / summe / (mbit * 1e6 / 8);
    if (!ping.empty()) {
      st.counters["ping_p50_ms"] = anteil(ping, 0.5);
      st.counters["ping_p95_ms"] = anteil(ping, 0.95);
    }
    if (!chat.empty()) {
      st.counters["chat_p50_ms"] = anteil(chat, 0.5);
      st.counters["chat_p95_ms"] = anteil(chat, 0.95);
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(DateiNebenBild, mbit5, 5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
