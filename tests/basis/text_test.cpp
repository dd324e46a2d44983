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

#include "basis/zeit.h"

TEST(Zeit, Rfc3339HinUndZurueck) {
#ifdef _WIN32
  GTEST_SKIP() << "time zones by name (TZ=Europe/Berlin) are POSIX; the Windows C runtime knows none";
#else
  using namespace std::chrono;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto t = sys_days{2026y / 10 / 31} + 13h + 5min + 9s + 500ms;
  EXPECT_EQ(tandril::basis::Rfc3339(t, false), "2026-10-31T14:05:09+01:00");
  EXPECT_EQ(tandril::basis::Rfc3339(t, true), "2026-10-31T14:05:09.5+01:00");
  EXPECT_EQ(tandril::basis::LiesRfc3339("2026-10-31T14:05:09.5+01:00"), t);
  EXPECT_EQ(tandril::basis::LiesRfc3339("2026-10-31T13:05:09.500000000Z"), t);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(tandril::basis::Rfc3339(t, false), "2026-10-31T13:05:09Z");
  for (const char* falsch : {"", "2026-10-31", "2026-10-31T14:05:09", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
                             "2026-10-31T14:05:09.+01:00", "2026-10-31T14:05:09Zx", "kaputt"})
    EXPECT_FALSE(tandril::basis::LiesRfc3339(falsch)) << falsch;
#endif
}

TEST(Trimme, UnicodeLeerraumAnBeidenEnden) {
  using tandril::basis::Trimme;
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {" \t\r\nLink\v\f ", "Link"},
      {"\xC2\xA0Link\xC2\xA0", "Link"},                           // no-break space
      {"\xE2\x80\x83\xE3\x80\x80Link\xE2\x80\xAF\xC2\x85", "Link"},  // em space, ideographic space; narrow nbsp, NEL
      {"a\xC2\xA0 b", "a\xC2\xA0 b"},                                // inside: kept
      {"\xC2\xA0\xE2\x80\x8A\xE2\x80\xA8", ""},                      // only white space
      {"\xE2\x80\x8BLink\xEF\xBB\xBF", "\xE2\x80\x8BLink\xEF\xBB\xBF"},  // zero-width space and BOM are not white space
      {"\xA0Link\xC2", "\xA0Link\xC2"},                              // broken bytes are not white space
      {"Grüße ", "Grüße"},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(Trimme(f.ein), f.aus) << f.ein;
}
