/*
 * Asks the desktop portal over D-Bus for a shared screen and, where it is offered, for control of
 * pointer and keyboard. `Bus` holds the connection and a thread on which signals arrive;
 * `Freigabe` runs the conversation on a second thread: create a session, select devices and
 * sources, start, place the streams. The outcome is kept in `stand_` under `mu_`, and waiters
 * follow it through `cv_`. Once it is Laeuft, streams can be opened and input goes out. The
 * customer, the portal or the program may end it at any point, also in the middle of the
 * conversation.
 */
#include "plattform/linux/wayland/portal.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "basis/aufgaben.h"
#include "basis/umgebung.h"
#include "plattform/linux/schale.h"
#include "plattform/linux/wayland/kde.h"
#include "plattform/linux/wayland/pipewire_strom.h"

namespace tandril::plattform::wayland {

namespace {

constexpr const char* ziel = "org.freedesktop.portal.Desktop";
constexpr const char* objekt = "/org/freedesktop/portal/desktop";
constexpr const char* bildIface = "org.freedesktop.portal.ScreenCast";
constexpr const char* fernIface = "org.freedesktop.portal.RemoteDesktop";

// Bits of the portal's flags.
constexpr std::uint32_t tastatur = 1, zeiger = 2;
constexpr std::uint32_t monitor = 1;
constexpr std::uint32_t cursorVersteckt = 1, cursorImBild = 2, cursorDaten = 4;
// The permission lasts until the user revokes it; the portal hands out a token with which a later
// session restores it.
constexpr std::uint32_t merkeDauerhaft = 2;

// How long the customer may take over the desktop's dialog.
constexpr basis::Dauer dialogFrist{std::chrono::minutes(10)};
// For the steps that wait for the portal alone, not for a person.
constexpr basis::Dauer schrittFrist{20'000};

// Takes the error over and frees it; null gives a general text.
std::string fehlerText(GError* e) {
  std::string t = e ? e->message : "unbekannter Fehler";
  if (e) g_error_free(e);
  return t;
}

// Only the first line counts. No path, no file and an empty line all mean no token, and then the
// desktop shows its dialog.
std::optional<std::string> liesToken(const std::string& datei) {
  if (datei.empty()) return std::nullopt;
  std::ifstream f(datei);
  std::string t;
  if (!std::getline(f, t) || t.empty()) return std::nullopt;
  return t;
}

// The token is a permission of this user's desktop: readable by the user only.
void schreibeToken(const std::string& datei, const std::string& token) {
  if (datei.empty()) return;
  // Written beside the target and renamed over it, so that a reader finds the old token or the new
  // one but no half-written file.
  std::string neu = datei + ".neu";
  int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = token + "\n";
  // A short write, for instance on a full disk, counts as failure; the new file is then removed
  // and the old token stays.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || ::rename(neu.c_str(), datei.c_str()) != 0) ::unlink(neu.c_str());
}

}  // namespace

namespace ende {
// Each of these ends has two texts: the first speaks about the customer, the second to the
// customer.
const Aufnahmeende Abgebrochen{
    "Der Kunde hat die Freigabe des Bildschirms im Dialog seines Desktops abgebrochen.",
    "Die Werkstatt sieht Ihren Bildschirm nicht, weil Sie die Freigabe im Dialog Ihres Desktops abgebrochen haben. Mit "
    "„Bildschirm freigeben“ können Sie ihn wieder freigeben."};
const Aufnahmeende Beendet{
    "Der Kunde hat die Freigabe des Bildschirms an seinem Desktop beendet.",
    "Die Werkstatt sieht Ihren Bildschirm nicht, weil die Freigabe an Ihrem Desktop beendet wurde. Mit „Bildschirm "
    "freigeben“ können Sie ihn wieder freigeben."};
const Aufnahmeende KeinPortal{
    "Der Desktop des Kunden bietet keine Bildschirmfreigabe an (xdg-desktop-portal fehlt oder antwortet nicht).",
    "Die Werkstatt sieht Ihren Bildschirm nicht: Ihr Desktop bietet keine Bildschirmfreigabe an (der Dienst "
    "xdg-desktop-portal fehlt oder antwortet nicht)."};
// Also what Warum gives for Stand::Fehler when no other reason was set.
const Aufnahmeende PortalWeg{
    "Der Dienst für die Bildschirmfreigabe (xdg-desktop-portal) ist am Desktop des Kunden ausgefallen.",
    "Die Werkstatt sieht Ihren Bildschirm nicht: Der Dienst Ihres Desktops für die Bildschirmfreigabe ist ausgefallen. "
    "Mit „Bildschirm freigeben“ können Sie es noch einmal versuchen."};
const Aufnahmeende KeinPipeWire{
    "Am Desktop des Kunden läuft PipeWire nicht: Der Bildschirm lässt sich nicht übertragen.",
    "Die Werkstatt sieht Ihren Bildschirm nicht: Der Dienst PipeWire, über den Ihr Desktop den Bildschirm überträgt, "
    "läuft nicht. Mit „Bildschirm freigeben“ können Sie es noch einmal versuchen."};
const Aufnahmeende Abgerissen{
    "Die Übertragung des Bildschirms ist am Desktop des Kunden abgerissen (PipeWire oder der Dienst für die "
    "Bildschirmfreigabe ist ausgefallen).",
    "Die Werkstatt sieht Ihren Bildschirm nicht mehr: Die Übertragung an Ihrem Desktop ist abgerissen. Mit "
    "„Bildschirm freigeben“ können Sie es noch einmal versuchen."};
const Aufnahmeende KeinBild{
    "Der Desktop des Kunden liefert für diesen Bildschirm kein Bild.",
    "Die Werkstatt sieht Ihren Bildschirm nicht: Ihr Desktop liefert kein Bild davon. Mit „Bildschirm freigeben“ "
    "können Sie es noch einmal versuchen."};
const Aufnahmeende NichtGeteilt{
    "Der Kunde hat diesen Bildschirm im Dialog seines Desktops nicht freigegeben.",
    "Die Werkstatt sieht den gewünschten Bildschirm nicht: Er wurde im Dialog Ihres Desktops nicht freigegeben. Mit "
    "„Bildschirm freigeben“ können Sie ihn freigeben."};
}  // namespace ende

std::unique_ptr<Bus> Bus::Verbinde() {
  GDBusConnection* c = schale::NeueBusVerbindung();
  if (!c) return nullptr;
  return std::unique_ptr<Bus>(new Bus(c));
}

Bus::Bus(GDBusConnection* c) : c_(c), kontext_(g_main_context_new()), schleife_(g_main_loop_new(kontext_, FALSE)) {
  // Request paths spell the unique name without its colon and with underscores for points.
  absender_ = g_dbus_connection_get_unique_name(c_) + 1;
  // The `+ 1` above skips the colon and the loop replaces the points: \":1.42\" becomes \"1_42\".
  // Frage needs this form to work out where an answer will arrive.
  for (char& z : absender_)
    if (z == '.') z = '_';
  // GDBus delivers a signal in the context that was the thread's default when it was subscribed.
  // Making `kontext_` the default here is what brings the signals of Abonniere to this thread.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(kontext_);
    g_main_loop_run(schleife_);
    g_main_context_pop_thread_default(kontext_);
  });
}

