// Reaches the session's internal operations from tests.
#pragma once

#include "sitzung/sitzung.h"

namespace tandril::sitzung {
struct SitzungsZugang {
  Sitzung& s;
  void zeile(const std::string& von, const std::string& text) { s.zeile(von, text); }
  void fehler(const std::string& text) { s.fehler(text); }
  void setze(const std::function<void(Ansicht&)>& f) { s.setze(f); }
  void schalteSteuerung(bool erlaubt) { s.schalteSteuerung(erlaubt); }
};
}  // namespace tandril::sitzung
