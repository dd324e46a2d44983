// Remote input through XTest: pointer, buttons, wheel, keys, text, combinations, and the pointer position.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "basis/text.h"
#include "plattform/kombination.h"
#include "plattform/linux/tasten.h"
#include "plattform/linux/x11/x11.h"

namespace tandril::plattform::x11 {

namespace {

constexpr unsigned knopfNummer[3] = {1, 2, 3};  // left, middle, right

// A borrowed key code must keep its symbol until the receiving clients have looked up the keys typed with
// it: they fetch a changed mapping only when they handle the key event, and a busy client may be a good
// while behind. So a code is given a new symbol only this long after its last use, and given back
// (no symbol) after the longer rest.
constexpr std::chrono::milliseconds symbolFrist{500};
constexpr std::chrono::milliseconds symbolRuhe{2000};

std::vector<char32_t> zeichen(const std::string& text) {
  std::string gut = basis::GueltigesUtf8(text);
  std::vector<char32_t> aus;
  for (std::size_t i = 0; i < gut.size();) {
    auto c = static_cast<unsigned char>(gut[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < gut.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(gut[i + k]) & 0x3F);
    aus.push_back(cp);
    i += n;
  }
  return aus;
}

// The key symbol that types a character: Latin-1 has its own symbols, every other character the Unicode
// range; line breaks and tabs become their keys, other control characters have no symbol.
KeySym symbol(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return NoSymbol;
  if (c < 0x100) return c;
  return 0x01000000 | c;
}

// The server's keyboard description (key types, symbols, modifier map), freed with the object.
struct Tastatur {
  XkbDescPtr xkb;
  explicit Tastatur(Display* d)
      : xkb(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd)) {}
  ~Tastatur() {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
  }
  Tastatur(const Tastatur&) = delete;
  Tastatur& operator=(const Tastatur&) = delete;
};

// Whether GTK counts Caps Lock as used by the key in this state. GTK counts only modifiers whose level
// changes the symbol (so that Shift+F10 stays apart from F10); Xlib and xkbcommon count every modifier of
// the key's type.
bool gtkZaehltSperre(XkbDescPtr xkb, KeyCode code, unsigned zustand) {
  const int gruppen = XkbKeyNumGroups(xkb, code);
  if (gruppen == 0) return false;
  int g = XkbGroupForCoreState(zustand);
  if (g >= gruppen) {
    const unsigned info = XkbKeyGroupInfo(xkb, code);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange: g = gruppen - 1; break;
      case XkbRedirectIntoRange: g = static_cast<int>(XkbOutOfRangeGroupNumber(info)); g = g < gruppen ? g : 0; break;
      default: g %= gruppen;
    }
  }
  const XkbKeyTypePtr typ = XkbKeyKeyType(xkb, code, g);
  const KeySym* syms = XkbKeySymsPtr(xkb, code) + g * XkbKeyGroupsWidth(xkb, code);
  const unsigned mods = zustand & typ->mods.mask;
  unsigned benutzt = 0, bewahrt = 0;
  bool gefunden = false;
  for (int i = 0; i < typ->map_count; ++i) {
    const XkbKTMapEntryRec& e = typ->map[i];
    if (!e.active || syms[e.level] == syms[0]) continue;
    const unsigned bleibt = typ->preserve ? typ->preserve[i].mask : 0;
    if (__builtin_popcount(e.mods.mask) == 1 || mods == e.mods.mask) benutzt |= e.mods.mask & ~bleibt;
    if (!gefunden && mods == e.mods.mask) {
      bewahrt = bleibt;
      gefunden = true;
    }
  }
  return (benutzt & ~bewahrt) & LockMask;
}

// What key `code` gives in the keyboard state `zustand` (modifiers and layout group, as in a key event) as
// the receiving clients read it: a Caps Lock that a client does not count as used turns a letter to upper
// case. NoSymbol where the clients would read it differently.
KeySym Ergibt(XkbDescPtr xkb, KeyCode code, unsigned zustand) {
  unsigned benutzt = 0;
  KeySym s = NoSymbol;
  if (!XkbTranslateKeyCode(xkb, code, zustand, &benutzt, &s) || !(zustand & LockMask)) return s;
  KeySym klein = NoSymbol, gross = NoSymbol;
  XConvertCase(s, &klein, &gross);
  if (gross == s) return s;
  const bool xlib = benutzt & LockMask;
  if (xlib != gtkZaehltSperre(xkb, code, zustand)) return NoSymbol;
  return xlib ? s : gross;
}

// Two symbols for a spare key and the key type that chooses between them.
struct Belegung {
  KeySym stufe1, stufe2;
  int typ;
};

// Gives the spare key `code` the symbols of `b` (here and at the server). False when the server refused.
bool Verleihe(Display* d, XkbDescPtr xkb, KeyCode code, const Belegung& b) {
  // The key loses its groups first: then the library sets the new type without looking at key actions,
  // which this description does not hold.
  int typen[XkbNumKbdGroups] = {b.typ};
  XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, typen, nullptr);
  if (XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, typen, nullptr) != Success) return false;
  KeySym* syms = XkbKeySymsPtr(xkb, code);
  syms[0] = b.stufe1;
  syms[1] = b.stufe2;
  XkbMapChangesRec aenderung{};
  aenderung.changed = XkbKeySymsMask;
  aenderung.first_key_sym = code;
  aenderung.num_key_syms = 1;
  return XkbChangeMap(d, xkb, &aenderung);
}