// The thread ends first, so that no callback runs while the connection goes away. Subscriptions
// must be gone before that: their destructor hands work to this thread and waits for it.
Bus::~Bus() {
  g_main_loop_quit(schleife_);
  thread_.join();
  g_dbus_connection_close_sync(c_, nullptr, nullptr);
  g_object_unref(c_);
  g_main_loop_unref(schleife_);
  g_main_context_unref(kontext_);
}

// Runs `f` on the bus thread and waits for it, up to an hour, so that callers may capture their
// locals by reference. Called on the bus thread itself, it runs `f` at once instead of queueing
// it.
void Bus::imThread(std::function<void()> f) {
  auto fertig = std::make_shared<basis::EinPlatz<bool>>();
  auto* auftrag = new std::function<void()>([f = std::move(f), fertig] {
    f();
    fertig->Lege(true);
  });
  g_main_context_invoke_full(
      kontext_, G_PRIORITY_DEFAULT,
      +[](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        // The job runs once; the function passed last then deletes it.
        return G_SOURCE_REMOVE;
      },
      auftrag, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  fertig->Nimm(basis::Kontext(), basis::Dauer(std::chrono::hours(1)));
}

// Process id and counter keep the names apart: process 4711 gets \"tandril4711_1\", then
// \"tandril4711_2\". Only letters, digits and underscores may appear, because the token becomes
// part of an object path.
std::string Bus::Token() {
  std::lock_guard l(mu_);
  return "tandril" + std::to_string(getpid()) + "_" + std::to_string(++zaehler_);
}

// Blocks the calling thread until the portal answers or `ms` have passed. An answer of another
// type than `antwortTyp` counts as an error; null accepts any type. A floating `argumente` is used
// up by the call.
std::expected<Variant, std::string> Bus::Rufe(const char* iface, const char* methode, GVariant* argumente,
                                              const char* antwortTyp, int ms) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c_, ziel, objekt, iface, methode, argumente,
                                            antwortTyp ? G_VARIANT_TYPE(antwortTyp) : nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, ms, nullptr, &e);
  if (!r) return std::unexpected(fehlerText(e));
  return Variant(r);
}

