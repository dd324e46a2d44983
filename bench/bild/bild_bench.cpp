// The tile encoder against its references, on a screen-like picture. Read the goals as ratios:
//   Kodiere_Unveraendert     <= 2 × Referenz_Vergleich
//   Kodiere_Schluesselbild   <= 1.15 × Referenz_Kacheln_EinKern / workers (counter "arbeiter")
//   Kodiere_EineKachel       <= 3 × Kodiere_Unveraendert + Referenz_EineKachel
// The counter "bytes" is the size of one key frame or of the whole-picture JPEG.
// Kodiere_Vollbild is the encoder's cost per frame in the streaming benchmark's full-change case (bench_strom).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "bild/jpeg.h"
#include "bild/kodierer.h"
#include "bild/muster.h"
#include "plattform/pruef.h"

namespace tandril::bild {
namespace {

struct Groesse {
  int b;
  int h;
  std::string name() const { return std::to_string(b) + "x" + std::to_string(h); }
};

constexpr int Standard = 72;  // the quality of the "auto" level

// One less than the hardware threads, but at least 1: 8 gives 7, while 2, 1 and 0 (count unknown)
// give 1. The test comes before the subtraction because p is unsigned and 0 - 1 would wrap.
double arbeiter() {
  unsigned p = std::thread::hardware_concurrency();
  return p > 2 ? p - 1 : 1;
}

std::size_t summe(const std::vector<Nachricht>& m) {
  std::size_t s = 0;
  for (const auto& n : m) s += n.size();
  return s;
}

void unveraendert(benchmark::State& st, Groesse g) {
  auto l = muster::Bildschirm(g.b, g.h);
  auto bild = l.bild();
  auto k = Kodierer::Neu(Standard);
  // The first call, outside the timing, gives the encoder the picture to compare with. After it
  // the same picture must yield no messages, otherwise the run is marked as failed.
  k.Kodiere(bild);
  for (auto _ : st) {
    auto m = k.Kodiere(bild);
    if (!m.empty()) st.SkipWithError("frame from an unchanged picture");
    benchmark::DoNotOptimize(m);
  }
  // Four bytes per pixel: 1920x1080 counts as 8,294,400 bytes per iteration.
  st.SetBytesProcessed(st.iterations() * std::int64_t(4) * g.b * g.h);
}

void vergleich(benchmark::State& st, Groesse g) {
  auto l = muster::Bildschirm(g.b, g.h);
  // Equal contents in a buffer of their own make memcmp run to the end, without an early
  // difference, over two separate memory areas.
  std::vector<std::uint8_t> kopie = l.pixel;
  for (auto _ : st) {
    int r = std::memcmp(l.pixel.data(), kopie.data(), kopie.size());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(st.iterations() * std::int64_t(4) * g.b * g.h);
}

void schluesselbild(benchmark::State& st, Groesse g, int q) {
  auto bild = muster::Bildschirm(g.b, g.h).bild();
  auto k = Kodierer::Neu(q);
  std::size_t bytes = summe(k.Kodiere(bild));
  for (auto _ : st) {
    // Without forgetting the previous picture, the second iteration would find nothing changed and
    // measure the comparison instead of a key frame.
    k.Vergiss();
    auto m = k.Kodiere(bild);
    benchmark::DoNotOptimize(m);
  }
  st.counters["bytes"] = double(bytes);
  st.counters["arbeiter"] = arbeiter();
}

void kachelnEinKern(benchmark::State& st, Groesse g, int q) {
  auto l = muster::Bildschirm(g.b, g.h);
  auto raster = muster::Raster(g.b, g.h);
  Packer p;
  std::size_t bytes = 0;
  for (auto _ : st) {
    // Reset in each iteration, so the counter holds the size of one picture's tiles and not the
    // total over the run.
    bytes = 0;
    for (const auto& s : raster) bytes += p.Packe(l.bei(s.x, s.y), l.zeile, s.b, s.h, q).size();
    benchmark::DoNotOptimize(bytes);
  }
  st.counters["bytes"] = double(bytes);
}

void ganzbild(benchmark::State& st, Groesse g, int q) {
  auto l = muster::Bildschirm(g.b, g.h);
  Packer p;
  std::size_t bytes = 0;
  for (auto _ : st) {
    // The whole picture goes through as a single JPEG, which shows what cutting it into tiles
    // costs in size and time.
    bytes = p.Packe(l.pixel.data(), l.zeile, g.b, g.h, q).size();
    benchmark::DoNotOptimize(bytes);
  }
  st.counters["bytes"] = double(bytes);
}

void eineKachel(benchmark::State& st, Groesse g) {
  auto a = muster::Bildschirm(g.b, g.h);
  auto b = a;
  // One changed pixel at (200, 130) lies in the 128x128 tile that starts at (128, 128) and covers
  // 128 to 255 in both directions. referenzEineKachel packs that same tile, so the two must be
  // moved together.
  b.setze(200, 130, 0xff123456U);
  auto bildA = a.bild();
  auto bildB = b.bild();
  auto k = Kodierer::Neu(Standard);
  k.Kodiere(bildA);
  bool wechsel = false;
  for (auto _ : st) {
    wechsel = !wechsel;
    // The encoder has last seen bildA, so the first iteration passes bildB. Alternating from there
    // makes each picture differ from the one before it by that pixel.
    auto m = k.Kodiere(wechsel ? bildB : bildA);
    // A frame has two messages besides its tiles, so one tile makes three; vollbild subtracts the
    // same two to count tiles.
    if (m.size() != 3) st.SkipWithError("not exactly one tile");
    benchmark::DoNotOptimize(m);
  }
}

// TurboJPEG alone for the tile that `eineKachel` changes.
void referenzEineKachel(benchmark::State& st, Groesse g) {
  auto l = muster::Bildschirm(g.b, g.h);
  Packer p;
  for (auto _ : st) {
    // The line length stays that of the whole picture, because the tile is read in place and not
    // copied out first.
    auto n = p.Packe(l.bei(128, 128), l.zeile, 128, 128, Standard).size();
    benchmark::DoNotOptimize(n);
  }
}

// Consecutive pictures of the test platform's full-change variant, as bench_strom streams them: every
// tile differs from the previous frame's.
void vollbild(benchmark::State& st) {
  plattform::Bildvorrat vorrat;
  const plattform::Bild bilder[] = {plattform::Pruef::ZeichneVoll(1920, 1080, 1, vorrat),
                                    plattform::Pruef::ZeichneVoll(1920, 1080, 2, vorrat)};
  auto k = Kodierer::Neu(Standard);
  k.Kodiere(bilder[0]);
  std::size_t i = 0, bytes = 0, kacheln = 0;
  for (auto _ : st) {
    // Pre-increment starts with index 1, since picture 0 was encoded before the loop; starting
    // with 0 would make the first frame an unchanged one.
    auto m = k.Kodiere(bilder[++i % 2]);
    bytes = summe(m);
    kacheln = m.size() - 2;
    benchmark::DoNotOptimize(m);
  }
  st.counters["bytes"] = double(bytes);
  st.counters["kacheln"] = double(kacheln);
  st.counters["arbeiter"] = arbeiter();
}

// Registers at run time because the names are put together from size and quality. The loop below
// yields 2 sizes x 3 qualities, so 6 runs each for key frame, single-core tiles and whole picture;
// the other cases run at 1920x1080 only.
void melde() {
  const Groesse hd{1920, 1080};
  const Groesse qhd{2560, 1440};
  auto us = benchmark::kMicrosecond;
  benchmark::RegisterBenchmark(("BM_Kodiere_Unveraendert/" + hd.name()).c_str(), unveraendert, hd)->Unit(us);
  benchmark::RegisterBenchmark(("BM_Referenz_Vergleich/" + hd.name()).c_str(), vergleich, hd)->Unit(us);
  for (auto g : {hd, qhd}) {
    for (int q : {55, 72, 85}) {
      auto n = g.name() + "/" + std::to_string(q);
      // The encoder spreads its work over threads, so the main thread's CPU time alone would
      // understate it. Real time decides the iteration count, and the CPU column covers the whole
      // process.
      benchmark::RegisterBenchmark(("BM_Kodiere_Schluesselbild/" + n).c_str(), schluesselbild, g, q)
          ->Unit(us)
          ->UseRealTime()
          ->MeasureProcessCPUTime();
      benchmark::RegisterBenchmark(("BM_Referenz_Kacheln_EinKern/" + n).c_str(), kachelnEinKern, g, q)->Unit(us);
      benchmark::RegisterBenchmark(("BM_Referenz_Ganzbild/" + n).c_str(), ganzbild, g, q)->Unit(us);
    }
  }
  // The "/72" is written out while vollbild encodes with Standard; change both together or the
  // name reports the wrong quality.
  benchmark::RegisterBenchmark(("BM_Kodiere_Vollbild/" + hd.name() + "/72").c_str(), vollbild)
      ->Unit(us)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark(("BM_Kodiere_EineKachel/" + hd.name()).c_str(), eineKachel, hd)
      ->Unit(us)
      ->UseRealTime()
          ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark(("BM_Referenz_EineKachel/" + hd.name()).c_str(), referenzEineKachel, hd)->Unit(us);
}

}  // namespace
}  // namespace tandril::bild

int main(int argc, char** argv) {
  // Registration has to come before the run, which only knows the benchmarks registered by then.
  tandril::bild::melde();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so what remains is a mistyped or foreign
  // option and ends the program with 1 before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