// A key that shifts while it is held (Shift, Control, Alt, AltGr, ...), unlike the lock keys, whose
// press and release would change the keyboard's state for good.
bool istUmschalter(KeySym s) {
  switch (s) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Meta_L: case XK_Meta_R:
    case XK_Alt_L: case XK_Alt_R: case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
    case XK_ISO_Level3_Shift: case XK_ISO_Level5_Shift: case XK_Mode_switch:  // also ISO_Group_Shift
      return true;
    default:
      return false;
  }
}

}  // namespace

void Desktop::Bewege(const std::string& schirm, double x, double y) {
  auto r = lage(schirm);
  if (!r || std::isnan(x) || std::isnan(y)) return;
  x = std::clamp(x, 0.0, 0.9999);
  y = std::clamp(y, 0.0, 0.9999);
  int px = static_cast<int>(std::floor(r->L + (r->R - r->L) * x));
  int py = static_cast<int>(std::floor(r->T + (r->B - r->T) * y));
  std::lock_guard l(xmu_);
  Display* d = verbindung();
  if (!d || !xtest_) return;
  XTestFakeMotionEvent(d, DefaultScreen(d), px, py, CurrentTime);
  XSync(d, False);
}

void Desktop::knopfEreignis(int knopf, bool unten) {
  std::lock_guard l(xmu_);
  Display* d = verbindung();
  if (!d || !xtest_) return;
  XTestFakeButtonEvent(d, knopfNummer[knopf], unten, CurrentTime);
  XSync(d, False);
}

void Desktop::Maus(const std::string& schirm, int knopf, bool unten, double x, double y) {
  if (knopf < 0 || knopf > 2) return;
  Bewege(schirm, x, y);
  gehalten_.Knopf(knopf, unten);
  knopfEreignis(knopf, unten);
}

void Desktop::Rad(double dx, double dy) {
  auto [senkrecht, waagrecht] = rad_.Drehe(dx, dy);
  if (senkrecht == 0 && waagrecht == 0) return;
  std::lock_guard l(xmu_);
  Display* d = verbindung();
  if (!d || !xtest_) return;
  // Buttons 4/5 turn the vertical wheel away from/towards the user, 6/7 the horizontal one left/right.
  auto drehe = [d](long n, unsigned plus, unsigned minus) {
    for (long i = 0; i < std::abs(n); ++i) {
      XTestFakeButtonEvent(d, n > 0 ? plus : minus, True, CurrentTime);
      XTestFakeButtonEvent(d, n > 0 ? plus : minus, False, CurrentTime);
    }
  };
  drehe(senkrecht, 4, 5);
  drehe(waagrecht, 7, 6);
  XSync(d, False);
}

void Desktop::Taste(const std::string& code, bool unten) {
  auto nr = Tastencode(code);
  if (!nr) return;
  gehalten_.Taste(code, unten);
  std::lock_guard l(xmu_);
  Display* d = verbindung();
  if (!d || !xtest_) return;
  XTestFakeKeyEvent(d, static_cast<unsigned>(*nr + 8), unten, CurrentTime);
  XSync(d, False);
}

