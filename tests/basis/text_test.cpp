#include <gtest/gtest.h>

#include "basis/text.h"

using tandril::basis::Schneide;

TEST(Schneide, Regel) {
  EXPECT_EQ(Schneide("kurz", 2000), "kurz");
  EXPECT_EQ(Schneide(std::string(2000, 'a'), 2000), std::string(2000, 'a'));
  EXPECT_EQ(Schneide(std::string(2001, 'a'), 2000), std::string(1999, 'a'));
  // cut inside "ü" (C3 BC): the broken byte becomes one replacement character, which is dropped
  EXPECT_EQ(Schneide("ab\xC3\xBC", 3), "ab");
  // cut after the whole "ü": the "ü" is the last character and is dropped
  EXPECT_EQ(Schneide("a\xC3\xBCxyz", 3), "a");
  // cut inside "€" (E2 82 AC) after two bytes: two replacement characters, the last dropped
  EXPECT_EQ(Schneide("a\xE2\x82\xACz", 3), "a\xEF\xBF\xBD");
}
