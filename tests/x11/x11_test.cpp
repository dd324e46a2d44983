// Screens, capture and input of the Linux platform against a private Xvfb of 3840 x 2160 whose monitors
// are laid out with xrandr, checked by a test X client.
// GoogleTest before Xlib, whose macros (None, Bool, ...) clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "plattform/linux/linux.h"
#include "plattform/linux/tasten.h"
#include "plattform/linux/x11/x11.h"
#include "x11/empfaenger.h"
#include "x11/xvfb.h"

using namespace tandril;
using namespace std::chrono_literals;
using plattform::x11::Desktop;
using testx::Ereignis;

namespace {

class X11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testx::Xvfb(3840, 2160); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(xvfb->Name().empty()) << "Xvfb did not start";
    d = XOpenDisplay(xvfb->Name().c_str());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
  }

  // Replaces the monitors set by earlier calls; "*" before a name makes it the primary one.
  static void Layout(const std::vector<std::string>& monitore) {
    for (const auto& n : gesetzt) xvfb->Xrandr("--delmonitor " + n);
    gesetzt.clear();
    for (const auto& m : monitore) {
      auto name = m.substr(0, m.find(' '));
      ASSERT_TRUE(xvfb->Xrandr("--setmonitor '" + name + "'" + m.substr(name.size()))) << m;
      gesetzt.push_back(name[0] == '*' ? name.substr(1) : name);
    }
  }
  static void ZweiMonitore() {
    Layout({"*links 1920/500x1080/300+0+0 screen", "rechts 1080/300x1920/500+1920+100 none"});
  }

  std::pair<int, int> Zeigerstelle() {
    Window w, k;
    int x = 0, y = 0, wx, wy;
    unsigned m;
    XQueryPointer(d, DefaultRootWindow(d), &w, &k, &x, &y, &wx, &wy, &m);
    return {x, y};
  }

  // A click of button 9 (which the platform never sends) from the test's own connection marks the end of
  // the input under test: the platform waits for the server after every input, so all of it came first.
  void Marke() {
    XTestFakeButtonEvent(d, testx::Markenknopf, True, CurrentTime);
    XTestFakeButtonEvent(d, testx::Markenknopf, False, CurrentTime);
    XSync(d, False);
  }

  static inline testx::Xvfb* xvfb = nullptr;
  static inline std::vector<std::string> gesetzt;
  Display* d = nullptr;
};

std::vector<unsigned> knoepfe(const std::vector<Ereignis>& l, int typ) {
  std::vector<unsigned> aus;
  for (const auto& e : l)
    if (e.typ == typ) aus.push_back(e.code);
  return aus;
}

// ---- monitors

TEST_F(X11, ZweiMonitoreMitHauptUndVersatz) {
  ZweiMonitore();
  Desktop s(xvfb->Name());
  auto liste = s.Bildschirme();
  ASSERT_TRUE(liste) << liste.error();
  std::vector<plattform::Bildschirm> erwartet{
      {.ID = "links", .Name = "Bildschirm 1", .Breite = 1920, .Hoehe = 1080, .Skalierung = 1, .Haupt = true},
      {.ID = "rechts", .Name = "Bildschirm 2", .Breite = 1080, .Hoehe = 1920, .Skalierung = 1, .Haupt = false}};
  EXPECT_EQ(*liste, erwartet);

  // Without a primary monitor the first one stands in.
  Layout({"links 1920/500x1080/300+0+0 screen", "rechts 1080/300x1920/500+1920+100 none"});
  liste = s.Bildschirme();
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  EXPECT_TRUE((*liste)[0].Haupt);
  EXPECT_FALSE((*liste)[1].Haupt);

  // The plain server: one monitor "screen" over the whole root window.
  Layout({});
  liste = s.Bildschirme();
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 1u);
  EXPECT_EQ((*liste)[0].ID, "screen");
  EXPECT_EQ((*liste)[0].Breite, 3840);
  EXPECT_TRUE((*liste)[0].Haupt);
}