std::expected<void, std::string> Desktop::Text(const std::string& text, const std::function<bool()>& weiter) {
  auto liste = zeichen(text);
  if (liste.empty()) return {};
  std::lock_guard l(xmu_);
  Display* d = verbindung();
  if (!d || !xtest_) return {};
  Tastatur t(d);
  if (!t.xkb) return {};
  const int erster = t.xkb->min_key_code, letzter = t.xkb->max_key_code;
  auto geliehen = [&](int code) {
    return std::find_if(geliehen_.begin(), geliehen_.end(), [&](const Geliehen& g) { return g.code == code; });
  };
  // Key codes without any symbol are free to borrow; the highest ones are least likely to be in use.
  std::vector<KeyCode> frei;
  for (int code = erster; code <= letzter; ++code)
    if (geliehen(code) == geliehen_.end() && XkbKeyNumSyms(t.xkb, code) == 0) frei.push_back(static_cast<KeyCode>(code));

  // The modifiers a level of a key may need, each pressed by a key of its own: Shift, and the third level
  // (AltGr) where the layout has it; tried with the fewest first.
  struct Taste {
    KeyCode code;
    unsigned maske;
  };
  struct Umschalter {
    std::vector<Taste> tasten;
    unsigned maske = 0;
  };
  std::vector<Umschalter> umschalter{{}};
  for (KeySym sym : {XK_Shift_L, XK_ISO_Level3_Shift}) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    const unsigned maske = code ? t.xkb->map->modmap[code] : 0;
    if (!maske) continue;
    for (std::size_t i = 0, n = umschalter.size(); i < n; ++i) {
      Umschalter u = umschalter[i];
      u.tasten.push_back({code, maske});
      u.maske |= maske;
      umschalter.push_back(u);
    }
  }

  // Modifier keys that the technician holds are let go while typing and pressed again afterwards; what
  // else is held, latched or locked (Caps Lock) and the active layout group are taken into account.
  XkbStateRec zustand{};
  XkbGetState(d, XkbUseCoreKbd, &zustand);
  std::vector<KeyCode> gehalten;
  for (const auto& name : gehalten_.Tasten()) {
    auto nr = Tastencode(name);
    if (!nr || *nr + 8 > letzter) continue;
    const auto code = static_cast<KeyCode>(*nr + 8);
    if (istUmschalter(Ergibt(t.xkb, code, XkbBuildCoreState(0, zustand.group)))) gehalten.push_back(code);
  }
  for (KeyCode c : gehalten) XTestFakeKeyEvent(d, c, False, CurrentTime);

  // Types `s` with one of the keys `von` to `bis` where a level gives it in the keyboard's state now (its
  // effective modifiers and group, as the clients' key events carry them), pressing only the modifiers
  // that level needs.
  auto tippe = [&](KeySym s, int von, int bis) {
    for (const auto& u : umschalter) {
      const unsigned mit = XkbBuildCoreState(zustand.mods | u.maske, zustand.group);
      for (int code = von; code <= bis; ++code) {
        if (Ergibt(t.xkb, static_cast<KeyCode>(code), mit) != s) continue;
        std::vector<KeyCode> druecke;  // what is in force already is not pressed (nor let go) again
        for (const auto& m : u.tasten)
          if ((zustand.mods & m.maske) != m.maske) druecke.push_back(m.code);
        for (KeyCode m : druecke) XTestFakeKeyEvent(d, m, True, CurrentTime);
        XTestFakeKeyEvent(d, static_cast<unsigned>(code), True, CurrentTime);
        XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
        for (KeyCode m : druecke) XTestFakeKeyEvent(d, m, False, CurrentTime);
        if (auto g = geliehen(code); g != geliehen_.end()) g->benutzt = std::chrono::steady_clock::now();
        return true;
      }
    }
    return false;
  };

  for (std::size_t i = 0; i < liste.size(); ++i) {
    if (!weiter()) break;  // borrowed key codes make typing slow: a withdrawal stops the rest
    if (liste[i] == '\r' && i + 1 < liste.size() && liste[i + 1] == '\n') continue;  // one line break
    const KeySym s = symbol(liste[i]);
    if (s == NoSymbol) continue;
    XkbGetState(d, XkbUseCoreKbd, &zustand);
    if (tippe(s, erster, letzter)) continue;
    // No key for it: borrow a free key code, or take back the one used longest ago, once the clients
    // have had time to read its present symbol.
    std::vector<Geliehen>::iterator g;
    if (!frei.empty()) {
      geliehen_.push_back(Geliehen{frei.back(), {}});
      frei.pop_back();
      g = geliehen_.end() - 1;
    } else if (!geliehen_.empty()) {
      g = std::min_element(geliehen_.begin(), geliehen_.end(),
                           [](const Geliehen& x, const Geliehen& y) { return x.benutzt < y.benutzt; });
      XSync(d, False);
      std::this_thread::sleep_until(g->benutzt + symbolFrist);
    } else {
      continue;  // no key code to borrow on this server
    }
    // The symbol on both levels, so that a held Shift and the layout group do not matter. Under Caps Lock
    // a letter that has another case gets the pair of a letter key instead (Shift and Caps Lock choose
    // the level, and Shift with Caps Lock types the small one): the clients turn a symbol to upper case
    // where Caps Lock does not choose the level.
    KeySym klein = NoSymbol, gross = NoSymbol;
    XConvertCase(s, &klein, &gross);
    std::vector<Belegung> belegungen{{s, s, XkbTwoLevelIndex}};
    if (klein != gross)
      belegungen.insert((zustand.mods & LockMask) ? belegungen.begin() : belegungen.end(), {klein, gross, XkbAlphabeticIndex});
    for (const auto& b : belegungen)
      if (Verleihe(d, t.xkb, g->code, b) && tippe(s, g->code, g->code)) break;
  }
  for (KeyCode c : gehalten) XTestFakeKeyEvent(d, c, True, CurrentTime);
  XSync(d, False);
  starteRueckstellung();
  return {};
}

