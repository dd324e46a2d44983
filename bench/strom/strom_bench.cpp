// End-to-end streaming figures: the real program (test platform) streams to the native technician over
// a loopback data channel; measured are frames and bytes per second at the technician and the
// program's CPU time per second and per frame. Needs its own network namespace (scripts/bench.sh runs
// it in one) and the build folder in TANDRIL_BAU (set by scripts/bench.sh).
#include <unistd.h>

#include <cstdio>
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

void miss(const char* name, const std::string& stufe, bool voll, std::chrono::seconds dauer) {
  techniker::Optionen t;
  t.bildDekodieren = false;  // the technician only counts: its CPU is not what is measured
  test::Sitzung::Optionen o{.umgebung = {}, .techniker = t};
  if (voll) o.umgebung["TANDRIL_PRUEF_VOLLBILD"] = "1";
  test::Sitzung s(o);
  if (!s.Verbinde()) {
    std::printf("%-28s keine Verbindung\n", name);
    return;
  }
  (void)s.techniker->Steuer({{"t", "qualitaet"}, {"stufe", stufe}});
  std::this_thread::sleep_for(2s);
  auto a = s.techniker->Bild();
  double cpu0 = cpuZeit(s.programm->kind->Pid());
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(dauer);
  auto b = s.techniker->Bild();
  double cpu1 = cpuZeit(s.programm->kind->Pid());
  double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double bilder = static_cast<double>(b.frames - a.frames);
  double cpu = cpu1 - cpu0;
  std::printf("%-28s %6.1f Bilder/s %9.0f KB/s  CPU %5.0f ms/s  %6.1f ms/Bild  (%dx%d)\n", name, bilder / sek,
              static_cast<double>(b.bytes - a.bytes) / sek / 1000, cpu / sek * 1000,
              bilder > 0 ? cpu / bilder * 1000 : 0.0, b.breite, b.hoehe);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (!std::getenv("TANDRIL_BAU")) {
    std::fprintf(stderr, "bench_strom: TANDRIL_BAU (the build folder) is not set\n");
    return 2;
  }
  const auto dauer = 10s;
  std::printf("Bildstrom Ende zu Ende, je %lld s gemessen nach 2 s Anlauf\n", static_cast<long long>(dauer.count()));
  miss("Testbild auto", "auto", false, dauer);
  miss("Testbild scharf", "scharf", false, dauer);
  miss("Testbild schnell", "schnell", false, dauer);
  miss("1920x1080 voll, auto", "auto", true, dauer);
  miss("1920x1080 voll, schnell", "schnell", true, dauer);
  return 0;
}
