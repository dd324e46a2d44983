// Control messages that carry a type and a text ("hinweis", "chat", "zwischenablage", "hardware-fehler").
#pragma once

#include <string>

#include "basis/json.h"

namespace tandril::sitzung {

struct TextNachricht {
  std::string t;
  std::string text;
};

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::TextNachricht> {
  using T = tandril::sitzung::TextNachricht;
  static constexpr auto liste = std::tuple{feld("t", &T::t), feld("text", &T::text)};
};
