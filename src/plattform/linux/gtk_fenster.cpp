// The window host of the Linux desktop: a GTK 3 window with a WebKitGTK web view showing the page.
#include "plattform/linux/gtk_fenster.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "basis/aufgaben.h"
#include "plattform/linux/linux.h"
#include "plattform/linux/schale.h"
#include "plattform/linux/symbol.h"
#include "plattform/linux/wayland/wayland.h"

namespace tandril::plattform {

namespace gtk {

namespace {

// The one window of the process. Set while its loop runs; the lock guards only these fields.
std::mutex mu;
GtkWindow* fenster = nullptr;
bool laeuft = false;
std::thread::id fensterThread;
basis::Kontext ende = [] {
  basis::Kontext k;
  k.Abbrechen();
  return k;
}();
// Read by queued work on the window's thread: work queued before the loop ended is not run after it.
std::atomic<bool> offen{false};

gboolean fuehreAus(gpointer daten) {
  if (offen) (*static_cast<std::function<void()>*>(daten))();
  return G_SOURCE_REMOVE;
}

void loesche(gpointer daten) { delete static_cast<std::function<void()>*>(daten); }

void melde(GtkWindow* w, const basis::Kontext& k) {
  std::lock_guard l(mu);
  fenster = w;
  laeuft = w != nullptr;
  offen = laeuft;
  fensterThread = w ? std::this_thread::get_id() : std::thread::id();
  ende = k;
}

bool schicke(std::function<void()> f, gint prioritaet) {
  std::lock_guard l(mu);
  if (!laeuft) return false;
  g_idle_add_full(prioritaet, fuehreAus, new std::function<void()>(std::move(f)), loesche);
  return true;
}

}  // namespace

// Same priority for every piece of work, so GLib runs them in the order queued.
bool Schicke(std::function<void()> f) { return schicke(std::move(f), G_PRIORITY_DEFAULT); }

// GDK dispatches its queued events at the default priority, one at a time: an idle source below it runs
// once the queue is empty.
bool SchickeNachEreignissen(std::function<void()> f) { return schicke(std::move(f), G_PRIORITY_DEFAULT_IDLE); }

GtkWindow* Hauptfenster() {
  std::lock_guard l(mu);
  return fensterThread == std::this_thread::get_id() ? fenster : nullptr;
}

bool ImFensterThread() {
  std::lock_guard l(mu);
  return laeuft && fensterThread == std::this_thread::get_id();
}

basis::Kontext FensterEnde() {
  std::lock_guard l(mu);
  return ende;
}

}  // namespace gtk

namespace {

constexpr const char* titel = "Velkor Tandril";

// The page's own messages arrive on "zk"; older page code calls the global function `zkSende`.
constexpr const char* bruecke =
    "window.zkSende=function(t){window.webkit.messageHandlers.zk.postMessage(String(t));};";

// The program's icon for every window of the process (X11 shows it in the title bar and the task list).
void setzeSymbol() {
  GList* liste = nullptr;
  for (auto bild : symbol::Bilder()) {
    GdkPixbufLoader* lader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    bool gelesen = lader && gdk_pixbuf_loader_write(lader, bild.data(), bild.size(), nullptr);
    if (lader && gdk_pixbuf_loader_close(lader, nullptr) && gelesen)
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(lader)) liste = g_list_append(liste, g_object_ref(p));
    if (lader) g_object_unref(lader);
  }
  gtk_window_set_default_icon_list(liste);
  g_list_free_full(liste, g_object_unref);
}

void meldung(const std::string& text) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titel);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

class GtkFenster final : public Fenster {
 public:
  bool StarteOberflaeche(const std::string& seite, Aktion aktion, std::function<void()> gezeigt,
                         std::function<void()> schliessen) override;