TEST_F(X11, NeueUndVerschwundeneMonitore) {
  ZweiMonitore();
  Desktop s(xvfb->Name());
  ASSERT_TRUE(s.Bildschirme());
  // A monitor added after the last listing is found by a fresh enumeration; a removed one is gone.
  Layout({"*links 1920/500x1080/300+0+0 screen", "neu 800/200x600/150+2000+0 none"});
  auto a = s.StarteAufnahme("neu", 0);
  ASSERT_TRUE(a) << a.error();
  (*a)->Stopp();
  auto weg = s.StarteAufnahme("rechts", 0);
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.error(), "Dieser Bildschirm ist nicht mehr da.");
}

TEST_F(X11, NegativerUrsprung) {
  // A monitor reaching left of the root window: listed, the pointer stays on the screen, the part outside
  // cannot be read.
  Layout({"*links 1920/500x1080/300+0+0 screen", "neg 800/200x600/150+-100+0 none"});
  Desktop s(xvfb->Name());
  auto liste = s.Bildschirme();
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  EXPECT_EQ((*liste)[1].ID, "neg");
  EXPECT_EQ((*liste)[1].Breite, 800);

  s.Bewege("neg", 0.5, 0.5);
  EXPECT_EQ(Zeigerstelle(), std::make_pair(300, 300));
  auto z = s.Zeiger("neg");
  EXPECT_TRUE(z.drin);
  EXPECT_DOUBLE_EQ(z.x, 0.5);
  EXPECT_DOUBLE_EQ(z.y, 0.5);
  s.Bewege("neg", 0, 0);
  EXPECT_EQ(Zeigerstelle(), std::make_pair(0, 0));

  auto a = s.StarteAufnahme("neg", 0);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Der Bildschirm lässt sich nicht lesen.");
}

// ---- capture

std::uint32_t blockFarbe(int x, int y) {
  int bx = x / 64, by = y / 64;
  return static_cast<std::uint32_t>(((bx * 37) & 0xff) << 16 | ((by * 53) & 0xff) << 8 | (((bx + by) * 11 + 7) & 0xff));
}

// Blocks of 64 x 64 in colours of their own over the whole screen, plus single points.
struct Punkt {
  int x, y;
  std::uint32_t farbe;
};
const std::vector<Punkt> punkte{{1920, 100, 0xff0000}, {1921, 100, 0x00ff00}, {2999, 2019, 0x0000ff},
                                {1925, 107, 0x123456}, {0, 0, 0xabcdef},     {3839, 2159, 0x010203}};

void zeichneMuster(Display* d) {
  Window w = DefaultRootWindow(d);
  GC gc = XCreateGC(d, w, 0, nullptr);
  for (int y = 0; y < 2160; y += 64)
    for (int x = 0; x < 3840; x += 64) {
      XSetForeground(d, gc, blockFarbe(x, y));
      XFillRectangle(d, w, gc, x, y, 64, 64);
    }
  for (const auto& p : punkte) {
    XSetForeground(d, gc, p.farbe);
    XDrawPoint(d, w, gc, p.x, p.y);
  }
  XFreeGC(d, gc);
  XSync(d, False);
}

std::uint32_t erwartet(int x, int y) {
  for (const auto& p : punkte)
    if (p.x == x && p.y == y) return p.farbe;
  return blockFarbe(x, y);
}

// Red, green and blue of a picture's pixel as 0xRRGGBB (the fourth byte has no meaning).
std::uint32_t farbe(const plattform::Bild& b, int x, int y) {
  const auto* p = b.Daten() + static_cast<std::size_t>(y) * b.Zeile + static_cast<std::size_t>(x) * 4;
  return static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

// The largest difference of one colour channel.
int abstand(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)));
  return d;
}

