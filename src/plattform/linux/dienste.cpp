// Desktop services of the Linux platform: keep-awake, clipboard, rights, Downloads, the file chooser and
// the file manager call.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gdk/gdkwayland.h>

#include <atomic>
#include <filesystem>

#include "basis/text.h"
#include "basis/umgebung.h"
#include "plattform/linux/gtk_fenster.h"
#include "plattform/linux/schale.h"

namespace tandril::plattform::schale {

GDBusConnection* NeueBusVerbindung() {
  auto adresse = SitzungsBus();
  if (!adresse) return nullptr;
  GError* fehler = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      adresse->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &fehler);
  if (fehler) g_error_free(fehler);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

namespace {

constexpr const char* waehlenTitel = "Datei für die Werkstatt auswählen";
// The response of the chooser's "Öffnen". Not one of GTK's accepting responses: on those the chooser
// records the pick among the user's recent documents, which a file handed to the workshop must not be.
constexpr gint gewaehlt = 1;

GVariant* rufe(GDBusConnection* bus, const char* ziel, const char* pfad, const char* iface, const char* methode,
                GVariant* argumente, const char* antwort) {
  bool portal = std::string_view(ziel) == "org.freedesktop.portal.Desktop";
  return g_dbus_connection_call_sync(bus, ziel, pfad, iface, methode, argumente,
                                     antwort ? G_VARIANT_TYPE(antwort) : nullptr,
                                     portal ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
                                     nullptr);
}

// Holds back the screen saver, idle and sleep on the session bus, the first way that answers: the screen
// saver's interface (KDE, Xfce and others), GNOME's session manager (also on Wayland), else the Inhibit
// portal (the way for sandboxed programs; a portal started on demand without a desktop behind it would
// answer without holding anything, so it comes last). Services that are not running are not started.
// What undoes it; null when no way answered. Every hold also ends with the connection.
std::function<void()> hemme(GDBusConnection* bus) {
  constexpr const char* grund = "Fernwartung läuft";
  constexpr guint32 leerlauf = 8, ruhezustand = 4;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "reason", g_variant_new_string(grund));
  if (GVariant* r = rufe(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                         "Inhibit", g_variant_new("(ss)", "Velkor Tandril", grund), "(u)")) {
    guint32 keks = 0;
    g_variant_get(r, "(u)", &keks);
    g_variant_unref(r);
    return [bus, keks] {
      if (GVariant* r = rufe(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", keks), nullptr))
        g_variant_unref(r);
    };
  }
  if (GVariant* r = rufe(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                         "Inhibit", g_variant_new("(susu)", "Velkor Tandril", 0u, grund, leerlauf | ruhezustand), "(u)")) {
    guint32 keks = 0;
    g_variant_get(r, "(u)", &keks);
    g_variant_unref(r);
    return [bus, keks] {
      if (GVariant* r = rufe(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                             "Uninhibit", g_variant_new("(u)", keks), nullptr))
        g_variant_unref(r);
    };
  }
  if (GVariant* r = rufe(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Inhibit", "Inhibit", g_variant_new("(sua{sv})", "", leerlauf | ruhezustand, &b),
                         "(o)")) {
    const char* pfad = nullptr;
    g_variant_get(r, "(&o)", &pfad);
    std::string anfrage = pfad;
    g_variant_unref(r);
    return [bus, anfrage] {
      if (GVariant* r = rufe(bus, "org.freedesktop.portal.Desktop", anfrage.c_str(), "org.freedesktop.portal.Request",
                             "Close", nullptr, nullptr))
        g_variant_unref(r);
    };
  }
  return nullptr;
}

// The keep-awake task: screen saver and display power saving suspended, the idle timer nudged, until
// `k` ends; then everything as before.
void halteWach(const basis::Kontext& k) {
  Display* d = XOpenDisplay(nullptr);
  int ereignis = 0, fehlerBasis = 0;
  bool schoner = d && XScreenSaverQueryExtension(d, &ereignis, &fehlerBasis);
  if (schoner) {
    XScreenSaverSuspend(d, True);  // the server also holds back display power saving
    XFlush(d);
  }
  GDBusConnection* bus = NeueBusVerbindung();
  std::function<void()> loese = bus ? hemme(bus) : nullptr;
  basis::Ticker anstoss(basis::Zeitwert("WACH_ANSTOSS", basis::Dauer(50'000)));
  while (anstoss.Warte(k))
    if (d) {
      XResetScreenSaver(d);  // counts as activity for every idle timer of the server
      XFlush(d);
    }
  if (loese) loese();
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (schoner) XScreenSaverSuspend(d, False);
  if (d) XCloseDisplay(d);
}

template <class T>
struct Antwort {
  std::function<void(T)> f;
};

void oeffneOrdner(const std::string& pfad) {
  std::string ordner = std::filesystem::path(pfad).parent_path().string();
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(ordner.c_str()), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself; nothing waits for it.
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

// On the window's thread: the file manager's "ShowItems" when a session bus answers, else the folder
// through xdg-open. Nothing here waits.
void zeige(const std::string& pfad) {
  auto adresse = SitzungsBus();
  if (!adresse) return oeffneOrdner(pfad);
  struct Auftrag {
    std::string pfad;
  };
  auto* a = new Auftrag{pfad};
  g_dbus_connection_new_for_address(
      adresse->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer daten) {
        auto* a = static_cast<Auftrag*>(daten);
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(res, nullptr);
        if (!bus) {
          oeffneOrdner(a->pfad);
          delete a;
          return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        gchar* uri = g_filename_to_uri(a->pfad.c_str(), nullptr, nullptr);
        const gchar* uris[] = {uri ? uri : "", nullptr};
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* quelle, GAsyncResult* res, gpointer daten) {
              auto* a = static_cast<Auftrag*>(daten);
              GDBusConnection* bus = G_DBUS_CONNECTION(quelle);
              GVariant* r = g_dbus_connection_call_finish(bus, res, nullptr);
              // No file manager on the bus: at least the folder opens.
              if (r) g_variant_unref(r);
              else oeffneOrdner(a->pfad);
              g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
              g_object_unref(bus);
              delete a;
            },
            a);
        g_free(uri);
      },
      a);
}

}  // namespace

Dienste::Dienste() = default;

Dienste::~Dienste() {
  WachHalten(false);
  wachAufgaben_.WarteAlle();
}

void Dienste::WachHalten(bool an) {
  std::lock_guard l(wachMu_);
  if (an == (wachStopp_ != nullptr)) return;
  if (an) {
    wachStopp_ = std::make_unique<basis::StoppSignal>();
    wachAufgaben_.Starte([k = wachStopp_->AlsKontext()] { halteWach(k); });
  } else {
    wachStopp_->Schliesse();  // the task restores everything and ends by itself
    wachStopp_.reset();
  }
}

std::string Dienste::Zwischenablage() {
  auto text = gtk::Erfrage<std::string>(
      [](std::function<void(std::string)> antwort) {
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            +[](GtkClipboard*, const gchar* text, gpointer daten) {
              auto* a = static_cast<Antwort<std::string>*>(daten);
              a->f(text ? text : "");  // no text on the clipboard: empty
              delete a;
            },
            new Antwort<std::string>{std::move(antwort)});
      },
      basis::Dauer(5000));
  return text.value_or("");
}

namespace {

void legeInAblage(const std::string& t) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(), static_cast<gint>(t.size()));
}

// Text that waits for the window's focus, and the window whose focus it waits for (window's thread only;
// a weak pointer: null once that window is gone).
std::string wartenderText;
GtkWindow* wartetAuf = nullptr;

void beiFokus(GObject* fenster, GParamSpec*, gpointer);

void warteAuf(GtkWindow* w) {
  if (wartetAuf == w) return;
  if (wartetAuf) {
    g_signal_handlers_disconnect_by_func(wartetAuf, reinterpret_cast<gpointer>(&beiFokus), nullptr);
    g_object_remove_weak_pointer(G_OBJECT(wartetAuf), reinterpret_cast<gpointer*>(&wartetAuf));
  }
  wartetAuf = w;
  if (!w) return;
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&wartetAuf));
  g_signal_connect(w, "notify::is-active", G_CALLBACK(beiFokus), nullptr);
}

