// Remote input through SendInput: pointer, buttons, wheel, keys, text, combinations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "plattform/kombination.h"
#include "plattform/windows/tasten.h"
#include "plattform/windows/windows_system.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {

namespace {

INPUT maus(LONG dx, LONG dy, DWORD daten, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = daten;
  in.mi.dwFlags = flags;
  return in;
}

// With no virtual key the record rests on `scan` alone; the flags decide whether Windows reads it
// as a scan code or as a UTF-16 unit.
INPUT tastatur(WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = 0;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

// Both tables are indexed by the browser's button number: 0 left, 1 middle, 2 right.
constexpr DWORD knopfUnten[3] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_RIGHTDOWN};
constexpr DWORD knopfOben[3] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_RIGHTUP};

}  // namespace

// Maps a fraction of one monitor to the 0 to 65535 scale that SendInput lays over the virtual
// desktop. With a single 1920 x 1080 monitor at the origin, x = 0.5 is pixel 960, and 960 * 65535
// / 1919 gives 32784 after truncation.
std::optional<Absolut> AbsolutePosition(const Rechteck& r, double x, double y, int vx, int vy, int cw, int ch) {
  // The divisors below are `cw - 1` and `ch - 1`, so a size of 1 would divide by zero.
  if (cw <= 1 || ch <= 1) return std::nullopt;
  // The upper limit keeps the point on its own monitor: at a width of 1920, x = 1 becomes 1919.8
  // and not 1920, which is already the first column of a neighbour.
  x = std::clamp(x, 0.0, 0.9999);
  y = std::clamp(y, 0.0, 0.9999);
  double px = r.L + static_cast<double>(r.R - r.L) * x;
  double py = r.T + static_cast<double>(r.B - r.T) * y;
  // The virtual desktop can start at negative coordinates, so its origin is subtracted before
  // scaling.
  double ax = (px - vx) * 65535.0 / (cw - 1);
  double ay = (py - vy) * 65535.0 / (ch - 1);
  return Absolut{static_cast<LONG>(ax), static_cast<LONG>(ay)};
}

void WinSystem::sende(const INPUT& in) {
  // When `senden_` is set it receives the record in place of Windows, and no real input happens.
  if (senden_) {
    senden_(in);
    return;
  }
  INPUT kopie = in;
  SendInput(1, &kopie, sizeof(INPUT));
}

std::optional<Absolut> WinSystem::absolut(const std::string& schirm, double x, double y) {
  auto r = lage(schirm);
  if (!r) return std::nullopt;
  return AbsolutePosition(*r, x, y, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
}

void WinSystem::Bewege(const std::string& schirm, double x, double y) {
  // Without MOUSEEVENTF_VIRTUALDESK the scale would span the primary monitor only.
  if (auto a = absolut(schirm, x, y))
    sende(maus(a->x, a->y, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE));
}

void WinSystem::Maus(const std::string& schirm, int knopf, bool unten, double x, double y) {
  // The number indexes the flag tables, so other buttons are dropped before anything moves.
  if (knopf < 0 || knopf > 2) return;
  Bewege(schirm, x, y);
  // Noted for both press and release, so that `LasseAllesLos` can let go of what is still down.
  gehalten_.Knopf(knopf, unten);
  sende(maus(0, 0, 0, unten ? knopfUnten[knopf] : knopfOben[knopf]));
}

void WinSystem::Rad(double dx, double dy) {
  double c, d;
  {
    std::lock_guard l(mu_);
    // 100 browser units make one notch of 120; scrolling down in the browser turns the wheel towards the
    // user. Fractions are kept for the next call.
    double v = radRest_ - 1.2 * dy;
    // Only whole units are sent. With an empty remainder, dy = 1 gives -1.2: -1 goes out and -0.2
    // stays. dy = 0.5 gives -0.6, so nothing is sent until a later call adds enough.
    c = std::trunc(v);
    radRest_ = v - c;
    double h = radRestX_ + 1.2 * dx;
    d = std::trunc(h);
    radRestX_ = h - d;
  }
  // The cast through LONG keeps the sign, as `mouseData` is unsigned but read as signed for the
  // wheel.
  if (c != 0) sende(maus(0, 0, static_cast<DWORD>(static_cast<LONG>(c)), MOUSEEVENTF_WHEEL));
  if (d != 0) sende(maus(0, 0, static_cast<DWORD>(static_cast<LONG>(d)), MOUSEEVENTF_HWHEEL));
}

void WinSystem::Taste(const std::string& code, bool unten) {
  // The qualifier is needed: inside the class, plain `Taste` would find this method and not the
  // key table.
  auto scan = win::Taste(code);
  if (!scan) return;
  gehalten_.Taste(code, unten);
  DWORD flags = KEYEVENTF_SCANCODE;
  if (scan->Erweitert) flags |= KEYEVENTF_EXTENDEDKEY;
  if (!unten) flags |= KEYEVENTF_KEYUP;
  sende(tastatur(scan->Code, flags));
}

std::expected<void, std::string> WinSystem::Text(const std::string& text, const std::function<bool()>& weiter) {
  // Unicode records type the characters whatever the keyboard layout is. Checked before each character
  // (the low half of a surrogate pair goes with its high half).
  for (wchar_t einheit : Utf16(text)) {
    if ((einheit < 0xDC00 || einheit > 0xDFFF) && !weiter()) break;
    sende(tastatur(static_cast<WORD>(einheit), KEYEVENTF_UNICODE));
    sende(tastatur(static_cast<WORD>(einheit), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
  }
  // Stopping early because `weiter` said no also counts as success.
  return {};
}

std::expected<void, std::string> WinSystem::Kombination(const std::string& name) {
  // The keys go through `Taste`, so those of a combination are noted as held like single ones.
  return SpieleKombination(
      name, [this](const std::string& code, bool unten) { Taste(code, unten); },
      {"Strg+Alt+Entf lässt Windows nur über die echte Tastatur zu. Bitten Sie den Kunden, die Tasten selbst zu "
       "drücken.",
       "Diese Tastenkombination gibt es unter Windows nicht."});
}

void WinSystem::LasseAllesLos() {
  // Keys need `Taste` for their scan code and extended flag. Buttons are released without a move,
  // wherever the pointer is.
  gehalten_.LasseLos([this](const std::string& code) { Taste(code, false); },
                     [this](int knopf) { sende(maus(0, 0, 0, knopfOben[knopf])); });
}

Zeigerstand WinSystem::Zeiger(const std::string& schirm) {
  auto r = lage(schirm);
  // An empty rectangle would make the divisions below divide by zero.
  if (!r || r->L == r->R || r->T == r->B) return {};
  POINT p;
  if (!GetCursorPos(&p)) return {};
  // Falls outside 0 to 1 when the pointer is on another monitor: with edges 1920 and 3840, a
  // pointer at 960 gives -0.5 and `drin` is false.
  double x = static_cast<double>(p.x - r->L) / (r->R - r->L);
  double y = static_cast<double>(p.y - r->T) / (r->B - r->T);
  return Zeigerstand{.x = x, .y = y, .drin = x >= 0 && x <= 1 && y >= 0 && y <= 1};
}

}  // namespace tandril::plattform::win
