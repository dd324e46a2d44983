// Control, input and file messages as the session reads them: each line of the input is one message, on
// the control channel when it begins with "s" (the "datei-…" messages among them), a frame of the file
// channel after "d", the customer's answer to a file offer on "j" (accept) or "n" (refuse), the
// customer's cancel on "x", on the input channel otherwise. A fresh session in state "aktiv" with control
// allowed, on a stand-in system whose Downloads folder is a temporary one, emptied after every input.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gemeinsam/attrappe.h"
#include "gemeinsam/temp_ordner.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {
struct SitzungsZugang {
  Sitzung& s;
  void setze(const std::function<void(Ansicht&)>& f) { s.setze(f); }
  void steuer(const std::string& m) { s.steuerNachricht(m); }
  void eingabe(const std::string& m) { s.eingabeNachricht(m); }
  void rahmen(const std::string& m) { s.dateiRahmen(m); }
  void antwort(bool ja) { s.beantworteDatei(ja); }
  void abbruch() { s.brichDateiAb(); }
};
}  // namespace tandril::sitzung

using namespace tandril;

namespace {

// One stand-in system and Downloads folder for the process; emptied after every input, removed at exit.
struct Ablage {
  test::TempOrdner ordner;
  test::AttrappenSystem sys;
  Ablage() { sys.downloads = ordner.Pfad(); }
  void leere() {
    {
      std::lock_guard l(sys.mu);
      sys.rufe.clear();
    }
    std::error_code f;
    for (const auto& e : std::filesystem::directory_iterator(ordner.Pfad(), f)) std::filesystem::remove_all(e.path(), f);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  static Ablage ablage;
  auto& sys = ablage.sys;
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
    switch (zeile.front()) {
      case 's': z.steuer(m); break;
      case 'd': z.rahmen(m); break;
      case 'j': z.antwort(true); break;
      case 'n': z.antwort(false); break;
      case 'x': z.abbruch(); break;
      default: z.eingabe(m);
    }
  }
  s.reset();  // ends the session's tasks before the folder is emptied
  ablage.leere();
  return 0;
}
