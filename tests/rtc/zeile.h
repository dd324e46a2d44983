// One line between the test and its peer process (tests/rtc/gegenstelle.cpp), as JSON.
#pragma once

#include <string>

#include "basis/json.h"
#include "rtc/verbindung.h"

namespace tandril::rtc::test {

struct Zeile {
  std::string art;  // "offer", "answer", "ice"
  std::string sdp;
  Kandidat kandidat;
};

}  // namespace tandril::rtc::test

template <>
struct tandril::basis::Felder<tandril::rtc::test::Zeile> {
  using Z = tandril::rtc::test::Zeile;
  static constexpr auto liste = std::tuple{feld("art", &Z::art), feld("sdp", &Z::sdp, Leer::Weglassen),
                                           feld("kandidat", &Z::kandidat)};
};
