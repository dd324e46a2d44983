// tandril-dauerlauf [--sekunden N] [--runde N]: the soak run (`make soak`); exit code 1 when a goal was
// missed. Defaults: 600 s in rounds of 60 s, or TANDRIL_DAUERLAUF_SEKUNDEN and TANDRIL_DAUERLAUF_RUNDE.
// TANDRIL_DAUERLAUF_LISTEN=1 also lists the tasks and descriptors at every measurement.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "basis/umgebung.h"
#include "dauerlauf/dauerlauf.h"

namespace {

long zahl(int argc, char** argv, const char* schalter, const char* umgebung, long vorgabe) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == schalter) return std::atol(argv[i + 1]);
  if (const char* u = std::getenv(umgebung)) return std::atol(u);
  return vorgabe;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const long sekunden = zahl(argc, argv, "--sekunden", "TANDRIL_DAUERLAUF_SEKUNDEN", 600);
  const long runde = zahl(argc, argv, "--runde", "TANDRIL_DAUERLAUF_RUNDE", 60);
  if (sekunden <= 0 || runde <= 0) {
    std::fprintf(stderr, "usage: tandril-dauerlauf [--sekunden N] [--runde N]\n");
    return 2;
  }
  const tandril::test::Lauf lauf{
      .sekunden = sekunden, .runde = runde, .listen = tandril::basis::Schalter("TANDRIL_DAUERLAUF_LISTEN")};
  return tandril::test::Dauerlauf(lauf).bestanden ? 0 : 1;
}
