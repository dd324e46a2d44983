// Cost of one captured picture on X11, under a private Xvfb of each size: 1920 x 1080 unscaled and
// 3840 x 2160 scaled to 1920 x 1080. The time is this process's CPU time per picture (the copy out of the
// shared image, or the box-filter scaling, and the fresh buffer); the counter "server_ms" is the X
// server's CPU time per picture for filling the shared image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "plattform/linux/x11/x11.h"
#include "x11/xvfb.h"

namespace tandril::plattform::x11 {
namespace {

// CPU time (user + system) of a process in milliseconds.
double cpuMs(pid_t pid) {
  char pfad[64];
  std::snprintf(pfad, sizeof pfad, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(pfad, "r");
  if (!f) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields 14 and 15; the name in field 2 has no blanks for Xvfb.
  int n = std::fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  std::fclose(f);
  if (n != 2) return 0;
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void aufnahme(benchmark::State& st, int breite, int hoehe, int maxBreite) {
  testx::Xvfb xvfb(breite, hoehe);
  if (xvfb.Name().empty()) {
    st.SkipWithError("Xvfb did not start");
    return;
  }
  auto abzug = OeffneAbzug(xvfb.Name(), Rechteck{0, 0, breite, hoehe}, Bildmasse(breite, hoehe, maxBreite));
  if (!abzug) {
    st.SkipWithError(abzug.error().c_str());
    return;
  }
  double server = cpuMs(xvfb.Pid());
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto b = (*abzug)->Nimm();
    if (!b) {
      st.SkipWithError("copy failed");
      break;
    }
    bytes = b->Pixel->size();
    benchmark::DoNotOptimize(b->Pixel->data());
  }
  st.counters["server_ms"] = (cpuMs(xvfb.Pid()) - server) / static_cast<double>(st.iterations());
  st.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(aufnahme, 1920x1080_unskaliert, 1920, 1080, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(aufnahme, 3840x2160_auf_1920, 3840, 2160, 1920)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tandril::plattform::x11
BENCHMARK_MAIN();
