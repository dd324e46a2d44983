// Remote input on a Wayland desktop through the RemoteDesktop portal: the pointer absolute on the shared
// stream, buttons and wheel, keys by their input key code from the key table, text by key symbol.
// The compositor (GNOME's mutter) types a symbol only when the current layout has a key for it at the
// first three levels (plain, Shift, AltGr); it drops every other one. Those characters go through the
// Unicode entry of the input methods instead (Ctrl+Shift+U, the code in hexadecimal, space), which GTK
// applications and every application under IBus (GNOME's input method framework) understand; other
// applications receive nothing or the entry's keys.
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
#include "plattform/linux/wayland/wayland.h"

namespace tandril::plattform::wayland {

namespace {

constexpr int knopfCode[3] = {BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};

struct Zeichen {
  std::uint32_t symbol = 0;  // the key symbol
  char32_t wert = 0;
  bool aufTaste = false;     // every layout of the keymap has a key for the symbol the compositor can type
};

// The keys of the Unicode entry: "u" and the hexadecimal digits, with their input key codes on a US
// layout for layouts that lack them (GTK's input method reads a key's symbol of the first layout then).
constexpr std::pair<std::uint32_t, int> eintragsTasten[] = {
    {GDK_KEY_u, KEY_U}, {GDK_KEY_0, KEY_0}, {GDK_KEY_1, KEY_1}, {GDK_KEY_2, KEY_2}, {GDK_KEY_3, KEY_3},
    {GDK_KEY_4, KEY_4}, {GDK_KEY_5, KEY_5}, {GDK_KEY_6, KEY_6}, {GDK_KEY_7, KEY_7}, {GDK_KEY_8, KEY_8},
    {GDK_KEY_9, KEY_9}, {GDK_KEY_a, KEY_A}, {GDK_KEY_b, KEY_B}, {GDK_KEY_c, KEY_C}, {GDK_KEY_d, KEY_D},
    {GDK_KEY_e, KEY_E}, {GDK_KEY_f, KEY_F}};

// Which of `symbole` the compositor can type: the keymap the compositor gave the window (asked on the
// window's thread) has it in every layout, since the current one is not known here, at a level the
// compositor reaches (it adds Shift or AltGr by itself, not both). Without a window only ASCII counts.
std::vector<bool> aufTasten(const std::vector<std::uint32_t>& symbole) {
  auto da = gtk::Erfrage<std::vector<bool>>(
      [symbole](std::function<void(std::vector<bool>)> antwort) {
        std::vector<bool> da;
        GdkDisplay* anzeige = gdk_display_get_default();
        GdkKeymap* karte = anzeige ? gdk_keymap_get_for_display(anzeige) : nullptr;
        int gruppen = 1;
        GdkKeymapKey* tasten = nullptr;
        guint* werte = nullptr;
        gint n = 0;
        if (karte && gdk_keymap_get_entries_for_keycode(karte, KEY_A + 8, &tasten, &werte, &n))
          for (gint i = 0; i < n; ++i) gruppen = std::max(gruppen, tasten[i].group + 1);
        g_free(tasten);
        g_free(werte);
        for (std::uint32_t symbol : symbole) {
          std::vector<bool> gruppe(static_cast<std::size_t>(gruppen), false);
          if (karte && gdk_keymap_get_entries_for_keyval(karte, symbol, &tasten, &n))
            for (gint i = 0; i < n; ++i)
              if (tasten[i].level <= 2 && tasten[i].group >= 0 && tasten[i].group < gruppen) gruppe[tasten[i].group] = true;
          g_free(tasten);
          tasten = nullptr;
          da.push_back(karte && std::ranges::all_of(gruppe, [](bool b) { return b; }));
        }
        antwort(std::move(da));
      },
      basis::Dauer(2000));
  if (da && da->size() == symbole.size()) return *da;
  std::vector<bool> ascii;
  for (std::uint32_t symbol : symbole) ascii.push_back(symbol >= 0x20 && symbol < 0x7F);
  return ascii;
}

// The characters of the text with their key symbols.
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
  std::vector<std::uint32_t> symbole;
  for (const auto& z : liste) symbole.push_back(z.symbol);
  auto da = aufTasten(symbole);
  for (std::size_t i = 0; i < liste.size(); ++i) liste[i].aufTaste = da[i];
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
  auto [senkrecht, waagrecht] = rad_.Drehe(dx, dy);
  auto f = laufende();
  if (!f) return;
  // A notch away from the user scrolls up: negative steps on the portal's vertical axis.
  if (senkrecht) f->Achse(0, static_cast<int>(-senkrecht));
  if (waagrecht) f->Achse(1, static_cast<int>(waagrecht));
}

void Desktop::taste(int evdev, bool unten) {
  if (auto f = laufende()) f->Taste(evdev, unten);
}

void Desktop::Taste(const std::string& code, bool unten) {
  auto nr = Tastencode(code);
  if (!nr) return;
  gehalten_.Taste(code, unten);
  taste(*nr, unten);
}

std::expected<void, std::string> Desktop::Text(const std::string& text, const std::function<bool()>& weiter) {
  auto f = laufende();
  if (!f || !f->Steuerung()) return {};
  auto liste = zeichen(text);
  if (liste.empty()) return {};
  bool eintrag = std::ranges::any_of(liste, [](const Zeichen& z) { return !z.aufTaste; });
  std::vector<bool> eintragDa;
  if (eintrag) {
    std::vector<std::uint32_t> symbole;
    for (auto [symbol, code] : eintragsTasten) symbole.push_back(symbol);
    eintragDa = aufTasten(symbole);
  }
  // A key of the Unicode entry: its symbol where the layout has it, else its key on a US layout.
  auto tippe = [&](std::uint32_t symbol) {
    for (std::size_t i = 0; i < std::size(eintragsTasten); ++i)
      if (eintragsTasten[i].first == symbol) {
        if (eintragDa[i]) {
          f->Symbol(symbol, true);
          f->Symbol(symbol, false);
        } else {
          f->Taste(eintragsTasten[i].second, true);
          f->Taste(eintragsTasten[i].second, false);
        }
      }
  };
  for (const auto& z : liste) {
    if (!weiter()) break;  // the desktop types slowly: a withdrawal stops the rest
    if (z.aufTaste) {
      f->Symbol(z.symbol, true);
      f->Symbol(z.symbol, false);
      continue;
    }
    // Ctrl+Shift+U, the code point in hexadecimal, space.
    f->Taste(KEY_LEFTCTRL, true);
    f->Taste(KEY_LEFTSHIFT, true);
    tippe(GDK_KEY_u);
    f->Taste(KEY_LEFTSHIFT, false);
    f->Taste(KEY_LEFTCTRL, false);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(z.wert));
    for (const char* h = hex; *h; ++h) tippe(gdk_unicode_to_keyval(static_cast<unsigned char>(*h)));
    f->Taste(KEY_SPACE, true);
    f->Taste(KEY_SPACE, false);
  }
  return {};
}

std::expected<void, std::string> Desktop::Kombination(const std::string& name) {
  return SpieleKombination(
      name, [this](const std::string& code, bool unten) { Taste(code, unten); }, LinuxAbsagen);
}

void Desktop::LasseAllesLos() {
  gehalten_.LasseLos([this](const std::string& code) { Taste(code, false); },
                     [this](int k) { knopf(k, false); });
}

}  // namespace tandril::plattform::wayland