// Waits up to 2 seconds for the portal's reply and keeps only whether it came without an error.
bool Bus::Schicke(const char* iface, const char* methode, GVariant* argumente) {
  return Rufe(iface, methode, argumente, nullptr, 2000).has_value();
}

// Null when the interface or the property does not exist or the call fails; frage uses this to
// find out what the portal offers.
Variant Bus::Eigenschaft(const char* iface, const char* name) {
  auto r = Rufe("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)", 3000);
  if (!r) return nullptr;
  GVariant* v = nullptr;
  // Unpacking \"v\" yields a reference of its own, which the returned Variant takes over.
  g_variant_get(r->get(), "(v)", &v);
  return Variant(v);
}

// Removed on the thread that delivers the signals, so the handler cannot be in the middle of a
// call. The caller waits for that thread and must not hold a lock the handler wants, or both would
// wait for ever.
Bus::Abo::~Abo() {
  guint id = id_;
  GDBusConnection* c = bus_.c_;
  bus_.imThread([c, id] { g_dbus_connection_signal_unsubscribe(c, id); });
}

std::unique_ptr<Bus::Abo> Bus::Abonniere(const char* iface, const char* signal, const std::string& pfad,
                                         std::function<void(GVariant*)> f) {
  // GDBus gets a shared pointer of its own to the handler and deletes it when it has finished with
  // the subscription.
  auto rueck = std::make_shared<std::function<void(GVariant*)>>(std::move(f));
  guint id = 0;
  // Subscribed on the bus thread, so that the signal is delivered there.
  imThread([&] {
    id = g_dbus_connection_signal_subscribe(
        c_, nullptr, iface, signal, pfad.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer d) {
          (**static_cast<std::shared_ptr<std::function<void(GVariant*)>>*>(d))(p);
        },
        new std::shared_ptr<std::function<void(GVariant*)>>(rueck),
        +[](gpointer d) { delete static_cast<std::shared_ptr<std::function<void(GVariant*)>>*>(d); });
  });
  return std::make_unique<Abo>(*this, id, rueck);
}