void beiFokus(GObject* fenster, GParamSpec*, gpointer) {
  if (!gtk_window_is_active(GTK_WINDOW(fenster))) return;
  warteAuf(nullptr);
  legeInAblage(wartenderText);
  wartenderText.clear();
}

// On the window's thread. A Wayland desktop takes the clipboard only from the window that has the
// keyboard focus and drops it silently otherwise: text for a window in the background waits until the
// customer clicks into it (the newest text wins).
Ablage setzeAblage(std::string t) {
  GtkWindow* w = gtk::Hauptfenster();
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) || (w && gtk_window_is_active(w))) {
    warteAuf(nullptr);  // what waited is older than this text
    wartenderText.clear();
    legeInAblage(t);
    return Ablage::Gelegt;
  }
  if (!w) return Ablage::Fehlgeschlagen;
  wartenderText = std::move(t);
  warteAuf(w);
  return Ablage::BeiFokus;
}

}  // namespace

Ablage Dienste::SetzeZwischenablage(const std::string& text) {
  auto ergebnis = gtk::Erfrage<Ablage>(
      [t = basis::GueltigesUtf8(text)](std::function<void(Ablage)> antwort) {
        // The focus may have moved a moment ago (a click into another window) while GTK has not read or
        // handled that yet: the window would count itself active, and the desktop would drop the text.
        // A round trip reads what the compositor sent so far; the text is placed once GTK has handled it.
        GdkDisplay* d = gdk_display_get_default();
        if (GDK_IS_WAYLAND_DISPLAY(d)) gdk_display_sync(d);
        if (!gtk::SchickeNachEreignissen([t, antwort] { antwort(setzeAblage(t)); })) antwort(Ablage::Fehlgeschlagen);
      },
      basis::Dauer(5000));
  return ergebnis.value_or(Ablage::Fehlgeschlagen);  // no window loop (console host), or it ended
}

