// Running a helper program (POSIX): an argument vector, no shell; its standard output and the start of its
// error output collected; killed together with its children when the context ends.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "basis/kontext.h"

namespace tandril::hardware {

struct Lauf {
  int status = 0;  // exit status; 128 + signal number when a signal ended it
  std::string ausgabe;
  std::string fehler;  // the first 64 KiB of its error output (a helper's reasons for failing)
};

struct LaufFehler {
  enum Art { Fehlt, Frist, Abgebrochen, Sonst } art = Sonst;
  std::string text;
};

// Runs argv[0] (a path, or a name looked up in PATH) with standard input on /dev/null and the C locale.
// Output beyond 16 MiB is dropped. At the end of `k` the program and everything it started are
// killed: `Frist` when the deadline passed, `Abgebrochen` otherwise. `Fehlt` when it cannot be started.
std::expected<Lauf, LaufFehler> Fuehre(const std::vector<std::string>& argv, const basis::Kontext& k);

}  // namespace tandril::hardware
