// Screen capture on a Wayland desktop, in a headless GNOME desktop of one 1920 x 1080 monitor whose
// window changes everywhere with every frame:
// - "aufnahme_portal": one captured picture through the portal route (ScreenCast session, PipeWire
//   stream, the copy into a fresh buffer). The CPU column is this whole process's CPU time per picture
//   (PipeWire's thread and the copy); "kompositor_ms" is the compositor's CPU time per picture (drawing
//   and filling the shared buffer), "bilder_s" the pictures the compositor delivered per second.
//   Compare with bench_x11's "aufnahme/1920x1080_unskaliert" on the same machine.
// - "strom_vollbild": end to end, the real program in its window ("Nur sehen", the desktop's dialog
//   answered by clicks) streams that screen to the native technician over a loopback data channel:
//   frames and KB per second at the technician, the program's CPU time per second and per frame.
// Needs its own network namespace and the build folder in TANDRIL_BAU (scripts/bench.sh does both).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plattform/bildvorrat.h"
#include "plattform/linux/wayland/pipewire_strom.h"
#include "plattform/linux/skalierung.h"
#include "plattform/linux/wayland/wayland.h"
#include "wayland/programm.h"

using namespace tandril;
using namespace std::chrono_literals;

namespace {

// CPU time (user + system) of a process in milliseconds.
double cpuMs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string inhalt((std::istreambuf_iterator<char>(f)), {});
  auto klammer = inhalt.rfind(')');
  if (klammer == std::string::npos) return 0;
  std::istringstream s(inhalt.substr(klammer + 2));
  std::string feld;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && s >> feld; ++i) {
    if (i == 14) utime = std::stoull(feld);
    if (i == 15) stime = std::stoull(feld);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The desktop with its changing window; null (and the benchmark skipped) when it did not come up.
std::unique_ptr<test::WaylandUmgebung> desktop(benchmark::State& st) {
  auto u = std::make_unique<test::WaylandUmgebung>(std::vector<std::string>{"1920x1080"});
  if (!u->Fehler().empty() || !u->Fenster("#000000", 0, true)) {
    st.SkipWithError(("the desktop did not come up: " + u->Fehler()).c_str());
    return nullptr;
  }
  return u;
}

void aufnahme_portal(benchmark::State& st) {
  auto u = desktop(st);
  if (!u) return;
  // an approval kept from before: no dialog
  test::TempOrdner ordner;
  const std::string token = ordner.Pfad() + "/token";
  u->MerkeFreigabe("5d7c8e1f-2b3a-4c5d-8e9f-0a1b2c3d4e5f", {"0x00"});
  std::ofstream(token) << "5d7c8e1f-2b3a-4c5d-8e9f-0a1b2c3d4e5f\n";
  plattform::wayland::Desktop d(token);
  d.FrageBildschirm();
  auto f = d.Nutze();
  basis::StoppSignal nie;
  if (f->Warte(nie.AlsKontext()) != plattform::wayland::Freigabe::Stand::Laeuft || f->Stroeme().empty()) {
    st.SkipWithError("the portal did not share the screen");
    d.GibAb(f);
    return;
  }
  auto strom = plattform::wayland::PipeWireStrom::Oeffne(f->PipeWire(), f->Stroeme().front().knoten);
  if (!strom) {
    st.SkipWithError("no PipeWire stream");
    d.GibAb(f);
    return;
  }
  plattform::Bildvorrat vorrat;
  plattform::Bild bild;
  auto naechstes = [&] {
    auto bis = std::chrono::steady_clock::now() + 5s;
    while (!strom->Neues([&](const std::uint8_t* daten, int zeile, int w, int h) {
      bild = plattform::Umgerechnet(daten, zeile, w, h, plattform::Bildmasse(w, h, 0), vorrat);
    }))
      if (std::chrono::steady_clock::now() > bis) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  };
  if (!naechstes()) st.SkipWithError("no first picture");
  double kompositor = cpuMs(u->Kompositor());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : st)
    if (!naechstes()) {
      st.SkipWithError("the pictures stopped");
      break;
    }
  double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  st.counters["kompositor_ms"] = (cpuMs(u->Kompositor()) - kompositor) / static_cast<double>(st.iterations());
  st.counters["bilder_s"] = static_cast<double>(st.iterations()) / sek;
  st.SetLabel(std::to_string(bild.Breite) + "x" + std::to_string(bild.Hoehe));
  strom.reset();
  d.GibAb(f);
}

void strom_vollbild(benchmark::State& st) {
  const auto dauer = 10s;
  for (auto _ : st) {
    auto u = desktop(st);
    if (!u) return;
    testhilfe::DienstProzess dienst;
    test::WaylandSitzung s(*u, dienst);
    techniker::Optionen t;
    t.bildDekodieren = false;  // the technician only counts: its CPU is not what is measured
    s.Starte(t);
    if (auto v = s.Verbinde(true); !v) {
      st.SkipWithError(v.error().c_str());
      return;
    }
    if (!u->BeantworteDialog(true, false, 20000)) {
      st.SkipWithError("the desktop's dialog was not answered");
      return;
    }
    if (!s.techniker->WarteBild([](const techniker::BildStand& b) { return b.frames > 0; }, 20s)) {
      st.SkipWithError("no picture");
      return;
    }
    std::this_thread::sleep_for(2s);
    auto a = s.techniker->Bild();
    double cpu0 = cpuMs(s.programm->kind->Pid());
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(dauer);
    auto b = s.techniker->Bild();
    double cpu = cpuMs(s.programm->kind->Pid()) - cpu0;
    double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(sek);
    double bilder = static_cast<double>(b.frames - a.frames);
    st.counters["bilder_s"] = bilder / sek;
    st.counters["kb_s"] = static_cast<double>(b.bytes - a.bytes) / sek / 1000;
    st.counters["cpu_ms_s"] = cpu / sek;
    st.counters["ms_bild"] = bilder > 0 ? cpu / bilder : 0.0;
    st.SetLabel(std::to_string(b.breite) + "x" + std::to_string(b.hoehe));
  }
}

}  // namespace

BENCHMARK(aufnahme_portal)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(strom_vollbild)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  if (!std::getenv("TANDRIL_BAU")) {
    std::fprintf(stderr, "bench_wayland: TANDRIL_BAU (the build folder) is not set\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