  void JS(const std::string& skript) override {
    mitFenster([this, skript] {
      if (view_)
        webkit_web_view_evaluate_javascript(view_, skript.c_str(), static_cast<gssize>(skript.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
  }

  void FensterModus(bool kompakt) override {
    mitFenster([this, kompakt] { kompakt ? klein() : normal(); });
  }

  void NachVorn() override {
    mitFenster([this] {
      if (!fenster_) return;
      gtk_window_deiconify(fenster_);
      // A server time stamp, because window managers refuse the focus to requests without one.
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(fenster_));
      guint32 zeit = g && GDK_IS_X11_WINDOW(g) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(fenster_, zeit);
    });
  }

  void Beenden() override {
    mitFenster([] { gtk_main_quit(); });
  }

  void mitFenster(std::function<void()> f) override { gtk::Schicke(std::move(f)); }

 private:
  static void geladen(WebKitWebView*, WebKitLoadEvent ereignis, gpointer selbst) {
    auto* f = static_cast<GtkFenster*>(selbst);
    if (ereignis != WEBKIT_LOAD_FINISHED || !f->gezeigt_) return;
    auto gezeigt = std::move(f->gezeigt_);
    f->gezeigt_ = nullptr;
    gezeigt();
  }

  static void nachricht(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer selbst) {
    auto* f = static_cast<GtkFenster*>(selbst);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
    std::string t = text ? text : "";
    g_free(text);
    // The window's thread never waits for the session.
    f->aktionen_->Starte([a = f->aktion_, t] { a(t); });
  }

  // Compact: 380 x 520, 16 from the right and bottom edge of the primary monitor's work area, above
  // other windows. Sizes are GTK's logical pixels, so the monitor's scale is applied by GTK itself.
  void klein() {
    if (!fenster_) return;
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);  // plain X servers name no primary monitor
    if (!m) return;
    GdkRectangle flaeche;
    gdk_monitor_get_workarea(m, &flaeche);
    constexpr int breite = 380, hoehe = 520, rand = 16;
    // The frame of the window manager adds to the size; moving places the frame (north-west gravity).
    int rahmenB = 0, rahmenH = 0;
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(fenster_))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      int w = 0, h = 0;
      gtk_window_get_size(fenster_, &w, &h);
      rahmenB = std::max(0, r.width - w);
      rahmenH = std::max(0, r.height - h);
    }
    gtk_window_resize(fenster_, breite, hoehe);
    gtk_window_move(fenster_, flaeche.x + flaeche.width - breite - rahmenB - rand,
                    flaeche.y + flaeche.height - hoehe - rahmenH - rand);
    gtk_window_set_keep_above(fenster_, TRUE);
    gtk_widget_show(GTK_WIDGET(fenster_));
  }

  // Normal: 460 x 680, no longer above other windows, where it is.
  void normal() {
    if (!fenster_) return;
    gtk_window_set_keep_above(fenster_, FALSE);
    gtk_window_resize(fenster_, 460, 680);
  }

  GtkWindow* fenster_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Aktion aktion_;
  std::function<void()> gezeigt_;  // until the page has loaded the first time
  std::unique_ptr<basis::Aufgaben> aktionen_;
};

