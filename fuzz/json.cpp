// The JSON rules on a record with every kind of field: decoding never crashes; what decodes encodes to text
// that decodes again to the same encoding (encoding is a fixed point after one round).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json.h"
#include "basis/text.h"

using namespace tandril;

namespace {
struct Innen {
  std::string s;
  std::int64_t z = 0;
};
struct Alles {
  std::string s;
  bool b = false;
  int i = 0;
  std::int64_t g = 0;
  std::uint32_t u = 0;
  double d = 0;
  std::optional<int> oi;
  std::optional<std::string> os;
  std::vector<std::string> vs;
  std::vector<Innen> vr;
  Innen r;
  basis::Objekt o;
  basis::RohJson roh;
  std::string weg;
};
}  // namespace

template <>
struct tandril::basis::Felder<Innen> {
  static constexpr auto liste = std::tuple{feld("s", &Innen::s), feld("z", &Innen::z)};
};
template <>
struct tandril::basis::Felder<Alles> {
  using A = Alles;
  static constexpr auto liste =
      std::tuple{feld("s", &A::s),   feld("b", &A::b),   feld("i", &A::i),   feld("g", &A::g),
                 feld("u", &A::u),   feld("d", &A::d),   feld("oi", &A::oi), feld("os", &A::os),
                 feld("vs", &A::vs), feld("vr", &A::vr), feld("r", &A::r),   feld("o", &A::o),
                 feld("roh", &A::roh), feld("weg", &A::weg, Leer::Weglassen)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  (void)basis::Dekodiere<basis::Objekt>(text);
  auto a = basis::Dekodiere<Alles>(text);
  if (!a) return 0;
  auto eins = basis::Kodiere(*a);
  if (basis::GueltigesUtf8(eins) != eins) std::abort();
  auto b = basis::Dekodiere<Alles>(eins);
  if (!b) std::abort();
  if (basis::Kodiere(*b) != eins) std::abort();
  return 0;
}