// Makes one portal request. The method call only returns a handle; the real answer comes later as
// a Response signal on a path made of sender and token, such as .../request/1_42/tandril4711_1.
// `argumente` gets the token and must pass it on as `handle_token`, or the signal would arrive on
// another path. An error means no answer; a refusal is an answer with a code other than 0.
std::expected<Bus::Antwort, std::string> Bus::Frage(const char* iface, const char* methode,
                                                    const std::function<GVariant*(const std::string&)>& argumente,
                                                    const basis::Kontext& k, basis::Dauer frist, const Gesund& gesund) {
  std::string token = Token();
  std::string pfad = std::string(objekt) + "/request/" + absender_ + "/" + token;
  // Subscribed before the call: the answer may come at once.
  auto platz = std::make_shared<basis::EinPlatz<Antwort>>();
  // The handler shares `platz` instead of pointing into this stack frame.
  auto abo = Abonniere("org.freedesktop.portal.Request", "Response", pfad, [platz](GVariant* p) {
    Antwort a;
    GVariant* ergebnis = nullptr;
    g_variant_get(p, "(u@a{sv})", &a.code, &ergebnis);
    a.ergebnis = Variant(ergebnis);
    platz->Lege(std::move(a));
  });
  // These 20 seconds cover only the call that hands back the request; the wait for the answer has
  // `frist`.
  auto r = Rufe(iface, methode, argumente(token), "(o)", 20'000);
  if (!r) return std::unexpected(r.error());
  const auto bis = basis::Uhr::now() + frist;
  std::optional<Antwort> a;
  std::optional<std::string> krank;
  while (!a && !k.Abgebrochen() && basis::Uhr::now() < bis && !krank) {
    // With a health check the wait goes in slices of at most 2 seconds, and the check runs after
    // each empty one: 3 seconds left make slices of 2 and 1. Without a check it is a single wait
    // up to the deadline.
    auto schritt = gesund ? std::min<basis::Dauer>(basis::Dauer(2000), std::chrono::duration_cast<basis::Dauer>(bis - basis::Uhr::now()))
                          : std::chrono::duration_cast<basis::Dauer>(bis - basis::Uhr::now());
    a = platz->Nimm(k, schritt);
    if (!a && gesund) krank = gesund();
  }
  if (!a) {
    // Nobody answered in time, or the caller gave up: the request (and its dialog) goes.
    g_dbus_connection_call(c_, ziel, pfad.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr, nullptr);
    // The health check's text is passed on unchanged, so that the caller can tell this cause from
    // a missing answer.
    return std::unexpected(krank.value_or("keine Antwort"));
  }
  return std::move(*a);
}

// The thread starts in the body, after the members in the initialiser list are set, because frage
// reads them.
Freigabe::Freigabe(Bus& bus, bool mitSteuerung, std::string tokenDatei, bool alteWahl)
    : bus_(bus), mitSteuerung_(mitSteuerung), tokenDatei_(std::move(tokenDatei)), alteWahl_(alteWahl) {
  task_ = std::thread([this] { frage(); });
}

// Schliesse cancels the waits of frage, so the join does not last until the dialog's deadline. The
// subscriptions go only after the join, as frage creates them, and before the other members, which
// their handlers use.
Freigabe::~Freigabe() {
  Schliesse();
  task_.join();
  geschlossen_.reset();
  portalWeg_.reset();
}

// The first end wins together with its reason: once the portal's loss has set Fehler and
// PortalWeg, the Beendet of a later Schliesse changes neither.
void Freigabe::setze(Stand s, const Aufnahmeende* warum) {
  {
    std::lock_guard l(mu_);
    // An end is final: a late answer does not bring a closed session back.
    if (stand_ != Stand::Fragt && stand_ != Stand::Laeuft) return;
    stand_ = s;
    if (warum) warum_ = *warum;
  }
  cv_.notify_all();
}

// A reason that was set comes before the general one for the state; none while the portal is still
// being asked or the sharing runs.
std::optional<Aufnahmeende> Freigabe::Warum() {
  std::lock_guard l(mu_);
  if (warum_) return warum_;
  switch (stand_) {
    case Stand::Abgebrochen: return ende::Abgebrochen;
    case Stand::Beendet: return ende::Beendet;
    case Stand::KeinPortal: return ende::KeinPortal;
    case Stand::Fehler: return ende::PortalWeg;
    default: return std::nullopt;
  }
}

// Records the failure and wakes the waiters, but leaves the session open at the portal until
// Schliesse.
void Freigabe::Scheitert(const Aufnahmeende& warum) { setze(Stand::Fehler, &warum); }

void Freigabe::OhneBild() {
  std::lock_guard l(mu_);
  ohneBild_ = true;
}

bool Freigabe::HatKeinBild() {
  std::lock_guard l(mu_);
  return ohneBild_;
}

bool Freigabe::OhneFernsteuerung() {
  std::lock_guard l(mu_);
  return ohneFern_;
}

// Waits until the question is settled or `k` ends. In the second case the result may still be
// Fragt.
Freigabe::Stand Freigabe::Warte(const basis::Kontext& k) {
  // Taking the mutex and letting it go before the notify closes the gap between a waiter's check
  // of the condition and its falling asleep; without it the wake-up could get lost.
  auto weg = k.BeiEnde([this] {
    { std::lock_guard l(mu_); }
    cv_.notify_all();
  });
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return stand_ != Stand::Fragt || k.Abgebrochen(); });
  return stand_;
}

