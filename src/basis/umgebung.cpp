/*
 * Reads switches, strings and durations shortened for tests from the process environment.
 */
#include "basis/umgebung.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace tandril::basis {

bool Schalter(const char* name) {
  const char* w = std::getenv(name);
  return w != nullptr && w[0] == '1' && w[1] == '\0';
}

std::string Umgebung(const char* name) {
  const char* w = std::getenv(name);
  return w ? std::string(w) : std::string();
}

Dauer Zeitwert(const char* name, Dauer standard) {
  static std::mutex mu;
  static std::map<std::string, Dauer> gelesen;
  std::lock_guard l(mu);
  // The first call for a name fixes its value; a later call with another default still gets the
  // first one.
  if (auto it = gelesen.find(name); it != gelesen.end()) return it->second;
  Dauer d = standard;
  std::string v = Umgebung(("TANDRIL_TESTZEIT_" + std::string(name)).c_str());
  if (!v.empty()) {
    char* ende = nullptr;
    long long ms = std::strtoll(v.c_str(), &ende, 10);
    // Only a whole, non-negative number counts: "250" is taken, "250ms" and "-1" leave the
    // default.
    if (ende && *ende == '\0' && ms >= 0) d = Dauer(ms);
  }
  gelesen.emplace(name, d);
  return d;
}

}  // namespace tandril::basis
