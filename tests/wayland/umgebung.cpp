#include "wayland/umgebung.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include "fake-input-client.h"

#include "plattform/linux/wayland/pipewire_strom.h"

namespace tandril::test {

namespace {

constexpr const char* anzeige = "wayland-tandril";

// Nothing is started by the bus itself: every service of the desktop is one of ours, stopped by pid.
constexpr const char* busKonfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%LEER%</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* sitzungsManager = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>)";

bool warte(const std::function<bool()>& b, int ms) {
  auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < bis) {
    if (b()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return b();
}

bool istSocket(const std::string& pfad) {
  struct stat st{};
  return stat(pfad.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

GVariant* rufe(GDBusConnection* c, const char* ziel, const std::string& pfad, const char* iface, const char* methode,
               GVariant* argumente, const char* typ = nullptr) {
  return g_dbus_connection_call_sync(c, ziel, pfad.c_str(), iface, methode, argumente,
                                     typ ? G_VARIANT_TYPE(typ) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

}  // namespace

// KWin's fake input: a Wayland connection of the test's own.
struct WaylandUmgebung::KdeEingabe {
  wl_display* d = nullptr;
  org_kde_kwin_fake_input* f = nullptr;
  ~KdeEingabe() {
    if (f) org_kde_kwin_fake_input_destroy(f);
    if (d) wl_display_disconnect(d);
  }
  void zeiger(double x, double y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(f, wl_fixed_from_double(x), wl_fixed_from_double(y));
    wl_display_roundtrip(d);
  }
  void knopf(bool unten) {
    org_kde_kwin_fake_input_button(f, 0x110, unten ? 1 : 0);
    wl_display_roundtrip(d);
  }
};

WaylandUmgebung::WaylandUmgebung(std::vector<std::string> monitore, Optionen o)
    : monitore_(std::move(monitore)), o_(o) {
  laufzeit_ = ordner_.Pfad() + "/laufzeit";
  std::filesystem::create_directories(laufzeit_);
  ::chmod(laufzeit_.c_str(), 0700);
  std::filesystem::create_directories(ordner_.Pfad() + "/leer");
  // This process is a client of the desktop too (the stand-in, the fixtures, the clicks).
  for (const auto& [k, v] : Umgebung()) ::setenv(k.c_str(), v.c_str(), 1);
  ::unsetenv("DISPLAY");
  if (!starte() && fehler_.empty()) fehler_ = "the desktop did not come up";
}

std::map<std::string, std::string> WaylandUmgebung::Umgebung() const {
  return {{"XDG_RUNTIME_DIR", laufzeit_},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + laufzeit_ + "/bus"},
          {"WAYLAND_DISPLAY", anzeige},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", o_.kde ? "KDE" : "GNOME"},
          {"HOME", heim_.Pfad()},
          {"XDG_DATA_HOME", heim_.Pfad() + "/.local/share"},
          {"XDG_CONFIG_HOME", heim_.Pfad() + "/.config"},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"},
          {"DISPLAY", ""}};
}

std::unique_ptr<Kind> WaylandUmgebung::dienst(std::vector<std::string> argv, std::map<std::string, std::string> extra) {
  auto umgebung = Umgebung();
  for (auto& [k, v] : extra) umgebung[k] = v;
  auto k = std::make_unique<Kind>(argv, umgebung);
  starts_[std::filesystem::path(argv[0]).filename().string()] = {argv, std::move(extra), k.get()};
  return k;
}

bool WaylandUmgebung::bereit(const std::string& name) {
  if (name == "pipewire") return warte([&] { return istSocket(laufzeit_ + "/pipewire-0"); }, 5000);
  static const std::map<std::string, std::string> namen = {
      {"xdg-desktop-portal", "org.freedesktop.portal.Desktop"},
      {"xdg-desktop-portal-gnome", "org.freedesktop.impl.portal.desktop.gnome"},
      {"xdg-desktop-portal-gtk", "org.freedesktop.impl.portal.desktop.gtk"},
      {"xdg-permission-store", "org.freedesktop.impl.portal.PermissionStore"}};
  auto n = namen.find(name);
  return n == namen.end() || warteAufName(n->second, 10000);
}

bool WaylandUmgebung::Toete(const std::string& name) {
  auto s = starts_.find(name);
  if (s == starts_.end() || !s->second.kind) return false;
  Kind* k = std::exchange(s->second.kind, nullptr);
  k->Toete();
  if (!k->WarteAufEnde(5s)) return false;
  // Gone with its pid, so that the end of the desktop signals no process that may have the pid now.
  std::erase_if(kinder_, [k](const std::unique_ptr<Kind>& p) { return p.get() == k; });
  return true;
}

bool WaylandUmgebung::StarteNeu(const std::string& name) {
  auto s = starts_.find(name);
  if (s == starts_.end()) return false;
  auto argv = s->second.argv;
  auto extra = s->second.extra;
  kinder_.push_back(dienst(argv, extra));
  return bereit(name);
}

bool WaylandUmgebung::warteAufName(const std::string& name, int ms) {
  return warte(
      [&] {
        GVariant* r = rufe(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()), "(b)");
        if (!r) return false;
        gboolean da = FALSE;
        g_variant_get(r, "(b)", &da);
        g_variant_unref(r);
        return da == TRUE;
      },
      ms);
}

bool WaylandUmgebung::starte() {
  std::string konf = ordner_.Pfad() + "/bus.conf";
  {
    std::string text = busKonfiguration;
    text.replace(text.find("%LEER%"), 6, ordner_.Pfad() + "/leer");
    std::ofstream(konf) << text;
  }
  kinder_.push_back(dienst({"/usr/bin/dbus-daemon", "--config-file=" + konf, "--address=unix:path=" + laufzeit_ + "/bus",
                            "--nofork"}));
  if (!warte([&] { return istSocket(laufzeit_ + "/bus"); }, 5000)) return false;
  bus_ = g_dbus_connection_new_for_address_sync(
      ("unix:path=" + laufzeit_ + "/bus").c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus_) return false;
  g_dbus_connection_set_exit_on_close(bus_, FALSE);

  kinder_.push_back(dienst({"/usr/bin/pipewire"}));
  if (!warte([&] { return istSocket(laufzeit_ + "/pipewire-0"); }, 5000)) return false;
  kinder_.push_back(dienst({"/usr/bin/wireplumber"}));
  if (o_.kde) {
    // KWin's virtual outputs side by side, all of the first monitor's size; software rendering. The
    // test's own fake input and screenshots need KWin's permission checks off (the portal does not).
    std::string kwin = ordner_.Pfad() + "/kwin_wayland";
    std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
    auto x = monitore_.front().find('x');
    kinder_.push_back(dienst({kwin, "--virtual", "--socket", anzeige, "--width", monitore_.front().substr(0, x),
                              "--height", monitore_.front().substr(x + 1), "--output-count",
                              std::to_string(monitore_.size()), "--no-lockscreen", "--no-global-shortcuts",
                              "--no-kactivities"},
                             {{"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"},
                              {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                              {"LIBGL_ALWAYS_SOFTWARE", "1"}}));
  } else {
    std::vector<std::string> mutter = {"/usr/bin/mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", anzeige};
    for (const auto& m : monitore_) mutter.insert(mutter.end(), {"--virtual-monitor", m});
    kinder_.push_back(dienst(mutter));
  }
  kompositor_ = kinder_.back()->Pid();
  if (!warte([&] { return istSocket(laufzeit_ + "/" + anzeige); }, 15000) ||
      !warteAufName(o_.kde ? "org.kde.KWin" : "org.gnome.Mutter.ScreenCast", 15000)) {
    fehler_ = "the compositor did not come up";
    return false;
  }

  // The session manager stand-in, served on a thread of its own.
  kontext_ = g_main_context_new();
  schleife_ = g_main_loop_new(kontext_, FALSE);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(kontext_);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(sitzungsManager, nullptr);
    static const GDBusInterfaceVTable tabelle = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant* p,
            GDBusMethodInvocation* aufruf, gpointer selbst) {
          auto* u = static_cast<WaylandUmgebung*>(selbst);
          std::lock_guard l(u->mu_);
          ++u->aufrufe_;
          std::string m = methode;
          if (m == "Inhibit") {
            std::uint32_t keks = static_cast<std::uint32_t>(u->kekse_.size() + 1);
            u->kekse_[keks] = true;
            g_dbus_method_invocation_return_value(aufruf, g_variant_new("(u)", keks));
          } else if (m == "Uninhibit") {
            std::uint32_t keks = 0;
            g_variant_get(p, "(u)", &keks);
            u->kekse_[keks] = false;
            g_dbus_method_invocation_return_value(aufruf, nullptr);
          } else {
            bool irgendeine = false;
            for (auto& [k, an] : u->kekse_) irgendeine = irgendeine || an;
            g_dbus_method_invocation_return_value(aufruf, g_variant_new("(b)", irgendeine));
          }
        },
        nullptr, nullptr, {}};
    objekt_ = g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", info->interfaces[0], &tabelle, this,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(info);
    name_ = g_bus_own_name_on_connection(bus_, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                         nullptr, nullptr);
    g_main_loop_run(schleife_);
    g_main_context_pop_thread_default(kontext_);
  });

