// The soak run, short: three rounds of chat and files both ways with input and the streamed picture;
// memory stays within 10 % of its level after the first round, and once the technician has ended the
// session the program holds no task or descriptor beyond its resting level (and what the WebRTC stack
// keeps for the process's life).
#include <gtest/gtest.h>

#include "dauerlauf/dauerlauf.h"
#include "gemeinsam/sanitizer.h"

TEST(Dauerlauf, KurzerLaufLaesstNichtsZurueck) {
  // the sanitizer's shadow memory and quarantine dominate the resident memory
  auto r = tandril::test::Dauerlauf({.sekunden = 30, .runde = 10, .speicher = !tandril::test::mitSanitizer});
  EXPECT_TRUE(r.bestanden) << r.grund;
}
