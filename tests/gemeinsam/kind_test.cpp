// Kind's memory figure counts what the child holds, in every build; in a sanitizer build not also what the
// sanitizer keeps for itself (the shadow of every byte, redzones, freed memory in quarantine).
#include <gtest/gtest.h>

#include "gemeinsam/kind.h"

using namespace tandril::test;

TEST(Kind, SpeicherZaehltWasDasKindHaelt) {
  struct Fall {
    std::string befehl;
    long mindestensMiB, hoechstensMiB;
  };
  const Fall faelle[] = {
      {"halte 16", 16, 18},  // kept: counted once, with little more than the allocator's own rounding
      {"wirbel 64", 0, 2},   // allocated and freed again: nothing stays
  };
  for (const auto& f : faelle) {
    Kind k({Gebaut("tests/gemeinsam/tandril-speicher-kind")}, {}, Kind::Speicher::gemessen);
    k.Schreibe("halte 0");
    ASSERT_TRUE(k.WarteAufAusgabe([](const std::string& z) { return z == "fertig"; }));
    const long vorher = k.SpeicherKiB();
    ASSERT_GT(vorher, 0) << f.befehl;
    k.Schreibe(f.befehl);
    ASSERT_TRUE(k.WarteAufAusgabe([](const std::string& z) { return z == "fertig"; }, 60s, 1)) << f.befehl;
    const long zuwachs = k.SpeicherKiB() - vorher;
    std::printf("%s: %ld KiB more\n", f.befehl.c_str(), zuwachs);
    EXPECT_GE(zuwachs, f.mindestensMiB * 1024) << f.befehl;
    EXPECT_LT(zuwachs, f.hoechstensMiB * 1024) << f.befehl;
  }
}
