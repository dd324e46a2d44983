// The key table: W3C key code names (as a browser reports a key event's `code`) to hardware scan codes
// of set 1 as Windows uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandril::plattform::win {

struct WinScan {
  std::uint16_t Code = 0;
  bool Erweitert = false;  // needs the extended-key flag
  bool operator==(const WinScan&) const = default;
};

// The entry for a name (case-sensitive); none for names outside the table (Pause, F13, media keys).
std::optional<WinScan> Taste(std::string_view name);
// Number of entries (104).
std::size_t TastenAnzahl();

}  // namespace tandril::plattform::win
