// The key table: W3C key code names (as a browser reports a key event's `code`) to Linux input key codes
// (linux/input-event-codes.h). The X server's key code is the input key code plus 8.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "plattform/kombination.h"

namespace tandril::plattform::x11 {

// The input key code for a name (case-sensitive); none for names outside the table (Pause, F13, media keys).
std::optional<int> Tastencode(std::string_view name);
// Number of entries (104).
std::size_t TastenAnzahl();
// The name of entry i (0 <= i < TastenAnzahl()), for walking the table.
std::string_view TastenName(std::size_t i);

// What a Linux desktop says to key combinations it does not send.
inline const Absagen LinuxAbsagen{
    "Strg+Alt+Entf wird aus der Ferne nicht gesendet. Bitten Sie den Kunden, die Tasten selbst zu drücken.",
    "Diese Tastenkombination gibt es unter Linux nicht."};

}  // namespace tandril::plattform::x11
