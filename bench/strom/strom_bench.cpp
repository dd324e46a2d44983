// End-to-end streaming figures: the real program (test platform) streams to the native technician over
// a loopback data channel; measured are frames and bytes per second at the technician and the
// program's CPU time per second and per frame. Needs its own network namespace (scripts/bench.sh runs
// it in one) and the build folder in TANDRIL_BAU (set by scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace std::chrono_literals;

namespace {

// CPU time (user + system) of a process in seconds.
double cpuZeit(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string inhalt((std::istreambuf_iterator<char>(f)), {});
  auto rest = inhalt.substr(inhalt.rfind(')') + 2);
  std::istringstream s(rest);
  std::string feld;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && s >> feld; ++i) {
    if (i == 14) utime = std::stoull(feld);
    if (i == 15) stime = std::stoull(feld);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One session of the real program; after 2 s of run-up the technician's frames and bytes and the
// program's CPU time are counted over `dauer`. Counters: frames/s, KB/s, CPU ms/s, CPU ms per frame.
void Strom(benchmark::State& st, const std::string& stufe, bool voll) {
  const auto dauer = 10s;
  techniker::Optionen t;
  t.bildDekodieren = false;  // the technician only counts: its CPU is not what is measured
  test::Sitzung::Optionen o{.umgebung = {}, .techniker = t};
  if (voll) o.umgebung["TANDRIL_PRUEF_VOLLBILD"] = "1";
  for (auto _ : st) {
    test::Sitzung s(o);
    if (!s.Verbinde()) {
      st.SkipWithError("keine Verbindung");
      return;
    }
    (void)s.techniker->Steuer({{"t", "qualitaet"}, {"stufe", stufe}});
    std::this_thread::sleep_for(2s);
    auto a = s.techniker->Bild();
    double cpu0 = cpuZeit(s.programm->kind->Pid());
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(dauer);
    auto b = s.techniker->Bild();
    double cpu = cpuZeit(s.programm->kind->Pid()) - cpu0;
    double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(sek);
    double bilder = static_cast<double>(b.frames - a.frames);
    st.counters["bilder_s"] = bilder / sek;
    st.counters["kb_s"] = static_cast<double>(b.bytes - a.bytes) / sek / 1000;
    st.counters["cpu_ms_s"] = cpu / sek * 1000;
    st.counters["ms_bild"] = bilder > 0 ? cpu / bilder * 1000 : 0.0;
    st.SetLabel(std::to_string(b.breite) + "x" + std::to_string(b.hoehe));
  }
}

}  // namespace

BENCHMARK_CAPTURE(Strom, testbild_auto, std::string("auto"), false)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Strom, testbild_scharf, std::string("scharf"), false)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Strom, testbild_schnell, std::string("schnell"), false)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Strom, vollbild_1920x1080_auto, std::string("auto"), true)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Strom, vollbild_1920x1080_schnell, std::string("schnell"), true)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  if (!std::getenv("TANDRIL_BAU")) {
    std::fprintf(stderr, "bench_strom: TANDRIL_BAU (the build folder) is not set\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
