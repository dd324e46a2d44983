// The page's action message: decoding never crashes, and what decodes survives a round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "basis/text.h"
#include "sitzung/aktion.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto m = basis::Dekodiere<sitzung::AktionsNachricht>(text);
  if (!m) return 0;
  auto wieder = basis::Dekodiere<sitzung::AktionsNachricht>(basis::Kodiere(*m));
  if (!wieder) std::abort();
  if (wieder->steuern != m->steuern || wieder->erlaubt != m->erlaubt || wieder->nr != m->nr) std::abort();
  // strings are re-encoded as valid UTF-8: a valid one comes back unchanged
  if (basis::GueltigesUtf8(m->a) == m->a && wieder->a != m->a) std::abort();
  if (basis::GueltigesUtf8(m->text) == m->text && wieder->text != m->text) std::abort();
  return 0;
}
