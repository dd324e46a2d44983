// What remote input shares on every Linux desktop (X11 and Wayland): the key table from W3C key code names
// (as a browser reports a key event's `code`) to Linux input key codes (linux/input-event-codes.h; the X
// server's key code is the input key code plus 8), the wheel's notches, and the refused combinations.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

#include "plattform/kombination.h"

namespace tandril::plattform {

// The input key code for a name (case-sensitive); none for names outside the table (Pause, F13, media keys).
std::optional<int> Tastencode(std::string_view name);
// Number of entries (104).
std::size_t TastenAnzahl();
// The name of entry i (0 <= i < TastenAnzahl()), for walking the table.
std::string_view TastenName(std::size_t i);

// Wheel notches (120 units each) of an amount in wheel units added to a rest; the new rest keeps the
// fraction with the sign of the turn. At most 100 notches per call and direction: a wild amount cannot
// flood the desktop.
struct Rasten {
  long anzahl = 0;
  double rest = 0;
};
Rasten Raste(double rest, double einheiten);

// The wheel of remote input with the fractions kept between calls: 100 browser units are one notch of 120;
// scrolling down in the browser turns the wheel towards the user. Thread-safe.
class Mausrad {
 public:
  struct Drehung {
    long weg = 0;     // notches of the vertical wheel, away from the user (up) when positive
    long rechts = 0;  // notches of the horizontal wheel, to the right when positive
  };
  Drehung Drehe(double dx, double dy);

 private:
  std::mutex mu_;
  double senkrecht_ = 0, waagrecht_ = 0;  // mu_
};

// What a Linux desktop says to key combinations it does not send.
inline const Absagen LinuxAbsagen{
    "Strg+Alt+Entf wird aus der Ferne nicht gesendet. Bitten Sie den Kunden, die Tasten selbst zu drücken.",
    "Diese Tastenkombination gibt es unter Linux nicht."};

}  // namespace tandril::plattform
