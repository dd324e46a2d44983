// Receiving speed: appending pieces to the partial file with the digest computed on the way, and the
// cost of cleaning a name. The partial file is started anew every 64 MiB.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "datei/empfang.h"
#include "datei/name.h"

namespace {

namespace fs = std::filesystem;

void Schreibe(benchmark::State& state) {
  std::string vorlage = (fs::temp_directory_path() / "tandril-bench-XXXXXX").string();
  if (!::mkdtemp(vorlage.data())) {
    state.SkipWithError("kein Temp-Ordner");
    return;
  }
  const std::string stueck(static_cast<std::size_t>(state.range(0)), 'x');
  auto e = tandril::datei::NeuerEmpfang(vorlage, "bench.bin", tandril::datei::GroessteDatei);
  for (auto _ : state) {
    if (e->Geschrieben() >= std::int64_t{64} << 20) {  // keep the disk use small
      state.PauseTiming();
      e->Verwirf();
      e = tandril::datei::NeuerEmpfang(vorlage, "bench.bin", tandril::datei::GroessteDatei);
      state.ResumeTiming();
    }
    if (!e->Schreibe(stueck)) state.SkipWithError("Schreibe fehlgeschlagen");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  e->Verwirf();
  fs::remove_all(vorlage);
}
BENCHMARK(Schreibe)->Arg(16 * 1024)->Arg(256 * 1024);

void SaubererName(benchmark::State& state) {
  const std::string kurz = "Rechnung 2024 (Kopie).pdf";
  const std::string lang = std::string(240, 'a') + "\xE2\x80\xAE" + ".pdf";
  const std::string& name = state.range(0) ? lang : kurz;
  for (auto _ : state) benchmark::DoNotOptimize(tandril::datei::SaubererName(name));
}
BENCHMARK(SaubererName)->Arg(0)->Arg(1);

}  // namespace
