// Remote input through XTest: pointer, buttons, wheel, keys, text, combinations, and the pointer position.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "basis/text.h"
#include "plattform/kombination.h"
#include "plattform/linux/tasten.h"
#include "plattform/linux/x11.h"

namespace tandril::plattform::x11 {

namespace {

constexpr unsigned knopfNummer[3] = {1, 2, 3};  // left, middle, right
constexpr long hoechstensRasten = 100;           // per call and direction: a wild amount cannot flood the server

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

}  // namespace

Rasten Raste(double rest, double einheiten) {
  if (!std::isfinite(einheiten)) return {0, rest};
  // Rounded to millionths so that amounts like 50 + 50 (60.000000000000007 units each) add up to
  // exactly one notch.
  double v = std::round((rest + einheiten) * 1e6) / 1e6;
  double n = std::trunc(v / 120);
  double neu = v - n * 120;
  return {static_cast<long>(std::clamp(n, -static_cast<double>(hoechstensRasten), static_cast<double>(hoechstensRasten))),
          neu};
}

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
  Rasten senkrecht, waagrecht;
  {
    std::lock_guard l(mu_);
    // 100 browser units are one notch of 120; scrolling down in the browser turns the wheel towards the
    // user. Fractions are kept for the next call.
    senkrecht = Raste(radRest_, -1.2 * dy);
    radRest_ = senkrecht.rest;
    waagrecht = Raste(radRestX_, 1.2 * dx);
    radRestX_ = waagrecht.rest;
  }
  if (senkrecht.anzahl == 0 && waagrecht.anzahl == 0) return;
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
  drehe(senkrecht.anzahl, 4, 5);
  drehe(waagrecht.anzahl, 7, 6);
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

void Desktop::Text(const std::string& text) {
  auto liste = zeichen(text);
  if (liste.empty()) return;
  std::lock_guard l(xmu_);
  Display* d = verbindung();
  if (!d || !xtest_) return;

  int erster = 0, letzter = 0, proCode = 0;
  XDisplayKeycodes(d, &erster, &letzter);
  KeySym* karte = XGetKeyboardMapping(d, static_cast<KeyCode>(erster), letzter - erster + 1, &proCode);
  if (!karte) return;
  auto sym = [&](int code, int stufe) { return karte[(code - erster) * proCode + stufe]; };
  auto istGeliehen = [&](int code) {
    return std::any_of(geliehen_.begin(), geliehen_.end(), [&](const Geliehen& g) { return g.code == code; });
  };
  // Key codes without any symbol are free to borrow; the highest ones are least likely to be in use.
  std::vector<KeyCode> frei;
  for (int code = letzter; code >= erster; --code) {
    if (istGeliehen(code)) continue;
    bool leer = true;
    for (int s = 0; s < proCode && leer; ++s) leer = sym(code, s) == NoSymbol;
    if (leer) frei.push_back(static_cast<KeyCode>(code));
  }
  KeyCode umschalt = XKeysymToKeycode(d, XK_Shift_L);

  auto tippe = [&](KeyCode code, bool mitUmschalt) {
    if (mitUmschalt) XTestFakeKeyEvent(d, umschalt, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (mitUmschalt) XTestFakeKeyEvent(d, umschalt, False, CurrentTime);
  };

  for (std::size_t i = 0; i < liste.size(); ++i) {
    if (liste[i] == '\r' && i + 1 < liste.size() && liste[i + 1] == '\n') continue;  // one line break
    KeySym s = symbol(liste[i]);
    if (s == NoSymbol) continue;
    auto g = std::find_if(geliehen_.begin(), geliehen_.end(), [&](const Geliehen& x) { return x.sym == s; });
    if (g != geliehen_.end()) {
      tippe(g->code, false);
      g->benutzt = std::chrono::steady_clock::now();
      continue;
    }
    bool getippt = false;
    for (int code = erster; code <= letzter && !getippt; ++code) {
      if (istGeliehen(code)) continue;
      if (sym(code, 0) == s) tippe(static_cast<KeyCode>(code), false), getippt = true;
      else if (proCode > 1 && umschalt && sym(code, 1) == s) tippe(static_cast<KeyCode>(code), true), getippt = true;
    }
    if (getippt) continue;
    // No key for it: borrow a free key code, or take back the one used longest ago, once the clients
    // have had time to read its present symbol.
    if (!frei.empty()) {
      geliehen_.push_back(Geliehen{frei.back(), s, {}});
      frei.pop_back();
      g = geliehen_.end() - 1;
    } else if (!geliehen_.empty()) {
      g = std::min_element(geliehen_.begin(), geliehen_.end(),
                           [](const Geliehen& x, const Geliehen& y) { return x.benutzt < y.benutzt; });
      XSync(d, False);
      std::this_thread::sleep_until(g->benutzt + symbolFrist);
      g->sym = s;
    } else {
      continue;  // no key code to borrow on this server
    }
    // The same symbol on both levels, so a held Shift does not matter.
    KeySym beide[2] = {s, s};
    XChangeKeyboardMapping(d, g->code, 2, beide, 1);
    tippe(g->code, false);
    g->benutzt = std::chrono::steady_clock::now();
  }
  XSync(d, False);
  XFree(karte);
  starteRueckstellung();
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
