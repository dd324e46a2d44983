// The GTK window host and the desktop services in one process under a private Xvfb with openbox:
// the window runs on the main thread as in the program, the tests on a thread of their own.
#include <gio/gio.h>
#include <gtest/gtest.h>
// after GoogleTest: Xlib defines macros that clash with its names
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "plattform/linux/gtk_fenster.h"
#include "plattform/linux/linux.h"
#include "schale/anzeige.h"

using namespace tandril;
using namespace tandril::test;
namespace fs = std::filesystem;

namespace {

Anzeige* anzeige = nullptr;
plattform::Fenster* fenster = nullptr;
plattform::System* sys = nullptr;

// The page of these tests: one button over the whole window; a view is echoed back as it stands in
// the page; the page talks through the global function the host provides.
constexpr const char* seite = R"html(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#123"><button id="k" onclick="sende({a:'klick'})"
 style="position:fixed;left:0;top:0;width:100%;height:100%;font-size:40px">Klick</button>
<script>
function sende(o) { zkSende(JSON.stringify(o)); }
window.zk = { empfange: function (o) {
  document.getElementById('k').textContent = o.text;
  sende({ a: 'gesehen', text: document.getElementById('k').textContent, faden: o.faden });
} };
sende({ a: 'bereit' });
</script></body></html>)html";

// The actions the page sent, in order.
struct Aktionen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> liste;
  void kommt(const std::string& t) {
    std::lock_guard l(mu);
    liste.push_back(t);
    cv.notify_all();
  }
  bool warte(const std::string& t, std::chrono::milliseconds zeit = std::chrono::seconds(20)) {
    std::unique_lock l(mu);
    return cv.wait_for(l, zeit, [&] { return std::find(liste.begin(), liste.end(), t) != liste.end(); });
  }
} aktionen;

Window unserFenster() {
  Window w = 0;
  Anzeige::Warte([&] { return (w = anzeige->Suche("Velkor Tandril")) != 0; }, 20000);
  return w;
}

bool hat(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Runs `f` on the window's thread and returns its result.
template <class T>
T imFenster(std::function<T()> f) {
  auto r = plattform::gtk::Erfrage<T>([f](std::function<void(T)> antwort) { antwort(f()); }, basis::Dauer(10000));
  return r ? *r : T{};
}

// A small D-Bus service on a private session bus, answered on the window's thread.
class Dienst {
 public:
  using Antwort = std::function<GVariant*(const std::string& methode, GVariant* argumente)>;
  Dienst(const std::string& name, const std::string& pfad, const std::string& xml, Antwort antwort)
      : antwort_(std::move(antwort)) {
    imFenster<bool>([&] {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
      bus_ = g_dbus_connection_new_for_address_sync(
          std::getenv("DBUS_SESSION_BUS_ADDRESS"),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      static const GDBusInterfaceVTable tabelle = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant* argumente,
              GDBusMethodInvocation* aufruf, gpointer selbst) {
            GVariant* r = static_cast<Dienst*>(selbst)->antwort_(methode, argumente);
            g_dbus_method_invocation_return_value(aufruf, r);
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, pfad.c_str(), info->interfaces[0], &tabelle, this, nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      g_dbus_node_info_unref(info);
      return true;
    });
  }
  ~Dienst() {
    imFenster<bool>([&] {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      return true;
    });
  }

 private:
  Antwort antwort_;
  GDBusConnection* bus_ = nullptr;
};

// A private session bus for one test (a dbus-daemon of its own); DBUS_SESSION_BUS_ADDRESS names it
// while it lives.
class PrivaterBus {
 public:
  PrivaterBus() : d_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    auto adresse = d_.WarteAufAusgabe([](const std::string& z) { return !z.empty(); });
    if (adresse) setenv("DBUS_SESSION_BUS_ADDRESS", adresse->c_str(), 1);
  }
  ~PrivaterBus() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    kill(d_.Pid(), SIGTERM);
    d_.WarteAufEnde();
  }

 private:
  Kind d_;
};

