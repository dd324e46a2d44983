// Names of received files: never empty, no separator, never "." or "..", valid UTF-8, at most 200 code
// points, and cleaning is idempotent.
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
  if (basis::GueltigesUtf8(name) != name || codepunkte(name) > 200) std::abort();
  if (datei::SaubererName(name) != name) std::abort();
  for (int i : {2, 3, 100}) {
    auto v = datei::Variante(name, i);
    if (v.empty() || v.find_first_of("/\\") != std::string::npos) std::abort();
  }
  return 0;
}
