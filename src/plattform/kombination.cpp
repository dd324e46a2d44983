/*
 * Turns a combination's name into a fixed series of key events, or returns one of the caller's
 * refusal texts with no key pressed.
 */
#include "plattform/kombination.h"

namespace tandril::plattform {

std::expected<void, std::string> SpieleKombination(const std::string& name,
                                                   const std::function<void(const std::string&, bool)>& taste,
                                                   const Absagen& absagen) {
  if (name == "alt-tab") {
    taste("AltLeft", true);
    taste("Tab", true);
    // Tab goes up first, while Alt is still down.
    taste("Tab", false);
    taste("AltLeft", false);
    return {};
  }
  if (name == "win") {
    taste("MetaLeft", true);
    taste("MetaLeft", false);
    return {};
  }
  if (name == "strg-alt-entf") return std::unexpected(absagen.strgAltEntf);
  return std::unexpected(absagen.unbekannt);
}

}  // namespace tandril::plattform
