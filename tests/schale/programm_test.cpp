// The real program with its GTK window under a private Xvfb with openbox, in test mode and with the
// log of views and actions: the page in the window, clicks, the second start with a link, the link
// scheme files. Runs in a network namespace of its own: links lead nowhere.
#include <gtest/gtest.h>
// after GoogleTest: Xlib defines macros that clash with its names
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <fstream>
#include <thread>

#include "schale/anzeige.h"

using namespace tandril::test;
namespace fs = std::filesystem;

namespace {

const std::string einLink = "https://velkor.example/tandril/" + std::string(32, 'a');

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Programm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { anzeige = new Anzeige(); }
  static void TearDownTestSuite() {
    delete anzeige;
    anzeige = nullptr;
  }

  std::map<std::string, std::string> umgebung() {
    return {{"HOME", h},
            {"XDG_DATA_HOME", h + "/daten"},
            {"XDG_CONFIG_HOME", h + "/konfig"},
            {"XDG_RUNTIME_DIR", h + "/laufzeit"},
            {"DISPLAY", anzeige->Name()},
            {"TANDRIL_TESTBILD", "1"},
            {"TANDRIL_PROTOKOLL", "1"}};
  }
  std::unique_ptr<Kind> starte(std::vector<std::string> argumente = {}) {
    argumente.insert(argumente.begin(), Gebaut("app/tandril"));
    return std::make_unique<Kind>(argumente, umgebung());
  }
  static bool imLog(Kind& k, const std::string& teil, std::chrono::milliseconds zeit = 20s) {
    return k.WarteAufFehler([&](const std::string& z) { return z.find(teil) != std::string::npos; }, zeit).has_value();
  }
  Window fenster() {
    Window w = 0;
    Anzeige::Warte([&] { return (w = anzeige->Suche("Velkor Tandril")) != 0; }, 20000);
    return w;
  }

  void SetUp() override {
    fs::create_directories(h + "/laufzeit");
    fs::permissions(h + "/laufzeit", fs::perms::owner_all);
  }

  static Anzeige* anzeige;
  TempOrdner t;
  std::string h = t.Pfad();
  std::string daten = h + "/daten/Velkor Tandril";
};

Anzeige* Programm::anzeige = nullptr;

// Pixels of the button colour (the page's cyan) in the window's client area: how many, and their centre.
struct Fleck {
  long anzahl = 0;
  int x = 0, y = 0;
};
Fleck knopf(Display* d, Window w, const Anzeige::Lage& l) {
  XImage* bild = XGetImage(d, w, 0, 0, static_cast<unsigned>(l.breite), static_cast<unsigned>(l.hoehe), AllPlanes,
                           ZPixmap);
  Fleck f;
  if (!bild) return f;
  long sx = 0, sy = 0;
  for (int y = 0; y < l.hoehe; ++y)
    for (int x = 0; x < l.breite; ++x) {
      unsigned long p = XGetPixel(bild, x, y);
      int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff), b = static_cast<int>(p & 0xff);
      if (r < 80 && g > 160 && b > 190) {
        ++f.anzahl;
        sx += x;
        sy += y;
      }
    }
  XDestroyImage(bild);
  if (f.anzahl) {
    f.x = l.x + static_cast<int>(sx / f.anzahl);
    f.y = l.y + static_cast<int>(sy / f.anzahl);
  }
  return f;
}

// The window's icons as the window manager reads them (_NET_WM_ICON): width → ARGB pixels, row by row.
std::map<int, std::vector<std::uint32_t>> symbole(Display* d, Window w) {
  std::map<int, std::vector<std::uint32_t>> bilder;
  Atom typ;
  int format = 0;
  unsigned long n = 0, rest = 0;
  unsigned char* daten = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &typ, &format,
                         &n, &rest, &daten) != Success || !daten)
    return bilder;
  auto* werte = reinterpret_cast<unsigned long*>(daten);  // 32-bit items arrive as longs
  for (unsigned long i = 0; i + 2 <= n;) {
    auto b = static_cast<int>(werte[i]), h = static_cast<int>(werte[i + 1]);
    i += 2;
    if (b <= 0 || h <= 0 || i + static_cast<unsigned long>(b * h) > n) break;
    auto& bild = bilder[b];
    for (long k = 0; k < b * h; ++k) bild.push_back(static_cast<std::uint32_t>(werte[i + k]));
    i += static_cast<unsigned long>(b * h);
  }
  XFree(daten);
  return bilder;
}

}  // namespace