bool GtkFenster::StarteOberflaeche(const std::string& seite, Aktion aktion, std::function<void()> gezeigt,
                                   std::function<void()> schliessen) {
  aktion_ = std::move(aktion);
  gezeigt_ = std::move(gezeigt);
  aktionen_ = std::make_unique<basis::Aufgaben>();

  // The web view keeps its data in the program's data folder.
  std::string ordner = schale::DatenOrdner() + "/WebKit";
  WebKitWebsiteDataManager* daten =
      webkit_website_data_manager_new("base-data-directory", (ordner + "/daten").c_str(), "base-cache-directory",
                                      (ordner + "/cache").c_str(), nullptr);
  WebKitWebContext* kontext = webkit_web_context_new_with_website_data_manager(daten);
  WebKitUserContentManager* inhalt = webkit_user_content_manager_new();
  g_signal_connect(inhalt, "script-message-received::zk", G_CALLBACK(nachricht), this);
  webkit_user_content_manager_register_script_message_handler(inhalt, "zk");
  WebKitUserScript* skript = webkit_user_script_new(bruecke, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(inhalt, skript);
  webkit_user_script_unref(skript);

  GObject* v = static_cast<GObject*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext, "user-content-manager", inhalt, nullptr));
  if (!v) {
    meldung("Die Tandril kann ihr Fenster nicht öffnen: die Komponente „WebKitGTK“ fehlt oder startet nicht. "
            "Bitte installieren Sie das Paket „libwebkit2gtk-4.1-0“.");
    g_object_unref(inhalt);
    g_object_unref(kontext);
    g_object_unref(daten);
    return false;
  }
  view_ = WEBKIT_WEB_VIEW(v);
  // Until the page has drawn, the web view shows its own background: the page's, not a white area.
  const GdkRGBA grund{0x0b / 255.0, 0x11 / 255.0, 0x1f / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &grund);
  g_signal_connect(view_, "load-changed", G_CALLBACK(geladen), this);
  WebKitSettings* einst = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(einst, FALSE);
  // No built-in context menu (reload, inspect, back) over the page.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                  -> gboolean { return TRUE; }),
                   nullptr);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  fenster_ = GTK_WINDOW(w);
  gtk_window_set_title(fenster_, titel);
  gtk_window_set_default_size(fenster_, 460, 680);
  gtk_window_set_position(fenster_, GTK_WIN_POS_CENTER);
  // Closing ends the loop; the window stays until the session has ended.
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);
  // Keyboard focus goes to the page whenever the window gets it.
  g_signal_connect(w, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer view) -> gboolean {
                     gtk_widget_grab_focus(GTK_WIDGET(view));
                     return FALSE;
                   }),
                   view_);
  // Keys that come while the technician's text is typed are not the customer's: the page takes none.
  for (const char* signal : {"key-press-event", "key-release-event"})
    g_signal_connect(w, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       return schale::FernText::Laeuft();
                     }),
                     nullptr);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  webkit_web_view_load_html(view_, seite.c_str(), nullptr);
  gtk_widget_show_all(w);

  gtk::melde(fenster_, basis::Kontext());
  gtk_main();
  basis::Kontext vorbei;
  vorbei.Abbrechen();
  gtk::melde(nullptr, vorbei);  // waiting callers return now; later work is dropped

  schliessen();
  aktionen_->WarteAlle();
  gtk_widget_destroy(w);
  fenster_ = nullptr;
  view_ = nullptr;
  // Let the destruction and work already queued (now dropped) run out.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  g_object_unref(inhalt);
  g_object_unref(kontext);
  g_object_unref(daten);
  return true;
}

}  // namespace

bool AnzeigeGenannt() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* d = std::getenv(name); d && *d) return true;
  return false;
}

std::unique_ptr<Fenster> NeuesGtkFenster() {
  // The window goes where the desktop runs: a Wayland session gets a Wayland window (GTK's first choice),
  // an X11 session an X11 one. The X11 platform must not land on XWayland inside a Wayland session.
  if (!wayland::IstWaylandSitzung()) gdk_set_allowed_backends("x11");
  // The window's class (X11) and application id (Wayland) name the desktop entry, whose icon the desktop
  // then shows for the window.
  g_set_prgname(symbol::Name);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = wayland::IstWaylandSitzung() ? "WAYLAND_DISPLAY" : "DISPLAY";
    std::fprintf(stderr,
                 "Velkor Tandril: Die Anzeige „%s“ lässt sich nicht öffnen. Die Tandril braucht eine grafische "
                 "Sitzung (X11 oder Wayland).\n",
                 std::getenv(name) ? std::getenv(name) : "");
    return nullptr;
  }
  setzeSymbol();
  return std::make_unique<GtkFenster>();
}

}  // namespace tandril::plattform