// Calls seen by a service, in order.
struct Mitschrift {
  std::mutex mu;
  std::vector<std::string> aufrufe;
  void merke(const std::string& s) {
    std::lock_guard l(mu);
    aufrufe.push_back(s);
  }
  std::vector<std::string> alle() {
    std::lock_guard l(mu);
    return aufrufe;
  }
};

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(Fenster, ZeigtSeiteBrueckeInBeideRichtungenUndKlick) {
  ASSERT_TRUE(aktionen.warte(R"({"a":"bereit"})"));
  Window w = unserFenster();
  ASSERT_NE(w, 0u);
  auto l = anzeige->Geometrie(w);
  EXPECT_EQ(l.breite, 460);
  EXPECT_EQ(l.hoehe, 680);
  // centred on the 1920 x 1080 screen (the window manager's title bar shifts it down)
  EXPECT_NEAR(l.x + l.breite / 2, 960, 2);
  EXPECT_NEAR(l.y + l.hoehe / 2, 540, 2 + l.rahmenH - l.hoehe);

  // a view pushed from another thread reaches the page and stands there
  std::thread([] { fenster->JS(R"(window.zk&&zk.empfange({"text":"Grüße 😀","faden":1}))"); }).join();
  EXPECT_TRUE(aktionen.warte(R"({"a":"gesehen","text":"Grüße 😀","faden":1})"));

  // a click in the page arrives as an action
  EXPECT_EQ(Fuehre({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(l.x + 230), std::to_string(l.y + 340),
                    "click", "1"}),
            0);
  EXPECT_TRUE(aktionen.warte(R"({"a":"klick"})"));
}

TEST(Fenster, KompaktUndNormal) {
  Window w = unserFenster();
  ASSERT_NE(w, 0u);
  fenster->FensterModus(true);
  Anzeige::Lage l;
  // 380 x 520, 16 pixels from the right and bottom edge of the work area (no panels: the screen), above
  EXPECT_TRUE(Anzeige::Warte([&] {
    l = anzeige->Geometrie(w);
    return l.breite == 380 && l.hoehe == 520 && l.rahmenX + l.rahmenB == 1920 - 16 &&
           l.rahmenY + l.rahmenH == 1080 - 16 && hat(anzeige->Zustaende(w), "_NET_WM_STATE_ABOVE");
  })) << l.rahmenX << "," << l.rahmenY << " " << l.breite << "x" << l.hoehe;

  fenster->FensterModus(false);
  Anzeige::Lage n;
  EXPECT_TRUE(Anzeige::Warte([&] {
    n = anzeige->Geometrie(w);
    return n.breite == 460 && n.hoehe == 680 && !hat(anzeige->Zustaende(w), "_NET_WM_STATE_ABOVE");
  })) << n.breite << "x" << n.hoehe;
  // The window is not moved; grown in the corner, only the window manager shifts it to keep it on screen.
  EXPECT_LE(n.rahmenX + n.rahmenB, 1920);
  EXPECT_LE(n.rahmenY + n.rahmenH, 1080);
  EXPECT_GE(n.rahmenX, l.rahmenX - (460 - 380));
  EXPECT_GE(n.rahmenY, l.rahmenY - (680 - 520));
}

// Where the page paints nothing (as before it has drawn), the window shows the page's dark background,
// not a white area.
TEST(Fenster, OhneSeiteDerHintergrundDerSeite) {
  Window w = unserFenster();
  ASSERT_NE(w, 0u);
  fenster->JS("document.documentElement.style.background='transparent';document.body.style.background='transparent';"
              "document.getElementById('k').style.visibility='hidden';");
  unsigned long farbe = 0;
  auto dunkel = [&] {
    auto l = anzeige->Geometrie(w);
    XImage* bild = XGetImage(anzeige->X(), w, l.breite / 2, l.hoehe / 2, 1, 1, AllPlanes, ZPixmap);
    if (!bild) return false;
    farbe = XGetPixel(bild, 0, 0) & 0xffffff;
    XDestroyImage(bild);
    return farbe == 0x0b111f;
  };
  EXPECT_TRUE(Anzeige::Warte(dunkel)) << std::hex << farbe;
  fenster->JS("document.documentElement.style.background='';document.body.style.background='';"
              "document.getElementById('k').style.visibility='';");
}