  // The backends look for the session manager when they start.
  if (!warteAufName("org.gnome.SessionManager", 5000)) return false;
  kinder_.push_back(dienst({"/usr/libexec/xdg-permission-store"}));
  std::vector<std::string> namen = {"org.freedesktop.impl.portal.PermissionStore", "org.gnome.SessionManager"};
  if (o_.kde) {
    kinder_.push_back(dienst({"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"}, {{"QT_QPA_PLATFORM", "wayland"}}));
    namen.push_back("org.freedesktop.impl.portal.desktop.kde");
  } else {
    kinder_.push_back(dienst({"/usr/libexec/xdg-desktop-portal-gnome"}));
    kinder_.push_back(dienst({"/usr/libexec/xdg-desktop-portal-gtk"}));
    namen.insert(namen.end(), {"org.freedesktop.impl.portal.desktop.gnome", "org.freedesktop.impl.portal.desktop.gtk"});
  }
  // The portal asks its backends what they offer when it starts: they must be there first.
  for (const auto& n : namen)
    if (!warteAufName(n, 15000)) {
      fehler_ = std::string("no ") + n;
      return false;
    }
  // A portal folder of its own where the desktop is to offer no remote desktop: the backends' files
  // without that interface.
  std::map<std::string, std::string> portale;
  if (o_.ohneFernsteuerung) {
    std::string ordner = ordner_.Pfad() + "/portale";
    std::filesystem::create_directories(ordner);
    for (const char* name : {"gnome.portal", "gtk.portal"}) {
      std::ifstream ein(std::string("/usr/share/xdg-desktop-portal/portals/") + name);
      std::ofstream aus(ordner + "/" + name);
      for (std::string zeile; std::getline(ein, zeile);) {
        if (zeile.starts_with("Interfaces="))
          for (std::string weg = "org.freedesktop.impl.portal.RemoteDesktop;"; zeile.find(weg) != std::string::npos;)
            zeile.erase(zeile.find(weg), weg.size());
        aus << zeile << "\n";
      }
    }
    portale["XDG_DESKTOP_PORTAL_DIR"] = ordner;
  }
  kinder_.push_back(dienst({"/usr/libexec/xdg-desktop-portal"}, portale));
  return warteAufName("org.freedesktop.portal.Desktop", 10000);
}

