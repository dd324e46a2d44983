// Connection set-up and the throughput of one data channel with the flow control the session's senders
// use (pause above a high mark of buffered data, resume on the channel's signal at a low one; here 1 MiB
// and 256 KiB), over loopback.
#include <benchmark/benchmark.h>

#include <memory>

#include "rtc/paar.h"

namespace tandril::rtc::test {
namespace {

const std::vector<std::string> kKanaele = {"steuer", "bild", "eingabe", "datei"};

// From the technician's offer until all four channels are open on both sides.
void BM_Verbindungsaufbau(benchmark::State& state) {
  for (auto _ : state) {
    auto paar = std::make_unique<Paar>();
    if (auto f = paar->Erzeuge(kKanaele); !f.empty()) return state.SkipWithError(f.c_str());
    if (auto f = paar->Verhandle(); !f.empty()) return state.SkipWithError(f.c_str());
    if (!paar->WarteVerbunden() || !paar->WarteOffen(kKanaele)) return state.SkipWithError("nicht verbunden");
    state.PauseTiming();  // closing is not part of the set-up
    paar.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Verbindungsaufbau)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Durchsatz(benchmark::State& state) {
  constexpr std::uint64_t hoch = 1 << 20, niedrig = 256 << 10, proRunde = 32 << 20;
  const std::string stueck(static_cast<std::size_t>(state.range(0)), 'b');
  Paar paar;
  if (auto f = paar.Erzeuge({"bild"}); !f.empty()) return state.SkipWithError(f.c_str());
  if (auto f = paar.Verhandle(); !f.empty()) return state.SkipWithError(f.c_str());
  if (!paar.WarteVerbunden() || !paar.WarteOffen({"bild"})) return state.SkipWithError("nicht verbunden");
  auto& sender = paar.kunde.K("bild");
  auto& ms = paar.kunde.M("bild");
  auto& me = paar.techniker.M("bild");
  me.Aendere([&] { me.behalten = false; });
  sender.SetzeSchwelle(niedrig);
  std::uint64_t gesamt = 0;
  for (auto _ : state) {
    for (std::uint64_t n = 0; n < proRunde; n += stueck.size()) {
      int signale;
      ms.Aendere([&] { signale = ms.wenig; });
      if (sender.GepufferteMenge() > hoch && !ms.Warte([&] { return ms.wenig > signale; }))
        return state.SkipWithError("kein Signal");
      if (!sender.SendeBinaer(stueck)) return state.SkipWithError("senden");
      gesamt += stueck.size();
    }
    if (!me.Warte([&] { return me.bytes == gesamt; }, std::chrono::seconds(60)))
      return state.SkipWithError("nicht alles empfangen");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(gesamt));
}
BENCHMARK(BM_Durchsatz)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace tandril::rtc::test
