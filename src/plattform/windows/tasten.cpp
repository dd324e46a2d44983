/*
 * Translates the browser's physical key names into Windows scan codes, each with a flag for the
 * extended keys. One table holds all pairs; it is built at the first lookup and only read
 * afterwards. A name must match exactly, and one that is not in the table yields no value.
 */
#include "plattform/windows/tasten.h"

#include <string>
#include <unordered_map>

namespace tandril::plattform::win {

namespace {

using Tabelle = std::unordered_map<std::string_view, WinScan>;

Tabelle baue() {
  Tabelle t;
  auto reihe = [&t](std::initializer_list<std::string_view> namen, std::uint16_t erster, bool erweitert) {
    std::uint16_t c = erster;
    // Codes follow from the position in the list: "Escape" is 0x01, "Digit1" 0x02, "KeyA" 0x1E. A
    // name inserted or removed in the middle shifts all later ones.
    for (auto n : namen) t.emplace(n, WinScan{c++, erweitert});
  };
  reihe({"Escape", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
         "Digit0", "Minus", "Equal", "Backspace", "Tab", "KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU",
         "KeyI", "KeyO", "KeyP", "BracketLeft", "BracketRight", "Enter", "ControlLeft", "KeyA", "KeyS", "KeyD",
         "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote", "Backquote", "ShiftLeft",
         "Backslash", "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash",
         "ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
         "F8", "F9", "F10"},
        0x01, false);
  reihe({"ScrollLock", "Numpad7", "Numpad8", "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6",
         "NumpadAdd", "Numpad1", "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal"},
        0x46, false);
  reihe({"IntlBackslash", "F11", "F12"}, 0x56, false);
  reihe({"NumLock"}, 0x45, true);
  reihe({"NumpadEnter", "ControlRight"}, 0x1C, true);
  reihe({"NumpadDivide"}, 0x35, true);
  reihe({"PrintScreen", "AltRight"}, 0x37, true);
  // Extended keys share numbers with the numeric pad: 0x47 is "Numpad7" without the flag and
  // "Home" with it. The arrows left and right stand alone because the codes between them are not
  // consecutive.
  reihe({"Home", "ArrowUp", "PageUp"}, 0x47, true);
  reihe({"ArrowLeft"}, 0x4B, true);
  reihe({"ArrowRight"}, 0x4D, true);
  reihe({"End", "ArrowDown", "PageDown", "Insert", "Delete"}, 0x4F, true);
  reihe({"MetaLeft", "MetaRight", "ContextMenu"}, 0x5B, true);
  return t;
}

const Tabelle& tabelle() {
  // The language runs this initialisation once, even when several threads make the first call
  // together.
  static const Tabelle t = baue();
  return t;
}

}  // namespace

std::optional<WinScan> Taste(std::string_view name) {
  auto it = tabelle().find(name);
  if (it == tabelle().end()) return std::nullopt;
  return it->second;
}

std::size_t TastenAnzahl() { return tabelle().size(); }

}  // namespace tandril::plattform::win