void Desktop::stelleZurueck(bool alle) {
  if (geliehen_.empty() || !d_) return;
  auto grenze = std::chrono::steady_clock::now() - symbolRuhe;
  KeySym leer = NoSymbol;
  std::erase_if(geliehen_, [&](const Geliehen& g) {
    if (!alle && g.benutzt > grenze) return false;
    XChangeKeyboardMapping(d_, g.code, 1, &leer, 1);
    return true;
  });
  XSync(d_, False);
}

void Desktop::starteRueckstellung() {
  if (geliehen_.empty() || rueckstellungLaeuft_) return;
  // A finished run of the task only has to be joined: it ended right after it cleared the flag.
  if (rueckstellung_.joinable()) rueckstellung_.join();
  rueckstellungLaeuft_ = true;
  rueckstellung_ = std::thread([this] {
    while (!ende_.Warte(basis::Dauer(250))) {
      std::lock_guard l(xmu_);
      stelleZurueck(false);
      if (geliehen_.empty()) {
        rueckstellungLaeuft_ = false;
        return;
      }
    }
  });
}

std::expected<void, std::string> Desktop::Kombination(const std::string& name) {
  return SpieleKombination(
      name, [this](const std::string& code, bool unten) { Taste(code, unten); }, LinuxAbsagen);
}

void Desktop::LasseAllesLos() {
  gehalten_.LasseLos([this](const std::string& code) { Taste(code, false); },
                     [this](int knopf) { knopfEreignis(knopf, false); });
}

Zeigerstand Desktop::Zeiger(const std::string& schirm) {
  auto r = lage(schirm);
  if (!r || r->L == r->R || r->T == r->B) return {};
  int px = 0, py = 0;
  {
    std::lock_guard l(xmu_);
    Display* d = verbindung();
    if (!d) return {};
    Window wurzel, kind;
    int wx, wy;
    unsigned maske;
    if (!XQueryPointer(d, DefaultRootWindow(d), &wurzel, &kind, &px, &py, &wx, &wy, &maske)) return {};
  }
  double x = static_cast<double>(px - r->L) / (r->R - r->L);
  double y = static_cast<double>(py - r->T) / (r->B - r->T);
  return Zeigerstand{.x = x, .y = y, .drin = x >= 0 && x <= 1 && y >= 0 && y <= 1};
}

}  // namespace tandril::plattform::x11
