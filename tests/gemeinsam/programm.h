// The real program in test mode with the console host: views out (one JSON per line), actions in.
// HOME and the XDG folders point into a temporary folder of its own.
#pragma once

#include <memory>

#include "basis/json.h"
#include "gemeinsam/kind.h"

namespace tandril::test {

class Programm {
 public:
  struct Optionen {
    std::vector<std::string> argumente;
    std::map<std::string, std::string> umgebung;  // in addition to TANDRIL_TESTBILD=1 and the folders
    std::string heim;                               // HOME; a fresh temporary folder when empty
    bool bereit = true;  // send "bereit" at once, as the page does when it has loaded
    // A command that starts the program (it ends with exec "$@"), e.g. a wrapper into a namespace.
    std::vector<std::string> vorsatz;
    std::string programm;  // the program file; the build's when empty
  };
  Programm();
  explicit Programm(Optionen o);

  void Aktion(const std::string& json) { kind->Schreibe(json); }
  // The first view from index `ab` on that satisfies `pruefe`.
  std::optional<basis::Objekt> WarteAufAnsicht(const std::function<bool(const basis::Objekt&)>& pruefe,
                                               std::chrono::milliseconds zeit = 20s, std::size_t ab = 0);
  std::optional<basis::Objekt> WarteAufZustand(const std::string& zustand, std::chrono::milliseconds zeit = 20s);
  std::vector<basis::Objekt> Ansichten();
  // A log line (from line `ab` on) that contains `teil`.
  std::optional<std::string> WarteAufLog(const std::string& teil, std::chrono::milliseconds zeit = 20s,
                                         std::size_t ab = 0);
  const std::string& Heim() const { return heim_; }

  std::unique_ptr<TempOrdner> eigenesHeim;
  std::string heim_;
  std::unique_ptr<Kind> kind;
};

}  // namespace tandril::test