Freigabe::Stand Freigabe::Jetzt() {
  std::lock_guard l(mu_);
  return stand_;
}

bool Freigabe::Steuerung() {
  std::lock_guard l(mu_);
  return stand_ == Stand::Laeuft && steuerung_;
}


std::vector<Strom> Freigabe::Stroeme() {
  std::lock_guard l(mu_);
  return stroeme_;
}

// Copies the handle and lets the lock go first, since the call to the portal may block for up to 5
// seconds.
int Freigabe::PipeWire() {
  std::string s;
  {
    std::lock_guard l(mu_);
    if (stand_ != Stand::Laeuft) return -1;
    s = sitzung_;
  }
  return pipeWire(s);
}

int Freigabe::pipeWire(const std::string& s) {
  // A connection of its own for every stream: two clients cannot share one.
  GUnixFDList* fds = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.Verbindung(), ziel, objekt, bildIface, "OpenPipeWireRemote", g_variant_new("(oa{sv})", s.c_str(), nullptr),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, nullptr);
  if (!r) return -1;
  gint index = -1;
  // The \"h\" in the reply is an index into the list of descriptors that came with it, not a
  // descriptor itself.
  g_variant_get(r, "(h)", &index);
  g_variant_unref(r);
  // This returns a duplicate that belongs to the caller; the list closes its own when it is
  // released.
  int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds) g_object_unref(fds);
  return fd;
}

// May be called repeatedly, as the destructor does after an earlier call: the handle is taken out
// under the lock, so a session gets one Close from here. The cancellation comes first and stops
// the conversation before its session goes. Close is sent without waiting for a reply.
void Freigabe::Schliesse() {
  stopp_.Schliesse();
  std::string s;
  {
    std::lock_guard l(mu_);
    s = sitzung_;
    sitzung_.clear();
  }
  if (!s.empty())
    g_dbus_connection_call(bus_.Verbindung(), ziel, s.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr, nullptr);
  setze(Stand::Beendet);
}