plattform::Bild erstesBild(plattform::Aufnahme& a) {
  for (int i = 0; i < 200; ++i) {
    auto s = a.Neuestes();
    if (s.verfuegbar) return s.bild;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST_F(X11, AufnahmeUnskaliertAmVersatzUndHochkant) {
  ZweiMonitore();
  zeichneMuster(d);
  Desktop s(xvfb->Name());
  // Portrait 1080 x 1920 at +1920+100: 1920 limits only the width, so the picture is not scaled.
  auto a = s.StarteAufnahme("rechts", 1920);
  ASSERT_TRUE(a) << a.error();
  auto b = erstesBild(**a);
  ASSERT_FALSE(b.Leer());
  EXPECT_EQ(b.Breite, 1080);
  EXPECT_EQ(b.Hoehe, 1920);
  EXPECT_EQ(b.Zeile, 4 * 1080);
  EXPECT_EQ(b.Pixel->size(), 1080u * 1920 * 4);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {0, 0}, {1, 0}, {5, 7}, {1079, 1919}, {0, 1919}, {1079, 0}, {63, 27}, {64, 28}, {540, 960}, {1079, 1000}})
    EXPECT_EQ(farbe(b, x, y), erwartet(1920 + x, 100 + y)) << x << "," << y;
  (*a)->Stopp();
  (*a)->Stopp();
  auto danach = (*a)->Neuestes();
  EXPECT_TRUE(danach.verfuegbar);
}

TEST_F(X11, AufnahmeSkaliert) {
  Layout({});
  zeichneMuster(d);
  Desktop s(xvfb->Name());
  struct Fall {
    int maxBreite, breite, hoehe;
  };
  for (auto f : {Fall{1920, 1920, 1080}, Fall{2560, 2560, 1440}, Fall{0, 3840, 2160}, Fall{3840, 3840, 2160},
                 Fall{-5, 3840, 2160}}) {
    auto a = s.StarteAufnahme("screen", f.maxBreite);
    ASSERT_TRUE(a) << a.error();
    auto b = erstesBild(**a);
    (*a)->Stopp();
    ASSERT_FALSE(b.Leer());
    EXPECT_EQ(b.Breite, f.breite) << f.maxBreite;
    EXPECT_EQ(b.Hoehe, f.hoehe) << f.maxBreite;
    // The middle of every block keeps the block's colour: the box filter averages inside the block (at
    // ratios that are not whole numbers its fixed-point arithmetic comes out up to 1 % darker).
    double faktor = 3840.0 / f.breite;
    int toleranz = 3840 % f.breite == 0 ? 0 : 3;
    int falsch = 0;
    for (int by = 0; by < 2160 / 64; ++by)
      for (int bx = 0; bx < 3840 / 64; ++bx) {
        int x = static_cast<int>((bx * 64 + 32) / faktor), y = static_cast<int>((by * 64 + 32) / faktor);
        if (abstand(farbe(b, x, y), blockFarbe(bx * 64, by * 64)) > toleranz) ++falsch;
      }
    EXPECT_EQ(falsch, 0) << f.maxBreite;
  }
}

TEST_F(X11, JedesBildEinFrischerPuffer) {
  Layout({});
  zeichneMuster(d);
  Desktop s(xvfb->Name());
  auto a = s.StarteAufnahme("screen", 1920);
  ASSERT_TRUE(a);
  auto erstes = (*a)->Neuestes();
  for (int i = 0; i < 200 && !erstes.verfuegbar; ++i, std::this_thread::sleep_for(10ms)) erstes = (*a)->Neuestes();
  ASSERT_TRUE(erstes.verfuegbar);
  auto alt = *erstes.bild.Pixel;

  // Paint the screen white: the next pictures show it, the first one stays as it was.
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, 0xffffff);
  XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 3840, 2160);
  XFreeGC(d, gc);
  XSync(d, False);
  auto neu = (*a)->Neuestes();
  for (int i = 0; i < 200 && (neu.nr <= erstes.nr + 1 || farbe(neu.bild, 10, 10) != 0xffffff); ++i) {
    std::this_thread::sleep_for(10ms);
    neu = (*a)->Neuestes();
  }
  EXPECT_GT(neu.nr, erstes.nr);
  EXPECT_EQ(farbe(neu.bild, 10, 10), 0xffffffu);
  EXPECT_NE(neu.bild.Pixel.get(), erstes.bild.Pixel.get());
  EXPECT_TRUE(*erstes.bild.Pixel == alt);
  (*a)->Stopp();
}

// ---- input

