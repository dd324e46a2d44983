// The soak run, short: three rounds of chat and files both ways with input and the streamed picture;
// memory stays within 10 % of its level after the first round, and once the technician has ended the
// session the program holds no task or descriptor beyond its resting level (and what the WebRTC stack
// keeps for the process's life).
#include <gtest/gtest.h>

#include "dauerlauf/dauerlauf.h"

TEST(Dauerlauf, KurzerLaufLaesstNichtsZurueck) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool speicher = false;  // the sanitizer's shadow memory and quarantine dominate the resident memory
#else
  const bool speicher = true;
#endif
  auto r = tandril::test::Dauerlauf({.sekunden = 30, .runde = 10, .speicher = speicher});
  EXPECT_TRUE(r.bestanden) << r.grund;
}
