// Remote input on a Wayland desktop through the RemoteDesktop portal: the pointer absolute on the shared
// stream, buttons and wheel, keys by their input key code from the key table, text by key symbol.
// The compositor types a symbol only when its keyboard layout has a key for it; every other character
// goes through the Unicode entry of the input methods (Ctrl+Shift+U, the code in hexadecimal, space),
// which GTK applications and every application under an input-method framework understand.
#include <gdk/gdk.h>
#include <glib.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "basis/text.h"
#include "plattform/kombination.h"
#include "plattform/linux/gtk_fenster.h"
#include "plattform/linux/tasten.h"
#include "plattform/linux/wayland.h"
#include "plattform/linux/x11.h"

namespace tandril::plattform::wayland {

namespace {

constexpr int knopfCode[3] = {BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};

struct Zeichen {
  std::uint32_t symbol = 0;  // the key symbol, 0 for none
  char32_t wert = 0;
  bool aufTaste = false;     // the layout has a key for the symbol
};

// The characters of the text with their key symbols, and whether the layout the compositor gave the
// window has a key for each (asked on the window's thread; without a window only ASCII counts).
std::vector<Zeichen> zeichen(const std::string& text) {
  std::string gut = basis::GueltigesUtf8(text);
  std::vector<Zeichen> liste;
  for (const char* p = gut.c_str(); *p; p = g_utf8_next_char(p)) {
    char32_t c = g_utf8_get_char(p);
    if (c == '\r' && p[1] == '\n') continue;  // one line break
    Zeichen z{.wert = c};
    if (c == '\n' || c == '\r') z.symbol = GDK_KEY_Return;
    else if (c == '\t') z.symbol = GDK_KEY_Tab;
    else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) z.symbol = gdk_unicode_to_keyval(c);
    if (z.symbol) liste.push_back(z);
  }
  auto aufTaste = gtk::Erfrage<std::vector<bool>>(
      [liste](std::function<void(std::vector<bool>)> antwort) {
        std::vector<bool> da;
        GdkKeymap* karte = gdk_keymap_get_for_display(gdk_display_get_default());
        for (const auto& z : liste) {
          GdkKeymapKey* tasten = nullptr;
          gint n = 0;
          da.push_back(karte && gdk_keymap_get_entries_for_keyval(karte, z.symbol, &tasten, &n) && n > 0);
          g_free(tasten);
        }
        antwort(std::move(da));
      },
      basis::Dauer(2000));
  for (std::size_t i = 0; i < liste.size(); ++i)
    liste[i].aufTaste = aufTaste && i < aufTaste->size() ? (*aufTaste)[i] : liste[i].wert < 0x7F;
  return liste;
}

}  // namespace

void Desktop::Bewege(const std::string& schirm, double x, double y) {
  auto f = laufende();
  if (!f || std::isnan(x) || std::isnan(y)) return;
  auto s = strom(f, schirm);
  if (!s) return;
  x = std::clamp(x, 0.0, 0.9999);
  y = std::clamp(y, 0.0, 0.9999);
  f->Zeiger(s->knoten, s->breite * x, s->hoehe * y);
}

void Desktop::knopf(int k, bool unten) {
  if (auto f = laufende()) f->Knopf(knopfCode[k], unten);
}

void Desktop::Maus(const std::string& schirm, int k, bool unten, double x, double y) {
  if (k < 0 || k > 2) return;
  Bewege(schirm, x, y);
  gehalten_.Knopf(k, unten);
  knopf(k, unten);
}

void Desktop::Rad(double dx, double dy) {
  x11::Rasten senkrecht, waagrecht;
  {
    std::lock_guard l(mu_);
    senkrecht = x11::Raste(radRest_, -1.2 * dy);
    radRest_ = senkrecht.rest;
    waagrecht = x11::Raste(radRestX_, 1.2 * dx);
    radRestX_ = waagrecht.rest;
  }
  auto f = laufende();
  if (!f) return;
  // A notch away from the user scrolls up: negative steps on the portal's vertical axis.
  if (senkrecht.anzahl) f->Achse(0, static_cast<int>(-senkrecht.anzahl));
  if (waagrecht.anzahl) f->Achse(1, static_cast<int>(waagrecht.anzahl));
}

void Desktop::taste(int evdev, bool unten) {
  if (auto f = laufende()) f->Taste(evdev, unten);
}

void Desktop::Taste(const std::string& code, bool unten) {
  auto nr = x11::Tastencode(code);
  if (!nr) return;
  gehalten_.Taste(code, unten);
  taste(*nr, unten);
}

void Desktop::Text(const std::string& text) {
  auto f = laufende();
  if (!f || !f->Steuerung()) return;
  for (const auto& z : zeichen(text)) {
    if (z.aufTaste) {
      f->Symbol(z.symbol, true);
      f->Symbol(z.symbol, false);
      continue;
    }
    // Ctrl+Shift+U, the code point in hexadecimal, space.
    for (int code : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_U}) f->Taste(code, true);
    for (int code : {KEY_U, KEY_LEFTSHIFT, KEY_LEFTCTRL}) f->Taste(code, false);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(z.wert));
    for (const char* h = hex; *h; ++h) {
      f->Symbol(static_cast<unsigned char>(*h), true);
      f->Symbol(static_cast<unsigned char>(*h), false);
    }
    f->Taste(KEY_SPACE, true);
    f->Taste(KEY_SPACE, false);
  }
}

std::expected<void, std::string> Desktop::Kombination(const std::string& name) {
  return SpieleKombination(
      name, [this](const std::string& code, bool unten) { Taste(code, unten); },
      {"Strg+Alt+Entf wird aus der Ferne nicht gesendet. Bitten Sie den Kunden, die Tasten selbst zu drücken.",
       "Diese Tastenkombination gibt es unter Linux nicht."});
}

void Desktop::LasseAllesLos() {
  gehalten_.LasseLos([this](const std::string& code) { Taste(code, false); },
                     [this](int k) { knopf(k, false); });
}

}  // namespace tandril::plattform::wayland