// Runs on `task_` from the first question to the running session. After each request the
// cancellation is checked before the answer: a cancelled request also comes back without one, and
// that must not be reported as a portal that fails.
void Freigabe::frage() {
  const basis::Kontext& k = stopp_.AlsKontext();
  // The options each request starts with; `handle_token` ties it to the path on which Frage
  // listens.
  auto optionen = [](const std::string& token) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return b;
  };
  auto scheitere = [this](Stand s, const Aufnahmeende* warum = nullptr) { setze(s, warum); };

  // The portal may go away while it asks or shares (its process ended): nobody would answer any more,
  // and what it shares stops.
  portalWeg_ = bus_.Abonniere("org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", [this](GVariant* p) {
    const char *name = nullptr, *alt = nullptr, *neu = nullptr;
    g_variant_get(p, "(&s&s&s)", &name, &alt, &neu);
    // An empty new owner means that the name is gone. A name that passes to a new owner is left
    // alone.
    if (std::string_view(name) != ziel || *neu) return;
    // State and reason are set before the cancellation, because frage returns without a word once
    // it is cancelled.
    setze(Stand::Fehler, &ende::PortalWeg);
    stopp_.Schliesse();
  });

  // The portal's versions decide what may be asked: restoring a session with control needs version 2
  // of the remote desktop portal; cursor positions as metadata need the screen cast portal to offer it.
  // A desktop whose portal has no remote desktop (wlroots desktops) shares the screen alone.
  std::uint32_t fernVersion = 0, cursorArten = 0;
  if (auto v = bus_.Eigenschaft(fernIface, "version")) fernVersion = g_variant_get_uint32(v.get());
  if (auto v = bus_.Eigenschaft(bildIface, "AvailableCursorModes")) cursorArten = g_variant_get_uint32(v.get());
  // Sharing the screen is the one thing that cannot be done without; a missing remote desktop only
  // takes away the control.
  if (!bus_.Eigenschaft(bildIface, "version")) return scheitere(Stand::KeinPortal);
  const bool steuern = mitSteuerung_ && fernVersion > 0;
  {
    std::lock_guard l(mu_);
    ohneFern_ = fernVersion == 0;
  }
  // The interface that creates the session must also start it. Sources are selected through the
  // screen cast interface in both cases.
  const char* iface = steuern ? fernIface : bildIface;
  // With control and version 1 no token is read, sent or stored, so the dialog comes up each time.
  const bool merken = !steuern || fernVersion >= 2;
  std::optional<std::string> token = merken && alteWahl_ ? liesToken(tokenDatei_) : std::nullopt;

  auto a = bus_.Frage(
      iface, "CreateSession",
      [&](const std::string& t) {
        auto b = optionen(t);
        // A second token with a number of its own: this one names the session, the other the
        // request.
        g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(bus_.Token().c_str()));
        return g_variant_new("(a{sv})", &b);
      },
      k, schrittFrist);
  if (k.Abgebrochen()) return;
  if (!a || a->code != 0) return scheitere(Stand::KeinPortal);
  const char* pfad = nullptr;
  if (!g_variant_lookup(a->ergebnis.get(), "session_handle", "&s", &pfad) || !pfad) return scheitere(Stand::KeinPortal);
  // `pfad` points into the answer, which the next request replaces, hence the copy.
  std::string sitzung = pfad;
  {
    std::lock_guard l(mu_);
    sitzung_ = sitzung;
  }
  // The desktop (or the customer through its indicator) may end the sharing at any time.
  // Closed while the dialog is open: the customer cancelled it (the portal's answer may come later).
  // A desktop whose PipeWire went away closes the sharing too: that is not the customer's doing.
  geschlossen_ = bus_.Abonniere("org.freedesktop.portal.Session", "Closed", sitzung, [this](GVariant*) {
    // Asked before the lock is taken, as it opens a socket.
    const bool pipeWire = PipeWireLaeuft();
    {
      std::lock_guard l(mu_);
      if (stand_ == Stand::Fragt) {
        // Set here and not through setze, because the new state depends on the old one and both
        // must be handled under one lock.
        stand_ = Stand::Abgebrochen;
      } else if (stand_ == Stand::Laeuft) {
        stand_ = pipeWire ? Stand::Beendet : Stand::Fehler;
        if (!pipeWire) warum_ = ende::KeinPipeWire;
      }
    }
    cv_.notify_all();
  });
  if (k.Abgebrochen()) return;

  if (steuern) {
    a = bus_.Frage(
        fernIface, "SelectDevices",
        [&](const std::string& t) {
          auto b = optionen(t);
          // 1 | 2 = 3 asks for keyboard and pointer together.
          g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(tastatur | zeiger));
          if (merken) {
            g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(merkeDauerhaft));
            if (token) g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
          }
          return g_variant_new("(oa{sv})", sitzung.c_str(), &b);
        },
        k, schrittFrist);
    if (k.Abgebrochen()) return;
    if (!a || a->code != 0) return scheitere(Stand::KeinPortal);
  }

  auto quellen = [&]() {
    return bus_.Frage(
      bildIface, "SelectSources",
      [&](const std::string& t) {
        auto b = optionen(t);
        g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(monitor));
        g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(TRUE));
        // The pointer as metadata: the picture stays free of it and its position is known; else drawn in.
        std::uint32_t cursor = (cursorArten & cursorDaten) ? cursorDaten
                               : (cursorArten & cursorImBild) ? cursorImBild
                                                               : cursorVersteckt;
        // From the portal's bits: 7 or 4 gives 4 (metadata), 3 or 2 gives 2 (drawn in), 1 or 0
        // gives 1 (hidden).
        g_variant_builder_add(&b, "{sv}", "cursor_mode", g_variant_new_uint32(cursor));
        // With control the token already went along with SelectDevices; here it is for sharing
        // without control.
        if (merken && !steuern) {
          g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(merkeDauerhaft));
          if (token) g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
        }
        return g_variant_new("(oa{sv})", sitzung.c_str(), &b);
      },
      k, schrittFrist);
  };
  a = quellen();
  // A token the portal does not take (damaged file, another desktop) only costs the dialog.
  if (!a && token && !steuern && !k.Abgebrochen()) {
    // `quellen` sees the token by reference, so the second attempt goes out without it.
    token.reset();
    a = quellen();
  }
  if (k.Abgebrochen()) return;
  if (!a || a->code != 0) return scheitere(Stand::KeinPortal);

  // Here the desktop shows its dialog (unless a restore token spares it). The desktop answers only once
  // it has set up the streams: without PipeWire it never would.
  a = bus_.Frage(
      iface, "Start",
      [&](const std::string& t) {
        auto b = optionen(t);
        return g_variant_new("(osa{sv})", sitzung.c_str(), "", &b);
      },
      k, dialogFrist, [] { return PipeWireLaeuft() ? std::nullopt : std::optional<std::string>("PipeWire"); });
  if (k.Abgebrochen()) return;
  // \"PipeWire\" is the text of the health check above; the two must stay the same.
  if (!a) return scheitere(Stand::Fehler, a.error() == "PipeWire" ? &ende::KeinPipeWire : &ende::PortalWeg);
  // Code 1 says that the user cancelled.
  if (a->code == 1) return scheitere(Stand::Abgebrochen);
  // Code 2, a dialog that ended in some other way, is treated like a cancellation; other codes are
  // failures.
  if (a->code != 0) return scheitere(a->code == 2 ? Stand::Abgebrochen : Stand::Fehler);

  GVariant* ergebnis = a->ergebnis.get();
  std::vector<Strom> stroeme;
  if (Variant liste{g_variant_lookup_value(ergebnis, "streams", G_VARIANT_TYPE("a(ua{sv})"))}) {
    GVariantIter it;
    g_variant_iter_init(&it, liste.get());
    std::uint32_t knoten = 0;
    GVariant* eigen = nullptr;
    while (g_variant_iter_next(&it, "(u@a{sv})", &knoten, &eigen)) {
      Strom s{.knoten = knoten};
      // A stream that names no type counts as a monitor, the only kind asked for.
      std::uint32_t art = monitor;
      g_variant_lookup(eigen, "source_type", "u", &art);
      s.monitor = art == monitor;
      int x = 0, y = 0, w = 0, h = 0;
      bool lage = g_variant_lookup(eigen, "position", "(ii)", &x, &y);
      bool groesse = g_variant_lookup(eigen, "size", "(ii)", &w, &h);
      // A position counts only together with a size. Without one the stream keeps `lage` unset and
      // goes to Ordne below.
      if (groesse) {
        s.x = x;
        s.y = y;
        s.breite = w;
        s.hoehe = h;
        s.lage = lage;
      }
      // Each step of the iteration hands out a reference to the properties, which is released
      // here.
      g_variant_unref(eigen);
      stroeme.push_back(s);
    }
  }
  std::uint32_t geraete = 0;
  g_variant_lookup(ergebnis, "devices", "u", &geraete);
  const char* neuesToken = nullptr;
  // A restore token is good for one use, so the one from this start replaces the stored one.
  if (merken && g_variant_lookup(ergebnis, "restore_token", "&s", &neuesToken) && neuesToken)
    schreibeToken(tokenDatei_, neuesToken);
  if (stroeme.empty()) return scheitere(Stand::Fehler, &ende::KeinBild);
  // Streams without a position (KDE) are placed on their outputs.
  if (std::ranges::any_of(stroeme, [](const Strom& s) { return !s.lage; }))
    Ordne(stroeme, PipeWireStrom::Namen(pipeWire(sitzung)), Ausgaenge());

  {
    std::lock_guard l(mu_);
    // A signal or Schliesse may have ended the session while the streams were being named and
    // placed.
    if (stand_ != Stand::Fragt) return;
    // Streams and control are in place before the state becomes Laeuft, so that a woken waiter
    // finds them.
    stroeme_ = std::move(stroeme);
    // Both devices are needed: if the customer grants only the keyboard, 1 & 3 gives 1, not 3, and
    // there is no control.
    steuerung_ = steuern && (geraete & (tastatur | zeiger)) == (tastatur | zeiger);
    zeigerVersatz_ = ZeigerVomLetztenStrom(basis::Umgebung("XDG_CURRENT_DESKTOP"), fernVersion);
  }
  setze(Stand::Laeuft);
  // The keyboard woken now, so that the first keys a technician sends are not lost.
  if (steuern) tastaturSitzung();
}