TEST_F(X11, ZeigerUndKnoepfe) {
  ZweiMonitore();
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());

  struct Fall {
    double x, y;
    int px, py;
  };
  // "rechts" is 1080 x 1920 at +1920+100; positions are clamped to [0, 0.9999].
  for (auto f : {Fall{0.5, 0.5, 1920 + 540, 100 + 960}, Fall{0, 0, 1920, 100}, Fall{1, 1, 1920 + 1079, 100 + 1919},
                 Fall{-0.3, 2, 1920, 100 + 1919}, Fall{0.25, 0.75, 1920 + 270, 100 + 1440}}) {
    s.Bewege("rechts", f.x, f.y);
    EXPECT_EQ(Zeigerstelle(), std::make_pair(f.px, f.py)) << f.x << "," << f.y;
  }
  auto z = s.Zeiger("rechts");
  EXPECT_TRUE(z.drin);
  EXPECT_DOUBLE_EQ(z.x, 0.25);
  EXPECT_DOUBLE_EQ(z.y, 0.75);
  EXPECT_FALSE(s.Zeiger("links").drin);
  EXPECT_FALSE(s.Zeiger("gibtsnicht").drin);
  s.Bewege("gibtsnicht", 0.1, 0.1);
  EXPECT_EQ(Zeigerstelle(), std::make_pair(1920 + 270, 100 + 1440));
  e.Nimm([](auto&) { return true; });

  // Buttons 0, 1, 2 are X buttons 1, 2, 3, pressed where the pointer was moved to.
  for (int k = 0; k < 3; ++k) {
    s.Maus("links", k, true, 0.5, 0.5);
    s.Maus("links", k, false, 0.5, 0.5);
  }
  auto l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(knoepfe(l, ButtonPress), (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(knoepfe(l, ButtonRelease), (std::vector<unsigned>{1, 2, 3}));
  for (const auto& ev : l) {
    if (ev.typ == ButtonPress) {
      EXPECT_EQ(std::make_pair(ev.x, ev.y), std::make_pair(960, 540));
    }
  }

  // Other button numbers do nothing at all, not even the move; an unknown monitor still clicks in place.
  s.Maus("rechts", 3, true, 0.1, 0.1);
  s.Maus("rechts", -1, true, 0.1, 0.1);
  EXPECT_EQ(Zeigerstelle(), std::make_pair(960, 540));
  s.Maus("gibtsnicht", 0, true, 0.1, 0.1);
  s.Maus("gibtsnicht", 0, false, 0.1, 0.1);
  l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(knoepfe(l, ButtonPress), (std::vector<unsigned>{1}));
  EXPECT_EQ(Zeigerstelle(), std::make_pair(960, 540));
}

TEST_F(X11, RadInRasten) {
  Layout({});
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());
  struct Fall {
    double dx, dy;
    std::vector<unsigned> knoepfe;
  };
  // 4/5: vertical away from/towards the user, 6/7: horizontal left/right; 100 browser units per notch.
  std::vector<Fall> faelle{{0, 100, {5}},   {0, 50, {}},      {0, 50, {5}},     {0, -100, {4}}, {100, 0, {7}},
                           {-100, 0, {6}}, {0, 0.5, {}},     {0, 0.5, {}},     {0, 300, {5, 5, 5}},
                           {40, -60, {}},  {60, -40, {7}},   {0, -1, {4}}};
  for (const auto& f : faelle) {
    s.Rad(f.dx, f.dy);
    auto l = e.BisMarke([&] { Marke(); });
    EXPECT_EQ(knoepfe(l, ButtonPress), f.knoepfe) << f.dx << "," << f.dy;
    EXPECT_EQ(knoepfe(l, ButtonRelease), f.knoepfe) << f.dx << "," << f.dy;
  }
}