TEST(Fenster, NachVornHoltMinimiertesFenster) {
  Window w = unserFenster();
  ASSERT_NE(w, 0u);
  ASSERT_EQ(Fuehre({"/usr/bin/xdotool", "windowminimize", "--sync", std::to_string(w)}), 0);
  ASSERT_TRUE(Anzeige::Warte([&] { return anzeige->Minimiert(w); }));
  fenster->NachVorn();
  EXPECT_TRUE(Anzeige::Warte([&] { return !anzeige->Minimiert(w) && anzeige->Aktiv() == w; }));
}

TEST(Ablage, RundreiseUndMitAnderemProgramm) {
  const std::string text = "Grüße 😀";
  EXPECT_EQ(sys->SetzeZwischenablage(text), plattform::Ablage::Gelegt);
  EXPECT_EQ(sys->Zwischenablage(), text);

  // another program reads what we put there
  std::string selbst = fs::read_symlink("/proc/self/exe").string();
  {
    Kind leser({selbst, "--ablage-lesen"});
    ASSERT_EQ(leser.WarteAufEnde(), 0);
    ASSERT_FALSE(leser.Ausgabe().empty());
    EXPECT_EQ(leser.Ausgabe()[0], text);
  }
  // and we read what another program put there, tab and all; once it has gone, nothing is there
  {
    Kind halter({selbst, "--ablage-setzen", "Zeile 1\tZeile 2 😀"});
    ASSERT_TRUE(halter.WarteAufAusgabe([](const std::string& z) { return z == "gesetzt"; }));
    EXPECT_EQ(sys->Zwischenablage(), "Zeile 1\tZeile 2 😀");
    halter.SchliesseEingabe();
    EXPECT_EQ(halter.WarteAufEnde(), 0);
  }
  EXPECT_EQ(sys->Zwischenablage(), "");
}

// The button of a dialog with this label, searched through its children.
GtkWidget* knopf(GtkWidget* w, const std::string& beschriftung) {
  if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && beschriftung == gtk_button_get_label(GTK_BUTTON(w)))
    return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kinder = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* gefunden = nullptr;
  for (GList* k = kinder; k && !gefunden; k = k->next) gefunden = knopf(GTK_WIDGET(k->data), beschriftung);
  g_list_free(kinder);
  return gefunden;
}

// The customer's list of recent documents, with one document of their own used just now.
std::string zuletztBenutzt() {
  GDateTime* jetzt = g_date_time_new_now_utc();
  gchar* z = g_date_time_format(jetzt, "%Y-%m-%dT%H:%M:%SZ");
  const std::string zeit = z;
  g_free(z);
  g_date_time_unref(jetzt);
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///tmp/frueher.txt" added=")" + zeit + R"(" modified=")" + zeit + R"(" visited=")" + zeit + R"(">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/>
      <bookmark:applications><bookmark:application name="anderes" exec="anderes %u" modified=")" + zeit +
         R"(" count="1"/></bookmark:applications></metadata></info>
  </bookmark>
</xbel>
)";
}

