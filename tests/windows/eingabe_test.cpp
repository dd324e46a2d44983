// Remote input: the exact records (recorded in place of SendInput), and their effect under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "hilfe.h"
#include "plattform/windows/tasten.h"
#include "plattform/windows/windows_system.h"

namespace tandril::plattform::win {
namespace {

// Checks how WinSystem turns remote input into INPUT records, first with a recorder as its sender,
// then with the real one, looking at pointer and window messages. Mitschrift reduces each record
// to a Satz, and nimm() hands the list over and empties it, so a check sees just the records since
// the previous one. WinSystem keeps held keys, held buttons and wheel remainders between calls, so
// the order of calls inside a test is part of the expectation. AbsolutePosition and the key table
// are tested directly, without a WinSystem.
const std::string kSchirm = "\\\\.\\DISPLAY1";

// A record reduced to what the tests compare.
struct Satz {
  DWORD art;
  LONG dx = 0, dy = 0;
  DWORD daten = 0;  // mouse data (wheel) or scan code
  DWORD flags = 0;
  WORD vk = 0;
  bool operator==(const Satz&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Satz& s) {
  // Printed as signed, so that a wheel step reads -120 and not 4294967176.
  return o << "{art " << s.art << " dx " << s.dx << " dy " << s.dy << " daten " << static_cast<LONG>(s.daten)
           << " flags 0x" << std::hex << s.flags << std::dec << " vk " << s.vk << "}";
}
// The cast wraps negative wheel steps the same way the unsigned mouseData field holds them: -120
// is 0xFFFFFF88.
Satz maus(LONG dx, LONG dy, LONG daten, DWORD flags) { return {INPUT_MOUSE, dx, dy, static_cast<DWORD>(daten), flags}; }
// vk stays 0, so a record that names a virtual key does not match; keys are expected as scan codes
// or Unicode units.
Satz taste(WORD scan, DWORD flags) { return {INPUT_KEYBOARD, 0, 0, scan, flags}; }

struct Mitschrift {
  std::mutex mu;
  std::vector<Satz> saetze;
  // The function keeps a pointer to this object, so the Mitschrift must outlive the WinSystem. The
  // tests declare it first for that reason.
  WinSystem::Senden sender() {
    return [this](const INPUT& in) {
      std::lock_guard l(mu);
      // INPUT holds a union, and type decides which member may be read.
      if (in.type == INPUT_MOUSE)
        saetze.push_back({INPUT_MOUSE, in.mi.dx, in.mi.dy, in.mi.mouseData, in.mi.dwFlags, 0});
      else
        saetze.push_back({INPUT_KEYBOARD, 0, 0, in.ki.wScan, in.ki.dwFlags, in.ki.wVk});
    };
  }
  std::vector<Satz> nimm() {
    std::lock_guard l(mu);
    return std::exchange(saetze, {});
  }
};

// The position is taken relative to the whole desktop's origin, then scaled by 65535 / (size - 1).
// On the left monitor, x = 0.5 is pixel -1280 + 640 = -640, which lies 640 right of the origin at
// -1280.
TEST(WinEingabe, AbsoluteKoordinaten) {
  const struct {
    const char* fall;
    Rechteck r;
    double x, y;
    int vx, vy, cw, ch;
    LONG ax, ay;
  } faelle[] = {
      // divisors one below the size: both lie slightly above half of 65535
      {"Mitte", {0, 0, 1920, 1080}, 0.5, 0.5, 0, 0, 1920, 1080, 960 * 65535 / 1919, 540 * 65535 / 1079},
      {"x=1 gilt als 0.9999", {0, 0, 1920, 1080}, 1, 1, 0, 0, 1920, 1080, 65562, 65589},
      {"negativ gilt als 0", {0, 0, 1920, 1080}, -0.3, 0, 0, 0, 1920, 1080, 0, 0},
      {"rechter Bildschirm", {1920, 0, 3840, 1080}, 0, 0, 0, 0, 3840, 1080, 1920 * 65535 / 3839, 0},
      {"linker Bildschirm", {-1280, 0, 0, 1024}, 0.5, 0.5, -1280, 0, 3200, 1080, 640 * 65535 / 3199,
       512 * 65535 / 1079},
  };
  for (const auto& f : faelle) {
    auto a = AbsolutePosition(f.r, f.x, f.y, f.vx, f.vy, f.cw, f.ch);
    ASSERT_TRUE(a.has_value()) << f.fall;
    // The pixel is not rounded before scaling: 0.9999 * 1920 = 1919.808, times 65535 / 1919 gives
    // 65562 after truncation. Rounding down to 1919 first would give 65535.
    EXPECT_EQ(a->x, f.ax) << f.fall;
    EXPECT_EQ(a->y, f.ay) << f.fall;
  }
  // x = 0 on the right monitor lands on the first column right of the left one: 1920 on the desktop.
  EXPECT_EQ(static_cast<long long>(1920 * 65535 / 3839) * 3840 / 65536, 1920);
  // A desktop size of 1 would make the divisor size - 1 zero, and 0 would make it negative, so
  // both give no position.
  EXPECT_FALSE(AbsolutePosition({0, 0, 10, 10}, 0.5, 0.5, 0, 0, 1, 1080).has_value());
  EXPECT_FALSE(AbsolutePosition({0, 0, 10, 10}, 0.5, 0.5, 0, 0, 1920, 0).has_value());
}

TEST(WinEingabe, MausUndKnoepfe) {
  Mitschrift m;
  WinSystem s(m.sender());
  s.Bewege(kSchirm, 0.5, 0.5);
  // 0xC001 joins MOVE (0x0001), VIRTUALDESK (0x4000) and ABSOLUTE (0x8000). The numbers are 960 *
  // 65535 / 1919 and 540 * 65535 / 1079, truncated.
  EXPECT_EQ(m.nimm(), (std::vector{maus(32784, 32797, 0, 0xC001)}));

  s.Bewege("\\\\.\\DISPLAY9", 0.5, 0.5);
  // Buttons run from 0 to 2. Another number is refused before the move is sent, so the pointer
  // stays where it is too.
  s.Maus(kSchirm, 3, true, 0.5, 0.5);
  s.Maus(kSchirm, -1, true, 0.5, 0.5);
  EXPECT_TRUE(m.nimm().empty()) << "unknown monitor or button: nothing at all";

  s.Maus(kSchirm, 1, true, 0, 0);
  // The move comes before the button, so that the press lands at the new place.
  EXPECT_EQ(m.nimm(), (std::vector{maus(0, 0, 0, 0xC001), maus(0, 0, 0, MOUSEEVENTF_MIDDLEDOWN)}));
  s.Maus("\\\\.\\DISPLAY9", 2, true, 0, 0);  // unknown monitor: the button still goes, at the current place
  s.Maus(kSchirm, 0, true, 0, 0);
  s.Maus(kSchirm, 0, false, 0, 0);
  EXPECT_EQ(m.nimm(), (std::vector{maus(0, 0, 0, MOUSEEVENTF_RIGHTDOWN), maus(0, 0, 0, 0xC001),
                                   maus(0, 0, 0, MOUSEEVENTF_LEFTDOWN), maus(0, 0, 0, 0xC001),
                                   maus(0, 0, 0, MOUSEEVENTF_LEFTUP)}));
  s.LasseAllesLos();  // middle and right are held, left was released: in the order left, middle, right
  EXPECT_EQ(m.nimm(), (std::vector{maus(0, 0, 0, MOUSEEVENTF_MIDDLEUP), maus(0, 0, 0, MOUSEEVENTF_RIGHTUP)}));
  // The first call also cleared the record of held buttons, so nothing is released twice.
  s.LasseAllesLos();
  EXPECT_TRUE(m.nimm().empty());
}

// A step of 100 makes one notch of 120 units, a factor of 1.2. Positive dy scrolls down, which
// Windows counts as negative; dx keeps its sign. Whole units are sent and the fraction waits for
// the next step: 0.5 gives 0.6 and sends nothing, another 0.5 makes 1.2 and sends 1.
TEST(WinEingabe, RadMitResten) {
  const struct {
    const char* fall;
    std::vector<std::pair<double, double>> schritte;  // dx, dy
    std::vector<Satz> erwartet;
  } faelle[] = {
      {"eine Raste", {{0, 100}}, {maus(0, 0, -120, MOUSEEVENTF_WHEEL)}},
      {"zwei halbe", {{0, 50}, {0, 50}}, {maus(0, 0, -60, MOUSEEVENTF_WHEEL), maus(0, 0, -60, MOUSEEVENTF_WHEEL)}},
      // 0.6 stays below one unit, then 1.2 gives one and keeps -0.2
      {"kleine Reste", {{0, 0.5}, {0, 0.5}}, {maus(0, 0, -1, MOUSEEVENTF_WHEEL)}},
      {"nach oben", {{0, -100}}, {maus(0, 0, 120, MOUSEEVENTF_WHEEL)}},
      {"waagerecht behaelt das Vorzeichen", {{100, 0}, {-50, 0}},
       {maus(0, 0, 120, MOUSEEVENTF_HWHEEL), maus(0, 0, -60, MOUSEEVENTF_HWHEEL)}},
      {"beide: erst senkrecht", {{10, 10}}, {maus(0, 0, -12, MOUSEEVENTF_WHEEL), maus(0, 0, 12, MOUSEEVENTF_HWHEEL)}},
  };
  for (const auto& f : faelle) {
    Mitschrift m;
    // A new WinSystem for each case, so no remainder carries over into the next one.
    WinSystem s(m.sender());
    for (auto [dx, dy] : f.schritte) s.Rad(dx, dy);
    EXPECT_EQ(m.nimm(), f.erwartet) << f.fall;
  }
}

TEST(WinEingabe, TastenTextUndKombinationen) {
  Mitschrift m;
  WinSystem s(m.sender());
  s.Taste("KeyA", true);
  s.Taste("ArrowUp", true);
  s.Taste("ArrowUp", false);
  s.Taste("Pause", true);  // not in the table
  s.Taste("keya", true);   // names are case-sensitive
  // Flags add up: 0x08 marks a scan code, 0x01 an extended key, 0x02 a release. ArrowUp is
  // therefore 0x09 going down and 0x0B coming up. The two unknown names leave no record.
  EXPECT_EQ(m.nimm(), (std::vector{taste(0x1E, 0x08), taste(0x48, 0x09), taste(0x48, 0x0B)}));
  s.LasseAllesLos();
  // Only KeyA is still held. ArrowUp was released by its own call, and unknown names are not
  // remembered.
  EXPECT_EQ(m.nimm(), (std::vector{taste(0x1E, 0x0A)}));
  s.LasseAllesLos();
  EXPECT_TRUE(m.nimm().empty());

  // Outside the basic plane: a surrogate pair, each unit pressed and released. Broken UTF-8 types U+FFFD.
  s.Text("a\xF0\x9F\x98\x80\xFF", [] { return true; });
  // Flag 0x04 sends a UTF-16 unit in the scan field. U+1F600 less 0x10000 is 0xF600; its upper
  // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
  EXPECT_EQ(m.nimm(), (std::vector{taste(0x61, 0x04), taste(0x61, 0x06), taste(0xD83D, 0x04), taste(0xD83D, 0x06),
                                   taste(0xDE00, 0x04), taste(0xDE00, 0x06), taste(0xFFFD, 0x04),
                                   taste(0xFFFD, 0x06)}));

  // Typing stops at the next character once it is told to (control withdrawn); a surrogate pair stays whole.
  int erlaubt = 2;
  // The callback is asked once before each character: yes for a, yes for the whole pair, no before
  // b. The literal is split because \x80b would be read as one longer escape.
  s.Text("a\xF0\x9F\x98\x80" "b", [&] { return erlaubt-- > 0; });
  EXPECT_EQ(m.nimm(), (std::vector{taste(0x61, 0x04), taste(0x61, 0x06), taste(0xD83D, 0x04), taste(0xD83D, 0x06),
                                   taste(0xDE00, 0x04), taste(0xDE00, 0x06)}));

  EXPECT_TRUE(s.Kombination("alt-tab").has_value());
  // Keys go down in the order of the name and come up in reverse, so Alt encloses Tab.
  EXPECT_EQ(m.nimm(), (std::vector{taste(0x38, 0x08), taste(0x0F, 0x08), taste(0x0F, 0x0A), taste(0x38, 0x0A)}));
  EXPECT_TRUE(s.Kombination("win").has_value());
  EXPECT_EQ(m.nimm(), (std::vector{taste(0x5B, 0x09), taste(0x5B, 0x0B)}));
  s.LasseAllesLos();
  EXPECT_TRUE(m.nimm().empty()) << "combinations leave nothing held";

  // This combination has a message of its own, different from the general one for unknown
  // combinations below.
  auto sas = s.Kombination("strg-alt-entf");
  ASSERT_FALSE(sas.has_value());
  EXPECT_EQ(sas.error(),
            "Strg+Alt+Entf lässt Windows nur über die echte Tastatur zu. Bitten Sie den Kunden, die Tasten selbst zu "
            "drücken.");
  auto andere = s.Kombination("alt-f4");
  ASSERT_FALSE(andere.has_value());
  EXPECT_EQ(andere.error(), "Diese Tastenkombination gibt es unter Windows nicht.");
  // Both refusals come before the first key is sent, so no modifier is left pressed.
  EXPECT_TRUE(m.nimm().empty());
}

TEST(WinEingabe, Tastentabelle) {
  // Adding or removing a key in the table means changing this count as well.
  EXPECT_EQ(TastenAnzahl(), 104u);
  const struct {
    const char* name;
    WinScan scan;
  } faelle[] = {
      {"Escape", {0x01, false}},  {"Digit0", {0x0B, false}},       {"KeyP", {0x19, false}},
      {"KeyL", {0x26, false}},    {"KeyM", {0x32, false}},         {"CapsLock", {0x3A, false}},
      {"F10", {0x44, false}},     {"NumLock", {0x45, true}},       {"ScrollLock", {0x46, false}},
      {"Numpad7", {0x47, false}}, {"Home", {0x47, true}},          {"NumpadDecimal", {0x53, false}},
      {"Delete", {0x53, true}},   {"IntlBackslash", {0x56, false}}, {"F12", {0x58, false}},
      {"NumpadEnter", {0x1C, true}}, {"ControlRight", {0x1D, true}}, {"NumpadDivide", {0x35, true}},
      {"PrintScreen", {0x37, true}}, {"AltRight", {0x38, true}},    {"ArrowRight", {0x4D, true}},
      {"ContextMenu", {0x5D, true}},
  };
  for (const auto& f : faelle) {
    auto t = Taste(f.name);
    ASSERT_TRUE(t.has_value()) << f.name;
    // The extended flag is part of the comparison because scan codes repeat: 0x47 is Numpad7
    // without it and Home with it, 0x53 NumpadDecimal and Delete.
    EXPECT_EQ(*t, f.scan) << f.name;
  }
  for (const char* fehlt : {"Pause", "F13", "MediaPlayPause", "", "enter"}) EXPECT_FALSE(Taste(fehlt)) << fehlt;
}

// Through Wine: the pointer lands where the formula says; Zeiger reads it back.
TEST(WinEingabeEcht, ZeigerMitte) {
  WinSystem s;
  s.Bewege(kSchirm, 0.5, 0.5);
  POINT p{};
  // Polls because the move may take effect later than the call; the checks below then report the
  // last position seen.
  test::PumpeBis([&] { return GetCursorPos(&p) && p.x == 960 && p.y == 540; }, 15000);
  EXPECT_EQ(p.x, 960);
  EXPECT_EQ(p.y, 540);
  auto z = s.Zeiger(kSchirm);
  EXPECT_TRUE(z.drin);
  // Reading back uses the plain monitor size, not size - 1: 960 / 1920 and 540 / 1080 are exactly
  // 0.5.
  EXPECT_DOUBLE_EQ(z.x, 0.5);
  EXPECT_DOUBLE_EQ(z.y, 0.5);
  EXPECT_FALSE(s.Zeiger("\\\\.\\DISPLAY9").drin);
}

// Typed text reaches the focused window as four key messages and two characters of a surrogate pair.
TEST(WinEingabeEcht, TextAusserhalbDerGrundebene) {
  test::Testfenster f(L"Texteingabe", RECT{100, 100, 500, 400}, RGB(0, 255, 0), RGB(0, 255, 0));
  WinSystem s;
  s.Text("\xF0\x9F\x98\x80", [] { return true; });
  auto zaehle = [&](UINT art) {
    return std::count_if(f.nachrichten.begin(), f.nachrichten.end(), [&](auto& n) { return n.art == art; });
  };
  // Waits for the last expected messages. The further 100 ms then give surplus ones time to
  // arrive, so the exact counts below can catch them.
  test::PumpeBis([&] { return zaehle(WM_CHAR) >= 2 && zaehle(WM_KEYUP) >= 2; }, 15000);
  test::Pumpe(100);
  EXPECT_EQ(zaehle(WM_KEYDOWN), 2);
  EXPECT_EQ(zaehle(WM_KEYUP), 2);
  std::wstring zeichen;
  for (auto& n : f.nachrichten)
    if (n.art == WM_CHAR) zeichen += static_cast<wchar_t>(n.w);
  // wchar_t has 16 bits on Windows, so the literal is the same two units, and their order is
  // checked too.
  EXPECT_EQ(zeichen, L"\U0001F600");
}

// The wheel reaches the window under the pointer with the notch value.
TEST(WinEingabeEcht, RadErreichtFenster) {
  test::Testfenster f(L"Rad", RECT{100, 100, 500, 400}, RGB(0, 0, 255), RGB(0, 0, 255));
  WinSystem s;
  // Aims at pixel (300, 250), inside the window's area of 100 to 500 by 100 to 400.
  s.Bewege(kSchirm, 300.0 / 1920, 250.0 / 1080);
  // Lets the move take effect first, since the pointer's place decides which window gets the
  // wheel.
  test::Pumpe(100);
  s.Rad(0, 100);
  s.Rad(0, 0.5);  // below one unit: nothing
  auto deltas = [&] {
    std::vector<int> d;
    for (auto& n : f.nachrichten)
      if (n.art == WM_MOUSEWHEEL) d.push_back(GET_WHEEL_DELTA_WPARAM(n.w));
    return d;
  };
  test::PumpeBis([&] { return !deltas().empty(); }, 15000);
  test::Pumpe(100);
  // Exactly one message: 100 becomes -120 with nothing left over, and the 0.6 units from the
  // second call stay unsent.
  EXPECT_EQ(deltas(), std::vector<int>{-120});
}

}  // namespace
}  // namespace tandril::plattform::win