TEST_F(X11, TastenNachCodeNamen) {
  Layout({});
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());
  // What the US layout of the test server makes of the keys.
  std::vector<std::pair<std::string, KeySym>> faelle{
      {"KeyA", XK_a},           {"KeyQ", XK_q},         {"KeyM", XK_m},           {"Digit1", XK_1},
      {"Digit0", XK_0},         {"Minus", XK_minus},    {"Equal", XK_equal},      {"Backspace", XK_BackSpace},
      {"Tab", XK_Tab},          {"Enter", XK_Return},   {"Escape", XK_Escape},    {"Space", XK_space},
      {"BracketLeft", XK_bracketleft}, {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe},
      {"Backquote", XK_grave},  {"Backslash", XK_backslash}, {"Comma", XK_comma}, {"Slash", XK_slash},
      {"IntlBackslash", XK_less}, {"ShiftLeft", XK_Shift_L}, {"ShiftRight", XK_Shift_R},
      {"ControlLeft", XK_Control_L}, {"ControlRight", XK_Control_R}, {"AltLeft", XK_Alt_L},
      {"AltRight", XK_Alt_R},   {"MetaLeft", XK_Super_L}, {"MetaRight", XK_Super_R}, {"ContextMenu", XK_Menu},
      {"F1", XK_F1},            {"F10", XK_F10},        {"F11", XK_F11},          {"F12", XK_F12},
      {"Home", XK_Home},        {"End", XK_End},        {"PageUp", XK_Prior},     {"PageDown", XK_Next},
      {"Insert", XK_Insert},    {"Delete", XK_Delete},  {"ArrowUp", XK_Up},       {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},   {"ArrowRight", XK_Right}, {"PrintScreen", XK_Print},
      {"NumpadEnter", XK_KP_Enter}, {"NumpadDivide", XK_KP_Divide}, {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadSubtract", XK_KP_Subtract}, {"NumpadAdd", XK_KP_Add}};
  for (const auto& [name, sym] : faelle) {
    s.Taste(name, true);
    s.Taste(name, false);
    auto l = e.BisMarke([&] { Marke(); });
    ASSERT_EQ(l.size(), 2u) << name;
    EXPECT_EQ(l[0].typ, KeyPress) << name;
    EXPECT_EQ(l[1].typ, KeyRelease) << name;
    EXPECT_EQ(l[0].code, static_cast<unsigned>(*plattform::Tastencode(name) + 8)) << name;
    EXPECT_EQ(l[0].sym, sym) << name;
  }

  // Every key of the table reaches the client as its own key with a symbol.
  ASSERT_EQ(plattform::TastenAnzahl(), 104u);
  std::set<unsigned> codes;
  for (std::size_t i = 0; i < plattform::TastenAnzahl(); ++i) {
    std::string name(plattform::TastenName(i));
    s.Taste(name, true);
    s.Taste(name, false);
    if (name == "CapsLock" || name == "NumLock" || name == "ScrollLock") {  // back to unlocked
      s.Taste(name, true);
      s.Taste(name, false);
    }
    auto l = e.BisMarke([&] { Marke(); });
    ASSERT_FALSE(l.empty()) << name;
    EXPECT_EQ(l[0].typ, KeyPress) << name;
    EXPECT_NE(l[0].sym, static_cast<KeySym>(NoSymbol)) << name;
    codes.insert(l[0].code);
  }
  EXPECT_EQ(codes.size(), 104u);
}

// The characters a row of key presses typed (shift presses left out).
std::u32string getippt(const std::vector<Ereignis>& l) {
  std::u32string aus;
  for (const auto& e : l) {
    if (e.typ != KeyPress || e.sym == XK_Shift_L) continue;
    if (e.sym == XK_Return) aus += U'\n';
    else if (e.sym == XK_Tab) aus += U'\t';
    else if (e.sym < 0x100) aus += static_cast<char32_t>(e.sym);
    else if ((e.sym & 0xff000000) == 0x01000000) aus += static_cast<char32_t>(e.sym & 0xffffff);
    else aus += U'?';
  }
  return aus;
}

TEST_F(X11, TextMitJedemZeichen) {
  Layout({});
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());
  s.Text("aZ ß€😀ü\r\nx\ty!", [] { return true; });
  auto l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(getippt(l), U"aZ ß€😀ü\nx\ty!");

  // More different characters than free key codes: the borrowed codes are reused in turns.
  std::u32string viele;
  std::string utf8;
  for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) {
    viele += c;
    viele += U'a';
    utf8 += static_cast<char>(0xE0 | (c >> 12));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
    utf8 += 'a';
  }
  s.Text(utf8, [] { return true; });
  l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(getippt(l), viele);

  // Typing stops at the next character once it is told to (control withdrawn), borrowed codes or not.
  int erlaubt = 3;
  s.Text("x€yüz", [&] { return erlaubt-- > 0; });
  l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(getippt(l), U"x€y");

  // A broken byte is typed as the replacement character; the key mapping is left as it was.
  s.Text("a\xff" "b", [] { return true; });
  l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(getippt(l), U"a\uFFFDb");
  // Borrowed key codes are given back once they rest.
  auto geliehen = [&] {
    int erster, letzter, pro, n = 0;
    XDisplayKeycodes(d, &erster, &letzter);
    KeySym* karte = XGetKeyboardMapping(d, static_cast<KeyCode>(erster), letzter - erster + 1, &pro);
    for (int i = 0; i < (letzter - erster + 1) * pro; ++i)
      if (karte[i] == 0xdf || karte[i] == 0xfc || (karte[i] >= 0x01000000 && karte[i] <= 0x0110FFFF)) ++n;
    XFree(karte);
    return n;
  };
  EXPECT_GT(geliehen(), 0);
  for (int i = 0; i < 200 && geliehen() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(geliehen(), 0);
}

