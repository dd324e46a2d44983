// The key combinations the technician's toolbar offers, played as presses and releases of key code names
// through a desktop's own `Taste`. What a desktop refuses, it refuses in its own words.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tandril::plattform {

struct Absagen {
  std::string strgAltEntf;  // Ctrl+Alt+Del: never sent from afar
  std::string unbekannt;    // a name the desktop does not know
};

std::expected<void, std::string> SpieleKombination(const std::string& name,
                                                   const std::function<void(const std::string& code, bool unten)>& taste,
                                                   const Absagen& absagen);

}  // namespace tandril::plattform
