// The action message: one JSON object per click on the page.
#pragma once

#include <cstdint>
#include <string>

#include "basis/json.h"

namespace tandril::sitzung {

// One flat record serves every kind of click, so each member starts at a harmless default: empty
// text, `false` or 0.
struct AktionsNachricht {
  std::string a;
  std::string text;
  bool steuern = false;
  std::string was;
  bool erlaubt = false;
  std::int64_t nr = 0;
};

}  // namespace tandril::sitzung

// Ties each JSON key to its member; a member added above has no key until it is listed here too.
template <>
struct tandril::basis::Felder<tandril::sitzung::AktionsNachricht> {
  using A = tandril::sitzung::AktionsNachricht;
  static constexpr auto liste = std::tuple{feld("a", &A::a),       feld("text", &A::text),
                                           feld("steuern", &A::steuern), feld("was", &A::was),
                                           feld("erlaubt", &A::erlaubt), feld("nr", &A::nr)};
};
