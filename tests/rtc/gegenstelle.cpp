// A peer in a process of its own, so that a test can stop or kill it: answers the offer it reads on
// standard input, writes its answer and candidates to standard output (one JSON line each) and echoes
// every message on every channel. Ends when standard input ends.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/zeile.h"

using namespace tandril;
using tandril::rtc::test::Zeile;

namespace {

std::mutex ausMu;

void schreibe(const Zeile& z) {
  std::lock_guard l(ausMu);
  std::fputs((basis::Kodiere(z) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::mutex mu;
  std::vector<std::shared_ptr<rtc::DatenKanal>> kanaele;
  rtc::PeerVerbindung::Rueckrufe r;
  r.kandidat = [](const rtc::Kandidat& k) { schreibe({.art = "ice", .kandidat = k}); };
  r.kanal = [&](std::shared_ptr<rtc::DatenKanal> k) {
    rtc::DatenKanal* roh = k.get();
    k->SetzeRueckrufe({.nachricht = [roh](const rtc::Nachricht& n) {
      (void)(n.binaer ? roh->SendeBinaer(n.daten) : roh->SendeText(n.daten));
    }});
    std::lock_guard l(mu);
    kanaele.push_back(std::move(k));
  };
  auto pc = rtc::PeerVerbindung::Erzeuge({.loopbackErlaubt = true}, r);
  if (!pc) {
    std::fprintf(stderr, "gegenstelle: %s\n", pc.error().c_str());
    return 1;
  }
  std::string text;
  while (std::getline(std::cin, text)) {
    auto z = basis::Dekodiere<Zeile>(text);
    if (!z) continue;
    if (z->art == "offer") {
      auto antwort = (*pc)->BeantworteAngebot(z->sdp);
      if (!antwort) {
        std::fprintf(stderr, "gegenstelle: %s\n", antwort.error().c_str());
        return 1;
      }
      schreibe({.art = "answer", .sdp = *antwort});
    } else if (z->art == "ice") {
      (void)(*pc)->FuegeKandidatHinzu(z->kandidat);
    }
  }
  (*pc)->Schliesse();
  std::lock_guard l(mu);
  kanaele.clear();
  return 0;
}
