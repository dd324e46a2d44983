#include "wayland/umgebung.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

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

WaylandUmgebung::WaylandUmgebung(std::vector<std::string> monitore) : monitore_(std::move(monitore)) {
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
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"HOME", heim_.Pfad()},
          {"XDG_DATA_HOME", heim_.Pfad() + "/.local/share"},
          {"XDG_CONFIG_HOME", heim_.Pfad() + "/.config"},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"},
          {"DISPLAY", ""}};
}

std::unique_ptr<Kind> WaylandUmgebung::dienst(std::vector<std::string> argv) {
  auto k = std::make_unique<Kind>(std::move(argv), Umgebung());
  return k;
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
  std::vector<std::string> mutter = {"/usr/bin/mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", anzeige};
  for (const auto& m : monitore_) mutter.insert(mutter.end(), {"--virtual-monitor", m});
  kinder_.push_back(dienst(mutter));
  if (!warte([&] { return istSocket(laufzeit_ + "/" + anzeige); }, 10000) ||
      !warteAufName("org.gnome.Mutter.ScreenCast", 10000))
    return false;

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
  kinder_.push_back(dienst({"/usr/libexec/xdg-desktop-portal-gnome"}));
  kinder_.push_back(dienst({"/usr/libexec/xdg-desktop-portal-gtk"}));
  // The portal asks its backends what they offer when it starts: they must be there first.
  for (const char* n : {"org.freedesktop.impl.portal.PermissionStore", "org.freedesktop.impl.portal.desktop.gnome",
                        "org.freedesktop.impl.portal.desktop.gtk", "org.gnome.SessionManager"})
    if (!warteAufName(n, 10000)) {
      fehler_ = std::string("no ") + n;
      return false;
    }
  kinder_.push_back(dienst({"/usr/libexec/xdg-desktop-portal"}));
  return warteAufName("org.freedesktop.portal.Desktop", 10000);
}

WaylandUmgebung::~WaylandUmgebung() {
  if (bus_ && !fern_.empty())
    if (GVariant* r = rufe(bus_, "org.gnome.Mutter.RemoteDesktop", fern_, "org.gnome.Mutter.RemoteDesktop.Session",
                           "Stop", nullptr))
      g_variant_unref(r);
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
  r = rufe(bus_, rd, fern_, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
  if (!r) return false;
  g_variant_unref(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

bool WaylandUmgebung::Klicke(double x, double y) {
  if (!fernsteuerung()) return false;
  const char* rd = "org.gnome.Mutter.RemoteDesktop";
  const char* s = "org.gnome.Mutter.RemoteDesktop.Session";
  // A press right after the first motion can be lost: a second small motion and pauses between.
  for (double d : {0.0, 1.0}) {
    GVariant* r = rufe(bus_, rd, fern_, s, "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", strom_.c_str(), x + d, y + d));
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

bool WaylandUmgebung::Taste(int evdev) {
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
