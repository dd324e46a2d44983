/*
 * Translates key names into Linux input event codes and scroll amounts into whole wheel notches.
 * Both key lookup by name and listing by index read one constant table, so they cannot disagree.
 * Scrolling goes through a pure function that splits an amount into notches and a remainder; the
 * wheel object stores that remainder per axis under its mutex, so small movements add up across
 * calls.
 */
#include "plattform/linux/tasten.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tandril::plattform {

namespace {

using Eintrag = std::pair<std::string_view, int>;

// The same 104 keys the Windows platform knows, by their position on a PC keyboard.
constexpr std::array<Eintrag, 104> tabelle{{
    {"Escape", KEY_ESC},
    {"Digit1", KEY_1}, {"Digit2", KEY_2}, {"Digit3", KEY_3}, {"Digit4", KEY_4}, {"Digit5", KEY_5},
    {"Digit6", KEY_6}, {"Digit7", KEY_7}, {"Digit8", KEY_8}, {"Digit9", KEY_9}, {"Digit0", KEY_0},
    {"Minus", KEY_MINUS}, {"Equal", KEY_EQUAL}, {"Backspace", KEY_BACKSPACE}, {"Tab", KEY_TAB},
    {"KeyQ", KEY_Q}, {"KeyW", KEY_W}, {"KeyE", KEY_E}, {"KeyR", KEY_R}, {"KeyT", KEY_T},
    {"KeyY", KEY_Y}, {"KeyU", KEY_U}, {"KeyI", KEY_I}, {"KeyO", KEY_O}, {"KeyP", KEY_P},
    {"BracketLeft", KEY_LEFTBRACE}, {"BracketRight", KEY_RIGHTBRACE}, {"Enter", KEY_ENTER},
    {"ControlLeft", KEY_LEFTCTRL},
    {"KeyA", KEY_A}, {"KeyS", KEY_S}, {"KeyD", KEY_D}, {"KeyF", KEY_F}, {"KeyG", KEY_G},
    {"KeyH", KEY_H}, {"KeyJ", KEY_J}, {"KeyK", KEY_K}, {"KeyL", KEY_L},
    {"Semicolon", KEY_SEMICOLON}, {"Quote", KEY_APOSTROPHE}, {"Backquote", KEY_GRAVE},
    {"ShiftLeft", KEY_LEFTSHIFT}, {"Backslash", KEY_BACKSLASH},
    {"KeyZ", KEY_Z}, {"KeyX", KEY_X}, {"KeyC", KEY_C}, {"KeyV", KEY_V}, {"KeyB", KEY_B},
    {"KeyN", KEY_N}, {"KeyM", KEY_M},
    {"Comma", KEY_COMMA}, {"Period", KEY_DOT}, {"Slash", KEY_SLASH}, {"ShiftRight", KEY_RIGHTSHIFT},
    {"NumpadMultiply", KEY_KPASTERISK}, {"AltLeft", KEY_LEFTALT}, {"Space", KEY_SPACE},
    {"CapsLock", KEY_CAPSLOCK},
    {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5},
    {"F6", KEY_F6}, {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10},
    {"ScrollLock", KEY_SCROLLLOCK},
    {"Numpad7", KEY_KP7}, {"Numpad8", KEY_KP8}, {"Numpad9", KEY_KP9}, {"NumpadSubtract", KEY_KPMINUS},
    {"Numpad4", KEY_KP4}, {"Numpad5", KEY_KP5}, {"Numpad6", KEY_KP6}, {"NumpadAdd", KEY_KPPLUS},
    {"Numpad1", KEY_KP1}, {"Numpad2", KEY_KP2}, {"Numpad3", KEY_KP3}, {"Numpad0", KEY_KP0},
    {"NumpadDecimal", KEY_KPDOT},
    {"IntlBackslash", KEY_102ND}, {"F11", KEY_F11}, {"F12", KEY_F12},
    {"NumLock", KEY_NUMLOCK},
    {"NumpadEnter", KEY_KPENTER}, {"ControlRight", KEY_RIGHTCTRL},
    {"NumpadDivide", KEY_KPSLASH}, {"PrintScreen", KEY_SYSRQ}, {"AltRight", KEY_RIGHTALT},
    {"Home", KEY_HOME}, {"ArrowUp", KEY_UP}, {"PageUp", KEY_PAGEUP},
    {"ArrowLeft", KEY_LEFT}, {"ArrowRight", KEY_RIGHT},
    {"End", KEY_END}, {"ArrowDown", KEY_DOWN}, {"PageDown", KEY_PAGEDOWN}, {"Insert", KEY_INSERT},
    {"Delete", KEY_DELETE},
    {"MetaLeft", KEY_LEFTMETA}, {"MetaRight", KEY_RIGHTMETA}, {"ContextMenu", KEY_COMPOSE},
}};

}  // namespace

// Linear search for an exact, case-sensitive match; an unknown name gives nullopt rather than a
// code.
std::optional<int> Tastencode(std::string_view name) {
  auto it = std::find_if(tabelle.begin(), tabelle.end(), [&](const Eintrag& e) { return e.first == name; });
  if (it == tabelle.end()) return std::nullopt;
  return it->second;
}

// A notch is 120 units. The caller must store the returned remainder and pass it in next time, or
// partial notches are lost. A NaN or infinite amount yields no notch and leaves the remainder as
// it was, so it cannot spoil later calls.
Rasten Raste(double rest, double einheiten) {
  constexpr double hoechstens = 100;
  if (!std::isfinite(einheiten)) return {0, rest};
  // Rounded to millionths so that amounts like 50 + 50 (60.000000000000007 units each) add up to
  // exactly one notch.
  double v = std::round((rest + einheiten) * 1e6) / 1e6;
  // trunc rounds toward zero, so both directions behave alike and the remainder keeps the sign of
  // the sum: -150 gives -1 notch and -30 left over.
  double n = std::trunc(v / 120);
  double neu = v - n * 120;
  // The remainder was taken from the unlimited count, so notches beyond 100 are dropped and not
  // made up later: 12030 units give 100 notches and 30 left.
  return {static_cast<long>(std::clamp(n, -hoechstens, hoechstens)), neu};
}

// 100 scroll units make one notch (1.2 * 100 = 120); the vertical sign is flipped, the horizontal
// one is not. The lock spans reading and writing both remainders, so concurrent calls lose no
// movement.
Mausrad::Drehung Mausrad::Drehe(double dx, double dy) {
  std::lock_guard l(mu_);
  auto senkrecht = Raste(senkrecht_, -1.2 * dy);
  senkrecht_ = senkrecht.rest;
  auto waagrecht = Raste(waagrecht_, 1.2 * dx);
  waagrecht_ = waagrecht.rest;
  return {senkrecht.anzahl, waagrecht.anzahl};
}

std::size_t TastenAnzahl() { return tabelle.size(); }

// An index past the end gives an empty view; valid ones follow table order.
std::string_view TastenName(std::size_t i) { return i < tabelle.size() ? tabelle[i].first : std::string_view{}; }

}  // namespace tandril::plattform