TEST(Datei, WaehlenUndAbbrechen) {
  ASSERT_NE(unserFenster(), 0u);  // the window's thread runs
  TempOrdner t;
  std::string datei = t.Pfad() + "/Bericht für Werkstatt.txt";
  std::ofstream(datei) << "x";
  std::string ordner = t.Pfad() + "/Unterordner";
  fs::create_directory(ordner);
  std::string darin = ordner + "/darin.txt";
  std::ofstream(darin) << "y";
  const std::string liste = std::string(std::getenv("XDG_DATA_HOME")) + "/recently-used.xbel";
  fs::create_directories(fs::path(liste).parent_path());
  const std::string vorher = zuletztBenutzt();
  std::ofstream(liste) << vorher;

  // The chooser is modal to the window; the test plays the customer on the window's thread.
  std::string ziel;
  auto antworte = [&](bool waehlen) {
    return Anzeige::Warte(
        [&] {
          return imFenster<bool>([&] {
            GList* alle = gtk_window_list_toplevels();
            bool fertig = false;
            for (GList* e = alle; e; e = e->next) {
              auto* w = GTK_WINDOW(e->data);
              if (!gtk_widget_get_visible(GTK_WIDGET(w)) || !gtk_window_get_title(w) ||
                  std::string(gtk_window_get_title(w)) != "Datei für die Werkstatt auswählen")
                continue;
              EXPECT_TRUE(gtk_window_get_modal(w));
              EXPECT_EQ(gtk_window_get_transient_for(w), plattform::gtk::Hauptfenster());
              EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(w)));
              if (!waehlen) {
                gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
                fertig = true;
                break;
              }
              // The chooser loads the folder on its own time: select, then confirm once it shows the file,
              // as the customer does with the button.
              gchar* jetzt = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
              if (jetzt && ziel == jetzt) {
                gtk_button_clicked(GTK_BUTTON(knopf(GTK_WIDGET(w), "_Öffnen")));
                fertig = true;
              } else {
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(w), ziel.c_str());
              }
              g_free(jetzt);
              break;
            }
            g_list_free(alle);
            return fertig;
          });
        },
        15000);
  };

  plattform::Wahl wahl;
  std::thread a([&] { wahl = sys->WaehleDatei(); });
  // a folder confirmed with the button is opened, not picked
  ziel = ordner;
  EXPECT_TRUE(antworte(true));
  EXPECT_TRUE(Anzeige::Warte([&] {
    return imFenster<bool>([&] {
      bool drin = false;
      GList* alle = gtk_window_list_toplevels();
      for (GList* e = alle; e; e = e->next)
        if (GTK_IS_FILE_CHOOSER(e->data) && gtk_widget_get_visible(GTK_WIDGET(e->data))) {
          gchar* jetzt = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(e->data));
          drin = jetzt && ordner == jetzt;
          g_free(jetzt);
        }
      g_list_free(alle);
      return drin;
    });
  }));
  ziel = datei;
  EXPECT_TRUE(antworte(true));
  a.join();
  EXPECT_TRUE(wahl.gewaehlt);
  EXPECT_EQ(wahl.pfad, datei);
  // The pick is not recorded among the customer's recent documents, and their list stays as it was.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(lies(liste), vorher);

  std::thread b([&] { wahl = sys->WaehleDatei(); });
  EXPECT_TRUE(antworte(false));
  b.join();
  EXPECT_FALSE(wahl.gewaehlt);
  EXPECT_EQ(wahl.pfad, "");
}

TEST(Datei, ZeigeDateiImDateimanagerSonstOrdner) {
  TempOrdner t;
  std::string bin = t.Pfad() + "/bin", notiz = t.Pfad() + "/xdg-open.txt";
  fs::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + notiz + "'\n";
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  std::string pfad = std::getenv("PATH");
  setenv("PATH", (bin + ":" + pfad).c_str(), 1);
  std::string datei = t.Pfad() + "/ordner/Bild 1.png";

  {
    PrivaterBus bus;
    // a bus without a file manager: the folder opens
    sys->ZeigeDatei(datei);
    EXPECT_TRUE(Anzeige::Warte([&] { return lies(notiz) == t.Pfad() + "/ordner\n"; })) << lies(notiz);

    Mitschrift m;
    Dienst verwalter("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                     "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                     [&](const std::string& methode, GVariant* argumente) -> GVariant* {
                       const gchar** uris = nullptr;
                       const gchar* start = nullptr;
                       g_variant_get(argumente, "(^a&s&s)", &uris, &start);
                       std::string s = methode;
                       for (auto u = uris; u && *u; ++u) s += std::string(" ") + *u;
                       g_free(uris);
                       m.merke(s);
                       return nullptr;
                     });
    sys->ZeigeDatei(datei);
    EXPECT_TRUE(Anzeige::Warte([&] { return !m.alle().empty(); }));
    EXPECT_EQ(m.alle(), std::vector<std::string>{"ShowItems file://" + t.Pfad() + "/ordner/Bild%201.png"});
  }

  // no bus at all: the folder opens
  fs::remove(notiz);
  sys->ZeigeDatei(datei);
  EXPECT_TRUE(Anzeige::Warte([&] { return lies(notiz) == t.Pfad() + "/ordner\n"; })) << lies(notiz);
  setenv("PATH", pfad.c_str(), 1);
}

