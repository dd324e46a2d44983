// The Windows survey's output: a report or the one kind of error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hardware/windows_auswertung.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto b = hardware::WindowsAuswerten(text);
  if (!b) {
    if (!b.error().starts_with("Systembericht nicht lesbar")) std::abort();
    return 0;
  }
  (void)basis::Kodiere(*b);
  return 0;
}
