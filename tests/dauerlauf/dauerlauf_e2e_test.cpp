// The soak run, short: three rounds of chat and files both ways with input and the streamed picture;
// memory stays within 10 % of its level after the first round, and once the technician has ended the
// session the program holds no task or descriptor beyond its resting level (and what the WebRTC stack
// keeps for the process's life).
#include <gtest/gtest.h>

#include "dauerlauf/dauerlauf.h"
#include "gemeinsam/sanitizer.h"

TEST(Dauerlauf, KurzerLaufLaesstNichtsZurueck) {
  // a sanitizer build measures the heap alone (Kind::SpeicherKiB), a few MiB that rise and fall with what is
  // in flight: a tenth of that is no bound for a leak, which its leak check finds anyway
  auto r = tandril::test::Dauerlauf({.sekunden = 30, .runde = 10, .speicher = !tandril::test::mitSanitizer});
  EXPECT_TRUE(r.bestanden) << r.grund;
}