// Text from the technician arrives in a text field exactly as sent, whatever state the customer's keyboard
// is in: Caps Lock, a second layout group, a Shift held by the technician or by the customer, AltGr held
// on a German layout; also characters that no key of the layout has.
TEST(Eingabe, TextKommtInJedemTastaturzustandGenauAn) {
  ASSERT_NE(unserFenster(), 0u);  // the window's thread runs
  GtkWidget* feld = imFenster<GtkWidget*>([] {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "Textfeld");
    GtkWidget* e = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(w), e);
    gtk_widget_show_all(w);
    gtk_window_present(GTK_WINDOW(w));
    return e;
  });
  ASSERT_NE(feld, nullptr);
  ASSERT_TRUE(Anzeige::Warte([&] {
    return imFenster<bool>([&] {
      return gtk_window_is_active(GTK_WINDOW(gtk_widget_get_toplevel(feld))) && gtk_widget_has_focus(feld);
    });
  }));
  auto inhalt = [&] { return imFenster<std::string>([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(feld))); }); };
  Display* x = anzeige->X();
  auto xkb = [&](const std::string& argumente) {
    return Fuehre({"/bin/sh", "-c", "setxkbmap -display " + anzeige->Name() + " " + argumente});
  };
  auto xdotool = [&](const std::string& argumente) {
    return Fuehre({"/bin/sh", "-c", "xdotool " + argumente});
  };
  auto sperre = [&](unsigned maske, unsigned an) {
    XkbLockModifiers(x, XkbUseCoreKbd, maske, an);
    XSync(x, False);
  };
  auto gruppe = [&](unsigned g) {
    XkbLockGroup(x, XkbUseCoreKbd, g);
    XSync(x, False);
  };

  const std::string text = "Hallo Welt! QWERTZ qwertz 1/2 ÄÖÜ äöü ß € @ [x] {y} ж Ж 日本 😀";
  struct Fall {
    std::string name;
    std::function<void()> vorher, nachher;
  };
  const std::vector<Fall> faelle = {
      {"plain", [] {}, [] {}},
      {"Caps Lock", [&] { sperre(LockMask, LockMask); }, [&] { sperre(LockMask, 0); }},
      {"second group (us,ru)", [&] { ASSERT_EQ(xkb("-layout us,ru"), 0); gruppe(1); },
       [&] { gruppe(0); xkb("-layout us"); }},
      {"Caps Lock in the second group",
       [&] { ASSERT_EQ(xkb("-layout us,ru"), 0); gruppe(1); sperre(LockMask, LockMask); },
       [&] { sperre(LockMask, 0); gruppe(0); xkb("-layout us"); }},
      {"Shift held by the technician", [&] { sys->Taste("ShiftLeft", true); }, [&] { sys->Taste("ShiftLeft", false); }},
      {"Shift held by the customer", [&] { ASSERT_EQ(xdotool("keydown Shift_L"), 0); },
       [&] { xdotool("keyup Shift_L"); }},
      {"AltGr held by the technician (de)", [&] { ASSERT_EQ(xkb("-layout de"), 0); sys->Taste("AltRight", true); },
       [&] { sys->Taste("AltRight", false); xkb("-layout us"); }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    imFenster<bool>([&] {
      gtk_entry_set_text(GTK_ENTRY(feld), "");
      return true;
    });
    f.vorher();
    sys->Text(text, [] { return true; });
    Anzeige::Warte([&] { return inhalt() == text; });
    EXPECT_EQ(inhalt(), text);
    f.nachher();
  }
  // the technician's Shift was held again after the text, and let go with the release above
  XkbStateRec z{};
  XkbGetState(x, XkbUseCoreKbd, &z);
  EXPECT_EQ(z.mods, 0u);
  imFenster<bool>([&] {
    gtk_widget_destroy(gtk_widget_get_toplevel(feld));
    return true;
  });
}

