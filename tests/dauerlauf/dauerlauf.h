// The soak run: one long session of the real program (test platform, console host, automatic consent)
// with the development service and the native technician in the calling process.
// Needs TANDRIL_BAU (the build folder) and a network namespace of its own (scripts/netz.sh).
#pragma once

#include <string>

namespace tandril::test {

struct Ergebnis {
  bool bestanden = false;
  std::string grund;  // the goals missed, joined by "; "
};

struct Lauf {
  long sekunden = 600;  // length of the session
  long runde = 60;      // chat and files both ways at the start of every round
  bool listen = false;  // also print the tasks' names and the descriptors' kinds at every measurement
  bool speicher = true; // judge the memory (off where the figure is the heap alone: see the short run)
};

// Runs the session and prints its progress and, as the last lines, the figures and the verdict on
// standard output.
Ergebnis Dauerlauf(const Lauf& lauf);

}  // namespace tandril::test
