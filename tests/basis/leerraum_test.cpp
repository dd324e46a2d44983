// The white-space table of basis against ICU, for every code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "basis/text.h"

TEST(Leerraum, GleichWieIcu) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(tandril::basis::IstLeerraum(static_cast<char32_t>(c)), u_isUWhiteSpace(c) != 0) << std::hex << c;
}