TEST(Wach, SchonerBleibtAusUndKommtZurueck) {
  {
    PrivaterBus bus;
    Mitschrift m;
    Dienst schoner("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                   "<node><interface name='org.freedesktop.ScreenSaver'>"
                   "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='u' direction='out'/></method>"
                   "<method name='UnInhibit'><arg type='u' direction='in'/></method></interface></node>",
                   [&](const std::string& methode, GVariant* argumente) -> GVariant* {
                     if (methode == "Inhibit") {
                       m.merke("Inhibit");
                       return g_variant_new("(u)", 7u);
                     }
                     guint32 keks = 0;
                     g_variant_get(argumente, "(u)", &keks);
                     m.merke("UnInhibit " + std::to_string(keks));
                     return nullptr;
                   });

    // The server's screen saver starts after one idle second.
    Display* d = anzeige->X();
    XSetScreenSaver(d, 1, 0, DontPreferBlanking, AllowExposures);
    XResetScreenSaver(d);
    XSync(d, False);
    auto stand = [&] {
      XScreenSaverInfo* i = XScreenSaverAllocInfo();
      XScreenSaverQueryInfo(d, DefaultRootWindow(d), i);
      auto s = std::pair<int, unsigned long>(i->state, i->idle);
      XFree(i);
      return s;
    };

    sys->WachHalten(true);
    sys->WachHalten(true);  // one task only
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto [an, leerlauf] = stand();
    EXPECT_NE(an, ScreenSaverOn);
    EXPECT_LT(leerlauf, 1000u) << "the idle timer is nudged (every 300 ms in this test)";
    EXPECT_EQ(m.alle(), std::vector<std::string>{"Inhibit"});

    sys->WachHalten(false);
    sys->WachHalten(false);
    EXPECT_TRUE(Anzeige::Warte([&] { return m.alle().size() == 2; }));
    EXPECT_EQ(m.alle(), (std::vector<std::string>{"Inhibit", "UnInhibit 7"}));
    EXPECT_TRUE(Anzeige::Warte([&] { return stand().first == ScreenSaverOn; }, 4000));

    // on again after off: a fresh task
    sys->WachHalten(true);
    EXPECT_TRUE(Anzeige::Warte([&] { return m.alle().size() == 3; }));
    sys->WachHalten(false);
    EXPECT_TRUE(Anzeige::Warte([&] { return m.alle().size() == 4; }));
    XSetScreenSaver(d, 0, 0, DefaultBlanking, DefaultExposures);
    XResetScreenSaver(d);
    XSync(d, False);
  }
}

namespace {

// Helper processes for the clipboard test: another program on the same display.
int ablage(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (std::string(argv[1]) == "--ablage-lesen") {
    gchar* t = gtk_clipboard_wait_for_text(c);
    std::cout << (t ? t : "(nichts)") << std::endl;
    g_free(t);
    return 0;
  }
  if (argc < 3) return 2;
  gtk_clipboard_set_text(c, argv[2], -1);
  std::cout << "gesetzt" << std::endl;
  // owner of the clipboard until standard input closes
  std::thread([] {
    std::string z;
    while (std::getline(std::cin, z)) {
    }
    g_idle_add(+[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }).detach();
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).starts_with("--ablage")) return ablage(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  TempOrdner heim;
  setenv("HOME", heim.Pfad().c_str(), 1);
  setenv("XDG_DATA_HOME", (heim.Pfad() + "/daten").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", heim.Pfad().c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  Anzeige a;
  anzeige = &a;
  auto s = plattform::NeuesLinuxSystem();
  sys = s.get();
  auto f = plattform::NeuesGtkFenster();
  if (!f) return 1;
  fenster = f.get();
  int ergebnis = 1;
  bool geschlossen = false;
  std::thread tests([&] {
    ergebnis = RUN_ALL_TESTS();
    fenster->Beenden();
  });
  bool gezeigt = f->StarteOberflaeche(seite, [](const std::string& t) { aktionen.kommt(t); }, [] {},
                                      [&] { geschlossen = true; });
  tests.join();
  // the loop ended by `Beenden`: the close callback ran, later work is dropped
  if (!gezeigt || !geschlossen) {
    std::cerr << "Fenster: Schliessen nicht gemeldet\n";
    return 1;
  }
  return ergebnis;
}