WaylandUmgebung::~WaylandUmgebung() {
  if (bus_ && !fern_.empty())
    if (GVariant* r = rufe(bus_, "org.gnome.Mutter.RemoteDesktop", fern_, "org.gnome.Mutter.RemoteDesktop.Session",
                           "Stop", nullptr))
      g_variant_unref(r);
  for (auto& f : fenster_) ::kill(f->Pid(), SIGTERM);
  fenster_.clear();
  if (schleife_) {
    g_main_loop_quit(schleife_);
    thread_.join();
    g_main_loop_unref(schleife_);
    g_main_context_unref(kontext_);
  }
  // What the desktop's services said, when a test failed: the compositor's and the portals' complaints.
  if (::testing::Test::HasFailure())
    for (auto& k : kinder_)
      if (k) {
        auto zeilen = k->Fehler();
        for (std::size_t i = zeilen.size() > 40 ? zeilen.size() - 40 : 0; i < zeilen.size(); ++i)
          std::fprintf(stderr, "[%d] %s\n", k->Pid(), zeilen[i].c_str());
      }
  // In reverse order of the start, each by its pid: asked to end, then waited for (killed when it hangs).
  for (auto it = kinder_.rbegin(); it != kinder_.rend(); ++it) {
    if (*it) ::kill((*it)->Pid(), SIGTERM);
    it->reset();
  }
  if (bus_) {
    if (objekt_) g_dbus_connection_unregister_object(bus_, objekt_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // The document portal was never started; its mount would be here if it had been.
  std::string doc = laufzeit_ + "/doc";
  if (std::filesystem::exists(doc)) std::system(("fusermount3 -u '" + doc + "' 2>/dev/null").c_str());
}

Kind* WaylandUmgebung::Fenster(const std::string& farbe, int monitor, bool wechsel) {
  std::vector<std::string> argv{Gebaut("tests/wayland/tandril-testfenster"), farbe, std::to_string(monitor)};
  if (wechsel) argv.push_back("wechsel");
  fenster_.push_back(std::make_unique<Kind>(argv, Umgebung()));
  if (!fenster_.back()->WarteAufAusgabe([](const std::string& z) { return z == R"({"bereit":true})"; }, 10s))
    return nullptr;
  std::this_thread::sleep_for(300ms);  // full screen is set after the first picture
  return fenster_.back().get();
}

int WaylandUmgebung::Hemmungen() {
  std::lock_guard l(mu_);
  int n = 0;
  for (auto& [k, an] : kekse_) n += an;
  return n;
}

int WaylandUmgebung::Aufrufe() {
  std::lock_guard l(mu_);
  return aufrufe_;
}

std::vector<pid_t> WaylandUmgebung::Pids() const {
  std::vector<pid_t> p;
  for (const auto& k : kinder_)
    if (k) p.push_back(k->Pid());
  return p;
}

bool WaylandUmgebung::MerkeFreigabe(const std::string& token, const std::vector<std::string>& serien) {
  // The GNOME portal's restore data: its name, version 1, creation and last use, and per monitor a
  // number, the source type (1: monitor) and the monitor's match text.
  GVariantBuilder quellen;
  g_variant_builder_init(&quellen, G_VARIANT_TYPE("a(uuv)"));
  for (std::size_t i = 0; i < serien.size(); ++i)
    g_variant_builder_add(&quellen, "(uuv)", static_cast<std::uint32_t>(i), 1u,
                          g_variant_new_string(("MetaVendor:MetaVirtualMonitor:" + serien[i]).c_str()));
  gint64 jetzt = g_get_real_time();
  GVariant* daten = g_variant_new("(suv)", "GNOME", 1u, g_variant_new("(xxa(uuv))", jetzt, jetzt, &quellen));
  const char* store = "org.freedesktop.impl.portal.PermissionStore";
  const char* pfad = "/org/freedesktop/impl/portal/PermissionStore";
  GVariant* r = rufe(bus_, store, pfad, store, "SetValue", g_variant_new("(sbsv)", "screencast", TRUE, token.c_str(), daten));
  if (!r) return false;
  g_variant_unref(r);
  const char* ja[] = {"yes", nullptr};
  r = rufe(bus_, store, pfad, store, "SetPermission", g_variant_new("(sbss^as)", "screencast", TRUE, token.c_str(), "", ja));
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

bool WaylandUmgebung::FreigabeGemerkt(const std::string& token) {
  const char* store = "org.freedesktop.impl.portal.PermissionStore";
  GVariant* r = rufe(bus_, store, "/org/freedesktop/impl/portal/PermissionStore", store, "Lookup",
                     g_variant_new("(ss)", "screencast", token.c_str()));
  if (r) g_variant_unref(r);
  return r != nullptr;
}

bool WaylandUmgebung::fernsteuerung() {
  if (!fern_.empty()) return true;
  const char* rd = "org.gnome.Mutter.RemoteDesktop";
  const char* sc = "org.gnome.Mutter.ScreenCast";
  GVariant* r = rufe(bus_, rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession", nullptr, "(o)");
  if (!r) return false;
  const char* p = nullptr;
  g_variant_get(r, "(&o)", &p);
  fern_ = p;
  g_variant_unref(r);
  r = rufe(bus_, rd, fern_, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)");
  if (!r) return false;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string id = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "remote-desktop-session-id", g_variant_new_string(id.c_str()));
  r = rufe(bus_, sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession", g_variant_new("(a{sv})", &b), "(o)");
  if (!r) return false;
  g_variant_get(r, "(&o)", &p);
  bild_ = p;
  g_variant_unref(r);
  r = rufe(bus_, sc, bild_, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
           g_variant_new("(sa{sv})", "Meta-0", nullptr), "(o)");
  if (!r) return false;
  g_variant_get(r, "(&o)", &p);
  strom_ = p;
  g_variant_unref(r);
  // The stream's node is announced once the session starts: heard on a context of this thread.
  GMainContext* hier = g_main_context_new();
  g_main_context_push_thread_default(hier);
  guint abo = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", strom_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer d) {
        guint32 n = 0;
        g_variant_get(p, "(u)", &n);
        static_cast<std::atomic<std::uint32_t>*>(d)->store(n);
      },
      &knoten_, nullptr);
  r = rufe(bus_, rd, fern_, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
  if (r) g_variant_unref(r);
  auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (r && knoten_ == 0 && std::chrono::steady_clock::now() < bis) g_main_context_iteration(hier, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g_dbus_connection_signal_unsubscribe(bus_, abo);
  g_main_context_pop_thread_default(hier);
  g_main_context_unref(hier);
  if (!r) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

bool WaylandUmgebung::kdeEingabe() {
  if (kdeEingabe_) return kdeEingabe_->f != nullptr;
  kdeEingabe_ = std::make_unique<KdeEingabe>();
  auto& k = *kdeEingabe_;
  k.d = wl_display_connect(anzeige);
  if (!k.d) return false;
  static const wl_registry_listener horcher = {
      .global =
          [](void* p, wl_registry* r, uint32_t id, const char* iface, uint32_t v) {
            if (std::strcmp(iface, org_kde_kwin_fake_input_interface.name) == 0)
              static_cast<KdeEingabe*>(p)->f = static_cast<org_kde_kwin_fake_input*>(
                  wl_registry_bind(r, id, &org_kde_kwin_fake_input_interface, std::min<uint32_t>(v, 4)));
          },
      .global_remove = [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry* r = wl_display_get_registry(k.d);
  wl_registry_add_listener(r, &horcher, &k);
  wl_display_roundtrip(k.d);
  wl_registry_destroy(r);
  if (!k.f) return false;
  org_kde_kwin_fake_input_authenticate(k.f, "Tandril-Test", "Klicks in die Dialoge des Tests");
  wl_display_roundtrip(k.d);
  return true;
}

bool WaylandUmgebung::Klicke(double x, double y) {
  if (o_.kde) {
    // Not through the corner: KWin's screen edges act there.
    if (!kdeEingabe()) return false;
    for (auto [px, py] : {std::pair{x - 1, y - 1}, {x, y}, {x + 1, y + 1}}) {
      kdeEingabe_->zeiger(px, py);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (bool unten : {true, false}) {
      kdeEingabe_->knopf(unten);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  if (!fernsteuerung()) return false;
  const char* rd = "org.gnome.Mutter.RemoteDesktop";
  const char* s = "org.gnome.Mutter.RemoteDesktop.Session";
  // A press right after the first motion can be lost: a second small motion and pauses between. The
  // pointer comes from the monitor's corner, so that the window under it is entered anew (a window that
  // appeared under a resting pointer at times took no clicks).
  for (auto [px, py] : {std::pair{0.0, 0.0}, {x, y}, {x + 1, y + 1}}) {
    GVariant* r = rufe(bus_, rd, fern_, s, "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", strom_.c_str(), px, py));
    if (!r) return false;
    g_variant_unref(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  for (gboolean unten : {gboolean(TRUE), gboolean(FALSE)}) {
    GVariant* r = rufe(bus_, rd, fern_, s, "NotifyPointerButton", g_variant_new("(ib)", 0x110, unten));
    if (!r) return false;
    g_variant_unref(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::optional<std::string> WaylandUmgebung::Zwischenablage() {
  if (o_.kde || !fernsteuerung()) return std::nullopt;
  const char* rd = "org.gnome.Mutter.RemoteDesktop";
  const char* s = "org.gnome.Mutter.RemoteDesktop.Session";
  if (!ablage_) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    GVariant* r = rufe(bus_, rd, fern_, s, "EnableClipboard", g_variant_new("(a{sv})", &b));
    if (!r) return std::nullopt;
    g_variant_unref(r);
    ablage_ = true;
  }
  GUnixFDList* fds = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, rd, fern_.c_str(), s, "SelectionRead", g_variant_new("(s)", "text/plain;charset=utf-8"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, nullptr);
  if (!r) return std::nullopt;  // nothing on the clipboard
  gint32 i = 0;
  g_variant_get(r, "(h)", &i);
  g_variant_unref(r);
  int fd = fds ? g_unix_fd_list_get(fds, i, nullptr) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) return std::nullopt;
  // The owner writes the text and closes; one that hangs ends the read after 5 s.
  std::string text;
  char puffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n <= 0) break;
    text.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool WaylandUmgebung::Taste(int evdev) {
  if (o_.kde) {
    if (!kdeEingabe()) return false;
    for (bool unten : {true, false}) {
      org_kde_kwin_fake_input_keyboard_key(kdeEingabe_->f, static_cast<uint32_t>(evdev), unten ? 1 : 0);
      wl_display_roundtrip(kdeEingabe_->d);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
  }
  if (!fernsteuerung()) return false;
  for (gboolean unten : {gboolean(TRUE), gboolean(FALSE)}) {
    GVariant* r = rufe(bus_, "org.gnome.Mutter.RemoteDesktop", fern_, "org.gnome.Mutter.RemoteDesktop.Session",
                       "NotifyKeyboardKeycode", g_variant_new("(ub)", static_cast<std::uint32_t>(evdev), unten));
    if (!r) return false;
    g_variant_unref(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return true;
}

}  // namespace tandril::test

namespace tandril::test {

// The screen cast's picture through the reader the program uses, kept open: the compositor sends only
// changes.
struct WaylandUmgebung::FotoStrom {
  std::unique_ptr<plattform::wayland::PipeWireStrom> strom;
  std::optional<Foto> letztes;
};

// KWin's screenshot of the first output, raw through a pipe (32 bits per pixel, blue first in memory).
std::optional<WaylandUmgebung::Foto> WaylandUmgebung::kdeFoto() {
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::uint8_t> daten;
  std::thread leser([&] {
    std::uint8_t puffer[65536];
    for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) daten.insert(daten.end(), puffer, puffer + n);
  });
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, rohr[1], nullptr);
  ::close(rohr[1]);
  GVariantBuilder optionen;
  g_variant_builder_init(&optionen, G_VARIANT_TYPE_VARDICT);
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen",
      g_variant_new("(sa{sv}h)", "Virtual-0", &optionen, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000,
      fds, nullptr, nullptr, nullptr);
  g_object_unref(fds);  // closes the writing end: the reader ends with KWin's last write
  leser.join();
  ::close(rohr[0]);
  if (!r) return std::nullopt;
  GVariant* e = nullptr;
  g_variant_get(r, "(@a{sv})", &e);
  guint32 w = 0, h = 0, zeile = 0;
  g_variant_lookup(e, "width", "u", &w);
  g_variant_lookup(e, "height", "u", &h);
  g_variant_lookup(e, "stride", "u", &zeile);
  g_variant_unref(e);
  g_variant_unref(r);
  if (w == 0 || h == 0 || zeile < w * 4 || daten.size() < static_cast<std::size_t>(zeile) * h) return std::nullopt;
  Foto f{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (guint32 y = 0; y < h; ++y)
    std::memcpy(f.bgrx.data() + static_cast<std::size_t>(y) * w * 4, daten.data() + static_cast<std::size_t>(y) * zeile,
                static_cast<std::size_t>(w) * 4);
  return f;
}

std::optional<WaylandUmgebung::Foto> WaylandUmgebung::Fotografiere() {
  if (o_.kde) return kdeFoto();
  if (!fernsteuerung() || knoten_ == 0) return std::nullopt;
  if (!foto_) {
    auto strom = plattform::wayland::PipeWireStrom::Oeffne(-1, knoten_);
    if (!strom) return std::nullopt;
    foto_ = std::make_unique<FotoStrom>(FotoStrom{std::move(strom), std::nullopt});
  }
  auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    foto_->strom->Neues([&](const std::uint8_t* daten, int zeile, int w, int h) {
      Foto foto{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
      for (int y = 0; y < h; ++y)
        std::memcpy(foto.bgrx.data() + static_cast<std::size_t>(y) * w * 4, daten + static_cast<std::size_t>(y) * zeile,
                    static_cast<std::size_t>(w) * 4);
      foto_->letztes = std::move(foto);
    });
    if (foto_->letztes || std::chrono::steady_clock::now() > bis) return foto_->letztes;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

namespace {

struct Kasten {
  int x0, y0, x1, y1;
  int MitteX() const { return (x0 + x1) / 2; }
  int MitteY() const { return (y0 + y1) / 2; }
};

// GNOME's accent blue (the dialog's default button, a switch that is on) and its pale form (the button
// while nothing is chosen); the grey of a switch that is off.
bool nahe(std::array<int, 3> c, std::array<int, 3> z) {
  return std::abs(c[0] - z[0]) < 25 && std::abs(c[1] - z[1]) < 25 && std::abs(c[2] - z[2]) < 25;
}
bool blau(std::array<int, 3> c) { return nahe(c, {0x35, 0x84, 0xe4}); }
bool blass(std::array<int, 3> c) { return nahe(c, {0x90, 0xb7, 0xe7}); }
bool aus(std::array<int, 3> c) { return c == std::array<int, 3>{225, 225, 225}; }
bool weiss(std::array<int, 3> c) { return c == std::array<int, 3>{255, 255, 255}; }

// The dialog's "Share" button: the topmost area in blue or pale blue of at least 40 × 20 pixels.
std::optional<Kasten> teilenKnopf(const WaylandUmgebung::Foto& f) {
  auto knopf = [](std::array<int, 3> c) { return blau(c) || blass(c); };
  for (int y = 0; y < f.hoehe; y += 2)
    for (int x = 0; x < f.breite; x += 2) {
      if (!knopf(f.Farbe(x, y))) continue;
      Kasten k{x, y, x, y};
      while (k.x1 + 1 < f.breite && knopf(f.Farbe(k.x1 + 1, y))) ++k.x1;
      // measured beside the label
      int rand = std::min(k.x0 + 6, k.x1);
      while (k.y1 + 1 < f.hoehe && knopf(f.Farbe(rand, k.y1 + 1))) ++k.y1;
      if (k.x1 - k.x0 >= 40 && k.y1 - k.y0 >= 20) return k;
      x = k.x1;
    }
  return std::nullopt;
}

// Vertical runs of at least `hoehe` pixels at column x from y0 on that satisfy `passt`: their middles.
std::vector<int> laeufe(const WaylandUmgebung::Foto& f, int x, int y0, int hoehe, bool (*passt)(std::array<int, 3>)) {
  std::vector<int> mitten;
  for (int y = y0; y < f.hoehe;) {
    int anfang = y;
    while (y < f.hoehe && passt(f.Farbe(x, y))) ++y;
    if (y - anfang >= hoehe) mitten.push_back((anfang + y) / 2);
    if (y == anfang) ++y;
  }
  return mitten;
}

}  // namespace

// KDE's dialog ("Choose screens to share"), on the monitor under the pointer, has a tile per monitor
// below two others (a scroll away), "Allow restoring on future sessions" ticked, and "Share" disabled
// until a tile is chosen; KDE asks nothing about remote control outside Flatpak. Its places on a 1280 x
// 800 monitor.
bool WaylandUmgebung::beantworteKde(bool teilen, int ms, const std::string& bildDatei) {
  if (!kdeEingabe()) return false;
  auto& k = *kdeEingabe_;
  auto vorher = kdeFoto();
  // the dialog is there once monitor 0 looks different
  auto anders = [&] {
    auto f = kdeFoto();
    if (!f || !vorher) return false;
    std::size_t n = 0;
    for (std::size_t i = 0; i < f->bgrx.size(); i += 64) n += f->bgrx[i] != vorher->bgrx[i];
    return n > f->bgrx.size() / 64 / 20;
  };
  k.zeiger(640, 400);
  if (!warte(anders, ms)) {
    if (vorher && !bildDatei.empty()) vorher->Speichere(bildDatei);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (!teilen) return Taste(1);  // Escape
  k.zeiger(517, 400);
  org_kde_kwin_fake_input_axis(k.f, 0, wl_fixed_from_double(60));
  wl_display_roundtrip(k.d);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (auto [x, y] : {std::pair{517.0, 460.0}, {740.0, 460.0}, {757.0, 643.0}}) {
    Klicke(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (auto f = kdeFoto(); f && !bildDatei.empty()) f->Speichere(bildDatei);
  return true;
}

bool WaylandUmgebung::BeantworteDialog(bool teilen, bool steuerung, int ms, const std::string& bildDatei) {
  if (o_.kde) return beantworteKde(teilen, ms, bildDatei);
  auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::optional<Foto> f;
  std::optional<Kasten> knopf;
  auto sieh = [&] {
    f = Fotografiere();
    knopf = f ? teilenKnopf(*f) : std::nullopt;
    return knopf.has_value();
  };
  auto misslungen = [&] {
    if (f && !bildDatei.empty()) {
      std::filesystem::create_directories(std::filesystem::path(bildDatei).parent_path());
      f->Speichere(bildDatei);
    }
    return false;
  };
  auto warte = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  // Whether the screen shows what `gilt` looks for (a click's effect) within 10 s. A click is repeated only
  // after that: on a busy machine the dialog may take seconds, and the screen cast's last picture may still
  // be from before the click. A repeated click would undo the first, or, once the dialog has gone, land on
  // the window behind it and raise that over the program's.
  auto zeigt = [&](const std::function<bool()>& gilt) {
    auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;; warte(100)) {
      sieh();
      if (gilt()) return true;
      if (std::chrono::steady_clock::now() > frist) return false;
    }
  };
  while (!sieh() && std::chrono::steady_clock::now() < bis) warte(100);
  if (!knopf) return misslungen();
  // A dialog takes clicks only a while after it appeared: earlier ones are lost.
  warte(1500);
  // GNOME's dialog, centred on the monitor: "Cancel" at the left of its header, "Share" at the right;
  // below, rows on white (monitors, the remote-interaction switch) on a lighter grey.
  const int rechts = knopf->x1 + 6, links = f->breite - rechts, kopf = knopf->MitteY();
  const int schalterX = rechts - 55;
  if (teilen) {
    // Every monitor row not chosen yet (white, without a switch) is clicked: all monitors are shared.
    auto offen = [&] {
      std::vector<int> zeilen;
      for (int y : laeufe(*f, links + 40, kopf + 40, 30, weiss))
        if (weiss(f->Farbe(schalterX, y)) && weiss(f->Farbe(schalterX - 25, y))) zeilen.push_back(y);
      return zeilen;
    };
    for (int versuch = 0;; ++versuch) {
      if (!sieh()) return misslungen();
      auto zeilen = offen();
      if (zeilen.empty() && blau(f->Farbe(knopf->MitteX(), knopf->y0 + 2))) break;
      if (versuch == 5) return misslungen();
      if (zeilen.empty()) warte(500);
      for (int y : zeilen) Klicke(links + 100, y);
      if (!zeilen.empty()) zeigt([&] { return knopf && offen().empty(); });
    }
    // The switch's knob lies on its right when it is on, on its left when off.
    auto an = [&] { return !laeufe(*f, schalterX - 25, kopf + 40, 15, blau).empty(); };
    for (int versuch = 0; steuerung; ++versuch) {
      if (!sieh()) return misslungen();
      if (an()) break;
      auto ab = laeufe(*f, schalterX, kopf + 40, 15, aus);
      if (ab.empty() || versuch == 5) return misslungen();
      Klicke(schalterX, ab.front());
      zeigt([&] { return knopf && an(); });
    }
  }
  for (int versuch = 0; versuch < 5; ++versuch) {
    if (!sieh()) return true;
    Klicke(teilen ? knopf->MitteX() : links + 50, kopf);
    if (zeigt([&] { return !knopf; })) return true;
  }
  return misslungen();
}

std::array<int, 3> WaylandUmgebung::Foto::Farbe(int x, int y) const {
  if (x < 0 || y < 0 || x >= breite || y >= hoehe) return {-1, -1, -1};
  const std::uint8_t* p = bgrx.data() + (static_cast<std::size_t>(y) * breite + x) * 4;
  return {p[2], p[1], p[0]};
}

void WaylandUmgebung::Foto::Speichere(const std::string& pfad) const {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(breite) * hoehe * 3);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i)
    for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = bgrx[i * 4 + 2 - k];
  GdkPixbuf* b = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, breite, hoehe, breite * 3,
                                          nullptr, nullptr);
  gdk_pixbuf_save(b, pfad.c_str(), "png", nullptr, nullptr);
  g_object_unref(b);
}

}  // namespace tandril::test