// The handle for input, or an empty string when nothing may be sent; the input methods then do
// nothing. They work with the copy, so `mu_` is free during their calls to the portal.
std::string Freigabe::eingabeSitzung() {
  std::lock_guard l(mu_);
  return stand_ == Stand::Laeuft && steuerung_ ? sitzung_ : std::string();
}

// Coordinates are pixels of the stream `knoten`. Where the portal counts from the last stream, the
// position is converted first and may need two motions.
void Freigabe::Zeiger(std::uint32_t knoten, double x, double y) {
  std::string s = eingabeSitzung();
  if (s.empty()) return;
  Zeigerweg weg{x, y};
  {
    std::lock_guard l(mu_);
    if (zeigerVersatz_) weg = WegZumZeiger(stroeme_, knoten, x, y);
  }
  bus_.Schicke(fernIface, "NotifyPointerMotionAbsolute",
               g_variant_new("(oa{sv}udd)", s.c_str(), nullptr, knoten, weg.x, weg.y));
  // The rest goes second because it starts from where the absolute motion left the pointer.
  if (weg.dx != 0 || weg.dy != 0)
    bus_.Schicke(fernIface, "NotifyPointerMotion", g_variant_new("(oa{sv}dd)", s.c_str(), nullptr, weg.dx, weg.dy));
}

