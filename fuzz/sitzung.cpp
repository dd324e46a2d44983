// Control and input messages as the session reads them: each line of the input is one message, on the
// control channel when it begins with "s", on the input channel otherwise. A fresh session in state
// "aktiv" with control allowed, on a stand-in system, per input.
#include <cstdint>
#include <string>
#include <string_view>

#include "gemeinsam/attrappe.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {
struct SitzungsZugang {
  Sitzung& s;
  void setze(const std::function<void(Ansicht&)>& f) { s.setze(f); }
  void steuer(const std::string& m) { s.steuerNachricht(m); }
  void eingabe(const std::string& m) { s.eingabeNachricht(m); }
};
}  // namespace tandril::sitzung

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  test::AttrappenSystem sys;
  auto s = sitzung::Sitzung::Neu(sys, "1.0.0", [](const sitzung::Ansicht&) {});
  sitzung::SitzungsZugang z{*s};
  z.setze([](sitzung::Ansicht& a) {
    a.Zustand = sitzung::zustand::Aktiv;
    a.Steuern = true;
  });
  std::string_view rest(reinterpret_cast<const char*>(daten), n);
  while (!rest.empty()) {
    auto ende = rest.find('\n');
    auto zeile = rest.substr(0, ende);
    rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende + 1);
    if (zeile.empty()) continue;
    std::string m(zeile.substr(1));
    if (zeile.front() == 's') z.steuer(m);
    else z.eingabe(m);
  }
  return 0;
}
