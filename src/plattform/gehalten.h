// What the technician holds down on a desktop: keys by code name and the three mouse buttons. The desktop
// platforms record every press and release here, so that taking control away releases exactly what is
// held. Thread-safe; the release callbacks run without the lock.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tandril::plattform {

class Gehalten {
 public:
  void Taste(const std::string& code, bool unten);
  void Knopf(int knopf, bool unten);  // 0 left, 1 middle, 2 right
  // The code names of the keys held now.
  std::vector<std::string> Tasten();
  // Releases every held key through `tasteLos` and every held button through `knopfLos`. Key releases
  // are expected to pass through `Taste(code, false)` again; the buttons count as released afterwards.
  void LasseLos(const std::function<void(const std::string& code)>& tasteLos,
                const std::function<void(int knopf)>& knopfLos);

 private:
  std::mutex mu_;
  std::set<std::string> tasten_;
  std::array<bool, 3> knoepfe_{};
};

}  // namespace tandril::plattform