TEST_F(Programm, FensterZeigtSeiteKlickKommtAn) {
  // written before the start, with another link in it: deleted unread
  fs::create_directories(daten);
  std::ofstream(daten + "/weiter.txt") << einLink;
  fs::create_directories(h + "/konfig");
  std::ofstream(h + "/konfig/mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";

  // With a link that leads nowhere here, the session shows its error page, pushed from its own task.
  auto p = starte({einLink});
  ASSERT_TRUE(imLog(*p, R"(Tandril: Oberfläche: {"a":"bereit"})"));
  ASSERT_TRUE(imLog(*p, R"(Tandril: Ansicht: {"zustand":"fehler")"));
  EXPECT_FALSE(fs::exists(daten + "/weiter.txt"));
  EXPECT_EQ(lies(h + "/konfig/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vl-tandril=velkor-tandril.desktop;\ntext/html=firefox.desktop\n");
  EXPECT_NE(lies(h + "/daten/applications/velkor-tandril.desktop").find("Exec=\"" + Gebaut("app/tandril") + "\" %u"),
            std::string::npos);

  Window w = fenster();
  ASSERT_NE(w, 0u);
  auto l = anzeige->Geometrie(w);
  EXPECT_EQ(l.breite, 460);
  EXPECT_EQ(l.hoehe, 680);
  // The program's icon in every size of the Windows resources: the blue rounded square with the white T.
  auto bilder = symbole(anzeige->X(), w);
  for (int n : {16, 32, 48, 256}) EXPECT_TRUE(bilder.contains(n)) << n;
  if (bilder.contains(256)) {
    auto& b = bilder[256];
    EXPECT_EQ(b[70 * 256 + 128], 0xffffffffu);  // the T's bar
    EXPECT_EQ(b[200 * 256 + 40], 0xff1c5ca8u);  // blue beside the T's stem
    EXPECT_EQ(b[2 * 256 + 2] >> 24, 0u);        // a transparent corner
  }
  XClassHint klasse{};
  ASSERT_TRUE(XGetClassHint(anzeige->X(), w, &klasse));
  EXPECT_STREQ(klasse.res_name, "velkor-tandril");  // names the desktop entry, whose icon desktops show
  XFree(klasse.res_name);
  XFree(klasse.res_class);
  // The page is drawn: the error page's button ("Anderen Link verwenden") shows in the page's colour at
  // the bottom of the window (the start view's button of that colour stands in the upper half).
  Fleck f;
  auto fehlerKnopf = [&] {
    l = anzeige->Geometrie(w);
    f = knopf(anzeige->X(), w, l);
    return f.anzahl > 1000 && f.y - l.y > l.hoehe / 2;
  };
  EXPECT_TRUE(Anzeige::Warte(fehlerKnopf, 10000)) << f.anzahl << " pixels at y " << f.y - l.y;
  fs::create_directories(Gebaut("artefakte"));
  EXPECT_EQ(Fuehre({"/usr/bin/import", "-window", "root", Gebaut("artefakte/schale_programm_fehler.png")}), 0);

  // a click on it arrives as its action, and the start page follows
  // On a loaded machine the first click may come before the page takes input: clicked again then.
  bool angekommen = false;
  for (int i = 0; i < 4 && !angekommen; ++i) {
    EXPECT_EQ(Fuehre({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(f.x), std::to_string(f.y), "click",
                      "1"}),
              0);
    angekommen = imLog(*p, R"(Tandril: Oberfläche: {"a":"neu"})", 5s);
  }
  EXPECT_TRUE(angekommen);
  EXPECT_TRUE(imLog(*p, R"(Tandril: Ansicht: {"zustand":"start")"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Fuehre({"/usr/bin/import", "-window", "root", Gebaut("artefakte/schale_programm_start.png")}), 0);

  // closing the window ends the program
  ASSERT_EQ(Fuehre({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(w), "key", "alt+F4"}), 0);
  EXPECT_EQ(p->WarteAufEnde(), 0);
}

TEST_F(Programm, ZweiterStartUebergibtLinkUndHoltFensterNachVorn) {
  auto erster = starte();
  ASSERT_TRUE(imLog(*erster, R"(Tandril: Ansicht: {"zustand":"start")"));
  Window w = fenster();
  ASSERT_NE(w, 0u);
  ASSERT_EQ(Fuehre({"/usr/bin/xdotool", "windowminimize", "--sync", std::to_string(w)}), 0);
  ASSERT_TRUE(Anzeige::Warte([&] { return anzeige->Minimiert(w); }));

  auto zweiter = starte({einLink});
  EXPECT_EQ(zweiter->WarteAufEnde(5s), 0);
  auto ende = std::chrono::steady_clock::now();
  // the first checks the link within about a second and is in front again
  EXPECT_TRUE(imLog(*erster, R"(Tandril: Ansicht: {"zustand":"pruefe")", 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - ende, std::chrono::milliseconds(1500));
  EXPECT_TRUE(Anzeige::Warte([&] { return !anzeige->Minimiert(w) && anzeige->Aktiv() == w; }));
  EXPECT_FALSE(fs::exists(daten + "/weiter.txt"));
  // only one window
  EXPECT_EQ(anzeige->Suche("Velkor Tandril"), w);

  erster->Toete();
  erster->WarteAufEnde();
}

// A start that only hands its link over ends the desktop's startup notification (the launcher's busy
// cursor): "remove" with its startup id goes to the root window.
TEST_F(Programm, UebergebenderStartBeendetDieStartmeldung) {
  auto erster = starte();
  ASSERT_TRUE(imLog(*erster, R"(Tandril: Ansicht: {"zustand":"start")"));
  ASSERT_NE(fenster(), 0u);

  Display* d = XOpenDisplay(anzeige->Name().c_str());
  ASSERT_NE(d, nullptr);
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  XSync(d, False);
  const Atom beginn = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False), weiter = XInternAtom(d, "_NET_STARTUP_INFO", False);

  auto u = umgebung();
  u["DESKTOP_STARTUP_ID"] = "tandril-test-42_TIME0";
  Kind zweiter({Gebaut("app/tandril"), einLink}, u);
  EXPECT_EQ(zweiter.WarteAufEnde(5s), 0);
  // messages come in pieces of 20 bytes, the first marked as the beginning, the last ending in a zero byte
  std::vector<std::string> meldungen;
  std::string teil;
  for (auto bis = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < bis;) {
    if (!XPending(d)) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != ClientMessage || (e.xclient.message_type != beginn && e.xclient.message_type != weiter)) continue;
    if (e.xclient.message_type == beginn) teil.clear();
    std::string stueck(e.xclient.data.b, 20);
    teil += stueck.substr(0, stueck.find('\0'));
    if (stueck.find('\0') != std::string::npos) meldungen.push_back(teil);
  }
  XCloseDisplay(d);
  bool beendet = false;
  for (const auto& m : meldungen)
    beendet |= m.starts_with("remove:") && m.find("tandril-test-42_TIME0") != std::string::npos;
  EXPECT_TRUE(beendet) << meldungen.size() << " messages";

  erster->Toete();
  erster->WarteAufEnde();
}

TEST_F(Programm, OhneErreichbareAnzeigeMeldungUndEnde) {
  auto u = umgebung();
  u["DISPLAY"] = ":9999";
  Kind p({Gebaut("app/tandril")}, u);
  EXPECT_EQ(p.WarteAufEnde(), 1);
  bool gemeldet = false;
  for (auto& z : p.Fehler()) gemeldet |= z.find("Die Anzeige „:9999“ lässt sich nicht öffnen") != std::string::npos;
  EXPECT_TRUE(gemeldet);
}