// An Xlib client reads the text exactly as sent whatever the keyboard's state (the GTK text field of the
// desktop shell's tests reads it as well).
TEST_F(X11, TextInJedemTastaturzustand) {
  Layout({});
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());
  auto setxkbmap = [&](const std::string& layout) {
    return std::system(("setxkbmap -display " + xvfb->Name() + " -layout " + layout).c_str()) == 0;
  };
  auto sperre = [&](bool an) {
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, an ? LockMask : 0);
    XSync(d, False);
  };
  auto gruppe = [&](unsigned g) {
    XkbLockGroup(d, XkbUseCoreKbd, g);
    XSync(d, False);
  };
  const KeyCode umschalt = XKeysymToKeycode(d, XK_Shift_L);
  struct Fall {
    const char* name;
    std::function<void()> vorher, nachher;
  };
  const Fall faelle[] = {
      {"Caps Lock", [&] { sperre(true); }, [&] { sperre(false); }},
      {"second group", [&] { ASSERT_TRUE(setxkbmap("us,ru")); gruppe(1); }, [&] { gruppe(0); setxkbmap("us"); }},
      {"Caps Lock in the second group", [&] { ASSERT_TRUE(setxkbmap("us,ru")); gruppe(1); sperre(true); },
       [&] { sperre(false); gruppe(0); setxkbmap("us"); }},
      {"Shift held elsewhere", [&] { XTestFakeKeyEvent(d, umschalt, True, CurrentTime); XSync(d, False); },
       [&] { XTestFakeKeyEvent(d, umschalt, False, CurrentTime); XSync(d, False); }},
      {"Shift held by the technician", [&] { s.Taste("ShiftLeft", true); }, [&] { s.Taste("ShiftLeft", false); }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    f.vorher();
    e.BisMarke([&] { Marke(); });  // what the set-up itself typed
    s.Text("Hallo Welt! QWERTZ qwertz 1/2 ÄÖÜ äöü ß € [x] ж Ж 日本 😀", [] { return true; });
    auto l = e.BisMarke([&] { Marke(); });
    EXPECT_EQ(getippt(l), U"Hallo Welt! QWERTZ qwertz 1/2 ÄÖÜ äöü ß € [x] ж Ж 日本 😀");
    f.nachher();
  }
}

TEST_F(X11, LasseAllesLosGibtJedesEinmalFrei) {
  Layout({});
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());
  s.Taste("ShiftLeft", true);
  s.Taste("KeyA", true);
  s.Maus("screen", 1, true, 0.5, 0.5);
  s.Maus("screen", 2, true, 0.5, 0.5);
  // Unknown names and button numbers do nothing and are not held.
  s.Taste("Pause", true);
  s.Taste("keya", true);
  s.Taste("", true);
  s.Maus("screen", 3, true, 0.1, 0.1);
  auto l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(knoepfe(l, KeyPress), (std::vector<unsigned>{KEY_LEFTSHIFT + 8, KEY_A + 8}));
  EXPECT_EQ(knoepfe(l, ButtonPress), (std::vector<unsigned>{2, 3}));

  s.LasseAllesLos();
  l = e.BisMarke([&] { Marke(); });
  auto losgelassen = knoepfe(l, KeyRelease);
  std::sort(losgelassen.begin(), losgelassen.end());
  EXPECT_EQ(losgelassen, (std::vector<unsigned>{KEY_A + 8, KEY_LEFTSHIFT + 8}));
  EXPECT_EQ(knoepfe(l, ButtonRelease), (std::vector<unsigned>{2, 3}));
  EXPECT_TRUE(knoepfe(l, MotionNotify).empty());
  char tasten[32];
  XQueryKeymap(d, tasten);
  for (char t : tasten) EXPECT_EQ(t, 0);

  s.LasseAllesLos();
  l = e.BisMarke([&] { Marke(); });
  EXPECT_TRUE(l.empty());
}

