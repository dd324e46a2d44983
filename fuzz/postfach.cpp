// The service's mailbox reply, and each message's data as the session reads it.
#include <cstdint>
#include <string_view>

#include "rtc/verbindung.h"
#include "vl/client.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto p = basis::Dekodiere<vl::Postfach>(text);
  if (!p) return 0;
  for (const auto& m : p->Nachrichten) {
    (void)basis::Dekodiere<rtc::Kandidat>(m.Daten.text);
    (void)basis::Dekodiere<basis::Objekt>(m.Daten.text);
  }
  (void)basis::Kodiere(*p);
  return 0;
}