// `evdev` is a Linux button code (BTN_LEFT is 272); the state is 1 for pressed and 0 for released.
void Freigabe::Knopf(int evdev, bool unten) {
  std::string s = eingabeSitzung();
  if (s.empty()) return;
  bus_.Schicke(fernIface, "NotifyPointerButton", g_variant_new("(oa{sv}iu)", s.c_str(), nullptr, evdev, unten ? 1u : 0u));
}

// Axis 0 is the vertical wheel, 1 the horizontal; `schritte` counts whole notches.
void Freigabe::Achse(int achse, int schritte) {
  std::string s = eingabeSitzung();
  if (s.empty()) return;
  bus_.Schicke(fernIface, "NotifyPointerAxisDiscrete",
               g_variant_new("(oa{sv}ui)", s.c_str(), nullptr, static_cast<std::uint32_t>(achse), schritte));
}

// Goes through tastaturSitzung, so a key sent early waits until the keyboard is awake.
void Freigabe::Taste(int evdev, bool unten) {
  std::string s = tastaturSitzung();
  if (s.empty()) return;
  bus_.Schicke(fernIface, "NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", s.c_str(), nullptr, evdev, unten ? 1u : 0u));
}

// Sends a character's keysym instead of a key's place on the keyboard. The portal's signature
// wants a signed number; keysyms use at most 29 bits, so the cast keeps the value.
void Freigabe::Symbol(std::uint32_t keysym, bool unten) {
  std::string s = tastaturSitzung();
  if (s.empty()) return;
  bus_.Schicke(fernIface, "NotifyKeyboardKeysym",
               g_variant_new("(oa{sv}iu)", s.c_str(), nullptr, static_cast<gint32>(keysym), unten ? 1u : 0u));
}

std::string Freigabe::tastaturSitzung() {
  std::string s = eingabeSitzung();
  if (s.empty()) return s;
  // The compositor loses the first keys of a session while it sets up its keyboard: a Shift that types
  // nothing goes first, and keys wait a little after it (50 ms were enough here). Other keys wait
  // until that is done.
  std::call_once(tastaturWach_, [&] {
    // Pressed, then released, so that Shift does not stay down.
    for (std::uint32_t unten : {1u, 0u})
      bus_.Schicke(fernIface, "NotifyKeyboardKeycode",
                   g_variant_new("(oa{sv}iu)", s.c_str(), nullptr, KEY_LEFTSHIFT, unten));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  return s;
}

}  // namespace tandril::plattform::wayland