TEST_F(X11, Kombinationen) {
  Layout({});
  testx::Empfaenger e(xvfb->Name());
  ASSERT_TRUE(e.Bereit());
  Desktop s(xvfb->Name());
  ASSERT_TRUE(s.Kombination("alt-tab"));
  auto l = e.BisMarke([&] { Marke(); });
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(std::make_pair(l[0].typ, l[0].sym), std::make_pair(KeyPress, KeySym{XK_Alt_L}));
  EXPECT_EQ(std::make_pair(l[1].typ, l[1].sym), std::make_pair(KeyPress, KeySym{XK_Tab}));
  EXPECT_EQ(std::make_pair(l[2].typ, l[2].code), std::make_pair(KeyRelease, unsigned{KEY_TAB + 8}));
  EXPECT_EQ(std::make_pair(l[3].typ, l[3].code), std::make_pair(KeyRelease, unsigned{KEY_LEFTALT + 8}));
  ASSERT_TRUE(s.Kombination("win"));
  l = e.BisMarke([&] { Marke(); });
  EXPECT_EQ(knoepfe(l, KeyPress), (std::vector<unsigned>{KEY_LEFTMETA + 8}));
  EXPECT_EQ(knoepfe(l, KeyRelease), (std::vector<unsigned>{KEY_LEFTMETA + 8}));

  auto r = s.Kombination("strg-alt-entf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Strg+Alt+Entf wird aus der Ferne nicht gesendet. Bitten Sie den Kunden, die Tasten selbst zu drücken.");
  r = s.Kombination("alt-f4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Diese Tastenkombination gibt es unter Linux nicht.");
  // Nothing was sent for the refused ones and nothing is left held.
  s.LasseAllesLos();
  l = e.BisMarke([&] { Marke(); });
  EXPECT_TRUE(l.empty());
}

TEST_F(X11, LinuxSystemReichtWeiter) {
  ZweiMonitore();
  std::string vorher = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", xvfb->Name().c_str(), 1);
  auto s = plattform::NeuesLinuxSystem();
  auto liste = s->Bildschirme();
  ASSERT_TRUE(liste);
  EXPECT_EQ(liste->size(), 2u);
  s->Bewege("rechts", 0.5, 0.5);
  EXPECT_EQ(Zeigerstelle(), std::make_pair(1920 + 540, 100 + 960));
  EXPECT_TRUE(s->Zeiger("rechts").drin);
  auto a = s->StarteAufnahme("links", 960);
  ASSERT_TRUE(a);
  EXPECT_EQ(erstesBild(**a).Breite, 960);
  if (vorher.empty()) unsetenv("DISPLAY");
  else setenv("DISPLAY", vorher.c_str(), 1);
}

// ---- without a display

TEST(X11OhneAnzeige, AntwortetOhneAbsturz) {
  for (std::string anzeige : {":1999", "nirgends:0x"}) {
    Desktop s(anzeige);
    auto liste = s.Bildschirme();
    ASSERT_FALSE(liste);
    EXPECT_EQ(liste.error(), "Kein Bildschirm gefunden.");
    auto a = s.StarteAufnahme("screen", 0);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Dieser Bildschirm ist nicht mehr da.");
    s.Bewege("screen", 0.5, 0.5);
    s.Maus("screen", 0, true, 0.5, 0.5);
    s.Rad(0, 100);
    s.Taste("KeyA", true);
    s.Text("ß€", [] { return true; });
    s.LasseAllesLos();
    EXPECT_FALSE(s.Zeiger("screen").drin);
    EXPECT_TRUE(s.Kombination("alt-tab"));
    EXPECT_FALSE(s.Kombination("strg-alt-entf"));
  }
}

}  // namespace
