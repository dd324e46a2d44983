// The invitation link: any text gives a Ziel that keeps its promises, or the one error text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ziel/ziel.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto z = ziel::Aus(text);
  if (!z) {
    if (z.error() != ziel::KeinLink) std::abort();
    return 0;
  }
  const auto& k = z->Schluessel;
  if (k.size() < 32 || k.size() > 100) std::abort();
  for (char c : k) {
    bool gut = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!gut) std::abort();
  }
  if (!z->Basis.starts_with("https://") && !z->Basis.starts_with("http://")) std::abort();
  if (z->Einladung() != z->Basis + "/api/public/tandril/" + k) std::abort();
  // a checked link is checked again to the same target
  auto noch = ziel::Aus(z->Einladung());
  if (!noch || noch->Basis != z->Basis || noch->Schluessel != k) std::abort();
  (void)z->Host();
  return 0;
}
