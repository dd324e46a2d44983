// Names of received files: never empty, no separator, never "." or "..", valid UTF-8, at most 200 code
// points (a reserved name's leading "_" is added after the cut), and cleaning a name of at most 200 code
// points gives it back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "basis/text.h"
#include "datei/name.h"

using namespace tandril;

namespace {
std::size_t codepunkte(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto name = datei::SaubererName(text);
  if (name.empty() || name == "." || name == "..") std::abort();
  if (name.find_first_of("/\\") != std::string::npos) std::abort();
  if (name.find('\0') != std::string::npos) std::abort();
  if (basis::GueltigesUtf8(name) != name) std::abort();
  const std::size_t laenge = codepunkte(name);
  const bool markiert = name.starts_with('_') && laenge == 201;
  if (laenge > 200 && !markiert) std::abort();
  if (!markiert && datei::SaubererName(name) != name) std::abort();
  for (int i : {2, 3, 100}) {
    auto v = datei::Variante(name, i);
    if (v.empty() || v.find_first_of("/\\") != std::string::npos) std::abort();
  }
  return 0;
}