namespace {
std::atomic<int> fernTexte{0};
std::atomic<basis::Uhr::rep> fernTextBis{0};  // since the clock's epoch
}  // namespace

FernText::FernText() { ++fernTexte; }

FernText::~FernText() {
  fernTextBis = (basis::Uhr::now() + std::chrono::seconds(1)).time_since_epoch().count();
  --fernTexte;
}

bool FernText::Laeuft() { return fernTexte > 0 || basis::Uhr::now().time_since_epoch().count() < fernTextBis; }

bool FensterHatFokus() {
  auto aktiv = gtk::Erfrage<bool>(
      [](std::function<void(bool)> antwort) {
        GtkWindow* f = gtk::Hauptfenster();
        antwort(f && gtk_window_is_active(f));
      },
      basis::Dauer(1000));
  return aktiv.value_or(false);
}

plattform::Rechte Dienste::Rechte() {
  // Asked under the session's lock: the display is tried once, later answers come from memory.
  std::call_once(rechteEinmal_, [this] {
    Display* d = XOpenDisplay(nullptr);
    rechte_ = {d != nullptr, d != nullptr};
    if (d) XCloseDisplay(d);
  });
  return rechte_;
}

std::string Dienste::Downloads() {
  if (const gchar* o = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); o && *o) return o;
  if (const gchar* h = g_get_home_dir(); h && *h) return std::string(h) + "/Downloads";
  return g_get_tmp_dir();
}

Wahl Dienste::WaehleDatei() {
  auto pfad = gtk::Erfrage<std::string>(
      [](std::function<void(std::string)> antwort) {
        GtkWidget* d = gtk_file_chooser_dialog_new(waehlenTitel, gtk::Hauptfenster(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "_Abbrechen", GTK_RESPONSE_CANCEL, "_Öffnen", gewaehlt, nullptr);
        // Enter, a double click and a path typed into the location bar press "Öffnen".
        gtk_dialog_set_default_response(GTK_DIALOG(d), gewaehlt);
        gtk_window_set_modal(GTK_WINDOW(d), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), FALSE);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint antwort, gpointer daten) {
              std::string pfad;
              if (antwort == gewaehlt) {
                gchar* n = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                if (!n) return;  // nothing chosen yet
                pfad = n;
                g_free(n);
                // A folder is opened, as the chooser does on its own accepting responses.
                if (std::error_code f; std::filesystem::is_directory(pfad, f)) {
                  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), pfad.c_str());
                  return;
                }
              }
              static_cast<Antwort<std::string>*>(daten)->f(pfad);
              gtk_widget_destroy(GTK_WIDGET(dlg));
            }),
            new Antwort<std::string>{std::move(antwort)},
            +[](gpointer daten, GClosure*) { delete static_cast<Antwort<std::string>*>(daten); },
            G_CONNECT_DEFAULT);
        gtk_widget_show(d);
      },
      basis::Dauer(std::chrono::hours(24)));
  if (!pfad || pfad->empty()) return {};
  return {*pfad, true};
}

void Dienste::ZeigeDatei(const std::string& pfad) {
  gtk::Schicke([pfad] { zeige(pfad); });
}

}  // namespace tandril::plattform::schale
