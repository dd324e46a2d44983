// Process integration on the Linux desktop: data folder, link scheme (desktop entry and mimeapps.list),
// single instance (a lock file and the hand-over file), restart with administrator rights through pkexec.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "basis/text.h"
#include "plattform/linux/linux.h"
#include "plattform/linux/schale.h"

extern char** environ;

namespace tandril::plattform {

namespace fs = std::filesystem;

namespace schale {

namespace {

std::string umgebung(const char* name) {
  const char* w = std::getenv(name);
  return w ? w : "";
}

std::string heim() {
  std::string h = umgebung("HOME");
  return h.empty() ? g_get_home_dir() : h;
}

// An XDG base folder: the variable when it names an absolute path, else the folder below home.
std::string basisOrdner(const char* variable, const char* unterHeim) {
  std::string v = umgebung(variable);
  if (!v.empty() && v.front() == '/') return v;
  std::string h = heim();
  if (h.empty()) return fs::temp_directory_path().string();
  return h + "/" + unterHeim;
}

std::string fehlerText() { return std::strerror(errno); }

// Writes `inhalt` to `pfad` through a new file beside it and a rename, so that no reader ever sees a
// half-written file. The file gets `rechte` from the start (an invitation is never readable by others).
std::expected<void, std::string> schreibe(const std::string& pfad, const std::string& inhalt, mode_t rechte = 0644) {
  std::string neu = pfad + ".XXXXXX";
  int fd = mkostemp(neu.data(), O_CLOEXEC);  // owner-only
  if (fd < 0) return std::unexpected("„" + pfad + "“ lässt sich nicht schreiben: " + fehlerText());
  bool gut = fchmod(fd, rechte) == 0 && write(fd, inhalt.data(), inhalt.size()) == static_cast<ssize_t>(inhalt.size());
  std::string fehler = gut ? "" : fehlerText();
  if (close(fd) != 0 && gut) {
    gut = false;
    fehler = fehlerText();
  }
  if (!gut || rename(neu.c_str(), pfad.c_str()) != 0) {
    if (gut) fehler = fehlerText();
    unlink(neu.c_str());
    return std::unexpected("„" + pfad + "“ lässt sich nicht schreiben: " + fehler);
  }
  return {};
}

std::optional<std::string> lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}


// An argument of the Exec key: in double quotes with ", `, $ and \ escaped, % doubled; then the escapes
// of a string value (a backslash written twice, control characters as \n, \t, \r).
std::string execArgument(const std::string& a) {
  std::string q = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  std::string s;
  for (char c : q) {
    if (c == '\\') s += "\\\\";
    else if (c == '\n') s += "\\n";
    else if (c == '\t') s += "\\t";
    else if (c == '\r') s += "\\r";
    else s += c;
  }
  return s;
}

constexpr const char* titel = "Velkor Tandril";
constexpr const char* schema = "x-scheme-handler/vl-tandril";
constexpr const char* eintragName = "velkor-tandril.desktop";

// Whether the program's desktop entry in the system's data folders (the installed package's) opens the
// scheme's links with this very program. The first folder that has the entry decides, as for the desktop.
bool systemEintragOeffnetLinks(const std::string& programm) {
  std::string ordner = umgebung("XDG_DATA_DIRS");
  if (ordner.empty()) ordner = "/usr/local/share:/usr/share";
  std::istringstream liste(ordner);
  for (std::string o; std::getline(liste, o, ':');) {
    if (o.empty() || o.front() != '/') continue;
    GKeyFile* eintrag = g_key_file_new();
    bool da = g_key_file_load_from_file(eintrag, (o + "/applications/" + eintragName).c_str(), G_KEY_FILE_NONE,
                                        nullptr);
    bool unserer = false;
    if (da) {
      gchar* exec = g_key_file_get_string(eintrag, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
      gchar** typen = g_key_file_get_string_list(eintrag, G_KEY_FILE_DESKTOP_GROUP,
                                                 G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr, nullptr);
      gchar** argv = nullptr;
      bool fuerSchema = typen && g_strv_contains(typen, schema);
      if (fuerSchema && exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) {
        char* gefunden = g_find_program_in_path(argv[0]);
        std::error_code f;
        unserer = gefunden && fs::equivalent(gefunden, programm, f);
        g_free(gefunden);
      }
      g_strfreev(argv);
      g_strfreev(typen);
      g_free(exec);
    }
    g_key_file_free(eintrag);
    if (da) return unserer;
  }
  return false;
}

}  // namespace

namespace {

bool brauchbar(const std::string& ordner) {
  struct stat st{};
  return stat(ordner.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(ordner.c_str(), W_OK | X_OK) == 0;
}

// The folder of this user in the temporary folder, for where the usual ones cannot be used. Others can
// write there too: only this user's own folder, no link, closed to everyone else, will do.
std::optional<std::string> eigenerTempOrdner() {
  std::error_code fehler;
  std::string o = fs::temp_directory_path(fehler).string() + "/velkor-tandril-" + std::to_string(geteuid());
  mkdir(o.c_str(), 0700);
  struct stat st{};
  if (lstat(o.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || chmod(o.c_str(), 0700) != 0)
    return std::nullopt;
  return o;
}

}  // namespace

std::string DatenOrdner() {
  // Without a home folder the base would be the temporary folder, which every user shares.
  if (!umgebung("XDG_DATA_HOME").starts_with('/') && heim().empty())
    return eigenerTempOrdner().value_or("/nirgends/Velkor Tandril");  // writes into it fail
  std::string o = basisOrdner("XDG_DATA_HOME", ".local/share") + "/Velkor Tandril";
  std::error_code fehler;
  fs::create_directories(fs::path(o).parent_path(), fehler);
  mkdir(o.c_str(), 0700);  // it holds invitations: closed to others (an existing folder is kept as it is)
  if (brauchbar(o)) return o;
  return eigenerTempOrdner().value_or(o);  // where neither will do, writes into it fail
}

std::string SperrOrdner() {
  // The runtime folder only when it is an absolute path that this process may use (after su it may be
  // another user's); else where the data folder is, so that every start of the user finds the same lock.
  std::string laufzeit = umgebung("XDG_RUNTIME_DIR");
  if (laufzeit.starts_with('/') && brauchbar(laufzeit)) return laufzeit;
  return DatenOrdner();
}

std::expected<std::string, std::string> ProgrammDatei() {
  std::error_code fehler;
  std::string p = fs::read_symlink("/proc/self/exe", fehler).string();
  if (fehler) return std::unexpected("Programmpfad unbekannt: " + fehler.message());
  // Replaced while it runs (a package upgrade): the new program file at the same place is the program now.
  constexpr std::string_view weg = " (deleted)";
  if (p.ends_with(weg) && access(p.c_str(), X_OK) != 0) {
    p.resize(p.size() - weg.size());
    if (access(p.c_str(), X_OK) != 0) return std::unexpected("Die Programmdatei „" + p + "“ gibt es nicht mehr");
  }
  return p;
}

std::string Kennung(pid_t pid) {
  // Field 22 of the process's stat line, its start time; the name in field 2 may hold blanks and brackets.
  auto stat = lies("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return "";
  std::size_t klammer = stat->rfind(')');
  if (klammer == std::string::npos) return "";
  std::istringstream felder(stat->substr(klammer + 1));
  std::string feld;
  for (int i = 3; i <= 22 && felder >> feld; ++i)
    if (i == 22) return std::to_string(pid) + " " + feld;
  return "";
}

std::string DesktopEintrag(const std::string& programm) {
  // GIO looks for the program as written, before it turns "%%" back into "%": a program path with "%"
  // in it is therefore started through the shell, which GIO finds.
  std::string befehl = programm.find('%') == std::string::npos
                           ? execArgument(programm)
                           : execArgument("/bin/sh") + " -c " + execArgument("exec \"$0\" \"$@\"") + " " +
                                 execArgument(programm);
  return std::string("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Velkor Tandril\n"
                     "Comment=Hilfe von Ihrer Werkstatt\n"
                     "Exec=") +
         befehl +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         schema + ";\n";
}

std::string SetzeStandard(std::string_view mimeapps, std::string_view mime, std::string_view desktop) {
  std::vector<std::string> zeilen;
  std::string zeile;
  std::istringstream ein{std::string(mimeapps)};
  while (std::getline(ein, zeile)) zeilen.push_back(zeile);
  const std::string eintrag = std::string(mime) + "=" + std::string(desktop) + ";";

  bool imAbschnitt = false, gesetzt = false;
  std::size_t abschnitt = std::string::npos;
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    std::string_view z = basis::Trimme(zeilen[i]);
    if (z.starts_with("[")) {
      imAbschnitt = z == "[Default Applications]";
      if (imAbschnitt && abschnitt == std::string::npos) abschnitt = i;
      continue;
    }
    if (!imAbschnitt) continue;
    auto gleich = z.find('=');
    if (gleich == std::string_view::npos || basis::Trimme(z.substr(0, gleich)) != mime) continue;
    if (gesetzt) {
      zeilen.erase(zeilen.begin() + static_cast<std::ptrdiff_t>(i--));  // a second default would be ambiguous
    } else {
      zeilen[i] = eintrag;
      gesetzt = true;
    }
  }
  if (!gesetzt) {
    if (abschnitt != std::string::npos) {
      zeilen.insert(zeilen.begin() + static_cast<std::ptrdiff_t>(abschnitt) + 1, eintrag);
    } else {
      if (!zeilen.empty() && !basis::Trimme(zeilen.back()).empty()) zeilen.push_back("");
      zeilen.push_back("[Default Applications]");
      zeilen.push_back(eintrag);
    }
  }
  std::string aus;
  for (auto& z : zeilen) aus += z + "\n";
  return aus;
}

std::vector<std::string> AdminArgumente(const std::string& pkexec, const std::string& programm,
                                        const std::string& link) {
  // pkexec starts the program with an empty environment: without the display and its key the
  // elevated instance could not open its window.
  std::vector<std::string> a = {pkexec, "/usr/bin/env"};
  std::string anzeige = umgebung("DISPLAY");
  if (!anzeige.empty()) a.push_back("DISPLAY=" + anzeige);
  std::string schluessel = umgebung("XAUTHORITY");
  if (schluessel.empty() && !heim().empty() && fs::exists(heim() + "/.Xauthority")) schluessel = heim() + "/.Xauthority";
  if (!schluessel.empty()) a.push_back("XAUTHORITY=" + schluessel);
  // What chooses between the Wayland and the X11 desktop: on GNOME both displays are named.
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
    if (std::string wert = umgebung(name); !wert.empty()) a.push_back(std::string(name) + "=" + wert);
  // Only folders, and only absolute ones (as the XDG rules take them): nothing that changes what runs.
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string wert = name == std::string_view("HOME") ? heim() : umgebung(name);
    if (wert.starts_with('/')) a.push_back(std::string(name) + "=" + wert);
  }
  // env takes every argument with a "=" for an assignment, also a program path: the shell starts it.
  for (const char* s : {"/bin/sh", "-c", "exec \"$0\" \"$@\""}) a.push_back(s);
  a.push_back(programm);
  std::string l;
  for (char c : link)
    if (c != '"') l += c;
  if (!link.empty()) a.push_back(l);
  return a;
}

void BeendeStartmeldung() {
  // GTK took the desktop's startup id when it opened the display; without a window it must be ended here.
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  gdk_notify_startup_complete();
  gdk_display_flush(d);
}

namespace {

int ignoriere(Display*, XErrorEvent*) { return 0; }

std::string fenstername(Display* d, Window w) {
  Atom typ;
  int format;
  unsigned long n = 0, rest = 0;
  unsigned char* daten = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &typ, &format, &n, &rest, &daten) == Success &&
      daten) {
    name.assign(reinterpret_cast<char*>(daten), n);
    XFree(daten);
    return name;
  }
  char* alt = nullptr;
  if (XFetchName(d, w, &alt) && alt) {
    name = alt;
    XFree(alt);
  }
  return name;
}

std::vector<Window> fensterliste(Display* d, bool& mitVerwalter) {
  std::vector<Window> liste;
  Atom typ;
  int format;
  unsigned long n = 0, rest = 0;
  unsigned char* daten = nullptr;
  Window wurzel = DefaultRootWindow(d);
  if (XGetWindowProperty(d, wurzel, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW, &typ,
                         &format, &n, &rest, &daten) == Success &&
      daten) {
    auto* w = reinterpret_cast<Window*>(daten);
    liste.assign(w, w + n);
    XFree(daten);
  }
  mitVerwalter = !liste.empty();
  if (mitVerwalter) return liste;
  // Without a window manager the program's window is a child of the root window.
  Window r, eltern, *kinder = nullptr;
  unsigned int k = 0;
  if (XQueryTree(d, wurzel, &r, &eltern, &kinder, &k) && kinder) {
    liste.assign(kinder, kinder + k);
    XFree(kinder);
  }
  return liste;
}

}  // namespace

bool HebeFenster(const std::string& gesucht) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // The window may vanish while we look at it; such errors must not end this process.
  auto alt = XSetErrorHandler(ignoriere);
  bool verwalter = false;
  Window ziel = 0;
  for (Window w : fensterliste(d, verwalter))
    if (fenstername(d, w) == gesucht) {
      ziel = w;
      break;
    }
  if (ziel) {
    if (verwalter) {
      // Source 2 (a pager, that is on the user's behalf): window managers then restore and focus it.
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = ziel;
      e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XMapRaised(d, ziel);
      XSetInputFocus(d, ziel, RevertToParent, CurrentTime);
    }
  }
  XSync(d, False);
  XSetErrorHandler(alt);
  XCloseDisplay(d);
  return ziel != 0;
}

std::optional<std::string> SitzungsBus() {
  std::string a = umgebung("DBUS_SESSION_BUS_ADDRESS");
  if (!a.empty()) return a;
  std::string laufzeit = umgebung("XDG_RUNTIME_DIR");
  struct stat st{};
  if (!laufzeit.empty() && stat((laufzeit + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return "unix:path=" + laufzeit + "/bus";
  return std::nullopt;
}

}  // namespace schale

namespace {

// The single instance. The first instance holds an exclusive lock on the lock file for its life; the
// file's content says what later starts do with their link:
//   "offen"                 hand it over (hand-over file) and end; the first instance shows it,
//   "schliesst"             the first instance is ending: wait for the lock and become the first instance,
//   "neustart PID START"    the first instance asks for its restart with administrator rights, which runs
//                           as that process if allowed: wait until it is decided,
//   "nachfolger PID START"  that process shows its window and takes over: hand the link over; it takes
//                           the lock once the first instance has gone, and shows what waits.
// A process is named with its start time (`Kennung`): a pid taken by another process names nobody.
// The lock is tried, and the content and the hand-over file are read and written, only under a second,
// short-held lock, so every start sees what the one before it decided, and a link is never written for
// an instance that has stopped taking links.
class LinuxProzess final : public Prozess {
 public:
  explicit LinuxProzess(std::vector<std::string> nachfolger) : nachfolger_(std::move(nachfolger)) {
    char* p = g_find_program_in_path("pkexec");
    if (p) pkexec_ = p;
    g_free(p);
  }
  ~LinuxProzess() override {
    Stopp();
    gebeFrei();
  }

  bool Einzig(const std::string& link, std::function<void(const std::string&)> weiter) override;
  std::expected<void, std::string> RegistriereLinks() override;
  std::expected<void, NeustartFehler> AlsAdminNeuStarten(const std::string& link) override;
  void Angezeigt() override;
  bool KannAdmin() override { return !pkexec_.empty(); }
  bool IstAdmin() override { return LinuxIstAdmin(); }
  std::string DatenOrdner() override { return schale::DatenOrdner(); }
  void Abschied() override;
  void Stopp() override {
    Abschied();
    aufgaben_.WarteAlle();
  }

 private:
  // The short-held lock around the lock file's content and the hand-over file; released when it goes.
  class Uebergabe {
   public:
    explicit Uebergabe(const std::string& pfad) : fd_(open(pfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
      if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~Uebergabe() {
      if (fd_ >= 0) close(fd_);
    }
    Uebergabe(const Uebergabe&) = delete;
    Uebergabe& operator=(const Uebergabe&) = delete;

   private:
    int fd_;
  };

  // The lock file's content: the state word and the process it names (empty for "offen", "schliesst").
  struct Stand {
    std::string art, wer;
  };
  static Stand lies(int fd);
  static void schreibe(int fd, const std::string& zustand);
  // Whether `wer` names a process that still runs (the same process, not one with its pid).
  static bool lebt(const std::string& wer) {
    pid_t pid = 0;
    std::from_chars(wer.data(), wer.data() + wer.size(), pid);
    return pid > 0 && schale::Kennung(pid) == wer;
  }
  void gebeFrei() {
    std::lock_guard l(mu_);
    if (sperre_ >= 0) close(sperre_);  // closing releases the lock
    sperre_ = -1;
  }
  // The elevated restart, once the instance it replaces has gone: takes the lock. Under the hand-over
  // lock and mu_.
  void nimmSperre();
  // Writes `zustand` as this instance's state while it holds the lock and is not ending. Under mu_.
  void setze(const std::string& zustand) {
    if (sperre_ >= 0 && !schliesst_) schreibe(sperre_, zustand);
  }
  void starteWaechter(std::function<void(const std::string&)> weiter);

  std::string pkexec_;
  std::vector<std::string> nachfolger_;  // starts a new instance with a link (the link is appended)
  std::string sperrDatei_, uebergabeDatei_, weiterDatei_;
  std::string ich_;  // this process's `Kennung`
  std::mutex mu_;    // sperre_, schliesst_, neustart_, erhoben_, angezeigt_
  int sperre_ = -1;
  bool schliesst_ = false;  // takes no more links: this instance ends
  bool neustart_ = false;   // the elevated restart is asked for or has taken over: links wait for it
  bool erhoben_ = false;    // this is an elevated restart that has not taken the lock yet
  bool angezeigt_ = false;  // the window shows
  basis::StoppSignal stopp_;
  basis::Aufgaben aufgaben_;
};

LinuxProzess::Stand LinuxProzess::lies(int fd) {
  char puffer[96] = {};
  ssize_t n = pread(fd, puffer, sizeof puffer - 1, 0);
  std::string text = n > 0 ? std::string(puffer, static_cast<std::size_t>(n)) : std::string();
  std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, ""};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

void LinuxProzess::schreibe(int fd, const std::string& zustand) {
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, zustand.data(), zustand.size(), 0);
}

bool LinuxProzess::Einzig(const std::string& link, std::function<void(const std::string&)> weiter) {
  std::string ordner = schale::SperrOrdner();
  sperrDatei_ = ordner + "/velkor-tandril.lock";
  uebergabeDatei_ = ordner + "/velkor-tandril.uebergabe";
  weiterDatei_ = schale::DatenOrdner() + "/weiter.txt";
  ich_ = schale::Kennung(getpid());
  // An instance that is ending is waited for, but not for ever: after that this start runs unguarded.
  // The decision on a restart is waited for however long the customer takes.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;; usleep(100'000)) {
    {
      Uebergabe u(uebergabeDatei_);
      int fd = open(sperrDatei_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) break;  // the lock file cannot be opened: this start runs unguarded
      bool frei = flock(fd, LOCK_EX | LOCK_NB) == 0;
      Stand z = lies(fd);
      bool fuerMich = !z.wer.empty() && z.wer == ich_;
      bool anderer = !z.wer.empty() && !fuerMich && lebt(z.wer);
      if (frei && !anderer) {
        // A hand-over file waits for this instance only when a successor is named (this one, or one that
        // died); otherwise it is left from an earlier run and is not acted on.
        if (z.wer.empty()) {
          std::error_code fehler;
          fs::remove(weiterDatei_, fehler);
        }
        schreibe(fd, "offen");
        {
          std::lock_guard l(mu_);
          sperre_ = fd;
        }
        starteWaechter(std::move(weiter));
        return true;
      }
      if (frei) flock(fd, LOCK_UN);  // another process is named: it takes over
      close(fd);
      if (fuerMich) {
        // The elevated restart of an instance that is still there: it shows its window now and takes the
        // lock once the other has gone.
        {
          std::lock_guard l(mu_);
          erhoben_ = true;
        }
        starteWaechter(std::move(weiter));
        return true;
      }
      if (z.art == "neustart" || (z.art == "schliesst" && !frei)) {
        if (z.art == "schliesst" && std::chrono::steady_clock::now() > bis) break;
        continue;
      }
      if (!link.empty()) (void)schale::schreibe(weiterDatei_, link, 0600);
    }
    schale::HebeFenster(schale::titel);
    schale::BeendeStartmeldung();
    return false;
  }
  starteWaechter(std::move(weiter));
  return true;
}

void LinuxProzess::nimmSperre() {
  int fd = open(sperrDatei_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  schreibe(fd, schliesst_ ? "schliesst" : "offen");
  sperre_ = fd;
  erhoben_ = false;
}

void LinuxProzess::starteWaechter(std::function<void(const std::string&)> weiter) {
  const basis::Kontext& k = stopp_.AlsKontext();
  aufgaben_.Starte([this, k, weiter = std::move(weiter)] {
    basis::Ticker takt(basis::Dauer(700));
    while (takt.Warte(k)) {
      std::optional<std::string> text;
      {
        // Under the hand-over lock: once this instance stops taking links, a waiting link is passed on.
        Uebergabe u(uebergabeDatei_);
        std::lock_guard l(mu_);
        if (erhoben_) nimmSperre();
        // An elevated restart takes links once its window shows: should it fail before, they wait for the
        // next instance.
        if (schliesst_ || neustart_ || (erhoben_ && !angezeigt_)) continue;
        text = schale::lies(weiterDatei_);
        if (!text) continue;
        std::error_code f;
        fs::remove(weiterDatei_, f);
      }
      std::string l(basis::Trimme(*text));
      if (!l.empty()) weiter(l);
    }
  });
}

void LinuxProzess::Angezeigt() {
  if (uebergabeDatei_.empty()) return;
  Uebergabe u(uebergabeDatei_);
  std::lock_guard l(mu_);
  angezeigt_ = true;
  if (!erhoben_) return;
  // The instance that asked for this restart may end now; links go to this one from here on.
  int fd = open(sperrDatei_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (Stand z = lies(fd); z.art == "neustart" && z.wer == ich_) schreibe(fd, "nachfolger " + ich_);
  close(fd);  // a lock is the open file's: this descriptor holds none
}

void LinuxProzess::Abschied() {
  std::optional<std::string> wartend;
  if (!uebergabeDatei_.empty()) {
    Uebergabe u(uebergabeDatei_);
    std::lock_guard l(mu_);
    if (!schliesst_) {
      // After a successful elevated restart the successor is already named: it takes what waits.
      if (sperre_ >= 0 && lies(sperre_).art != "nachfolger") {
        schreibe(sperre_, "schliesst");
        wartend = schale::lies(weiterDatei_);
        std::error_code f;
        fs::remove(weiterDatei_, f);
      } else if (erhoben_) {
        // An elevated restart that ends before it took over: later starts wait for the lock.
        int fd = open(sperrDatei_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && lies(fd).wer == ich_) schreibe(fd, "schliesst");
        if (fd >= 0) close(fd);
      }
      schliesst_ = true;
    }
  }
  stopp_.Schliesse();
  // A link handed over just before this instance stopped taking links: a new instance shows it (it waits
  // until this one has gone).
  std::string link(wartend ? basis::Trimme(*wartend) : "");
  if (link.empty() || nachfolger_.empty()) return;
  std::vector<std::string> a = nachfolger_;
  a.push_back(link);
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  (void)posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);  // it outlives this process
}

std::expected<void, std::string> LinuxProzess::RegistriereLinks() {
  auto programm = schale::ProgrammDatei();
  if (!programm) return std::unexpected(programm.error());
  std::error_code fehler;
  std::string anwendungen = schale::basisOrdner("XDG_DATA_HOME", ".local/share") + "/applications";
  std::string eigener = anwendungen + "/" + schale::eintragName;
  // Installed as a package, the system's entry opens links for every user: nothing goes into the home
  // folder. An entry of the user's own from an earlier start hides the system's, so it is kept current.
  if (!fs::exists(eigener, fehler) && schale::systemEintragOeffnetLinks(*programm)) return {};
  fs::create_directories(anwendungen, fehler);
  if (auto r = schale::schreibe(eigener, schale::DesktopEintrag(*programm)); !r) return r;
  std::string konfig = schale::basisOrdner("XDG_CONFIG_HOME", ".config");
  fs::create_directories(konfig, fehler);
  std::string liste = konfig + "/mimeapps.list";
  // A link to the real file is followed, so that the link stays.
  if (fs::is_symlink(liste, fehler)) liste = fs::canonical(liste, fehler).string();
  std::string alt = schale::lies(liste).value_or("");
  return schale::schreibe(liste, schale::SetzeStandard(alt, schale::schema, schale::eintragName));
}

std::expected<void, NeustartFehler> LinuxProzess::AlsAdminNeuStarten(const std::string& link) {
  auto programm = schale::ProgrammDatei();
  if (!programm) return std::unexpected(NeustartFehler{false, programm.error()});
  if (pkexec_.empty()) return std::unexpected(NeustartFehler{false, "Neustart nicht möglich: pkexec fehlt"});
  // The lock is kept while the customer decides: later starts wait, and the elevated instance waits for
  // this one to end. A refusal or a failure leaves everything as it was.
  auto entscheide = [this](const std::string& zustand, bool offen) {
    if (uebergabeDatei_.empty()) return;
    Uebergabe u(uebergabeDatei_);
    std::lock_guard l(mu_);
    neustart_ = !offen;
    setze(zustand);
  };
  entscheide("neustart", false);
  std::vector<std::string> a = schale::AdminArgumente(pkexec_, *programm, link);
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (int r = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); r != 0) {
    entscheide("offen", true);
    return std::unexpected(NeustartFehler{false, "pkexec startet nicht: " + std::string(std::strerror(r))});
  }
  // pkexec asks for the password and, once allowed, becomes the program (the same process): the elevated
  // instance. It shows its window and then names itself successor; this instance may end only then.
  const std::string erhoben = schale::Kennung(pid);
  entscheide("neustart " + erhoben, false);
  for (;; usleep(50'000)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // 126: the prompt was dismissed; anything else: not allowed, or the program ended at once.
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      entscheide("offen", true);
      return std::unexpected(NeustartFehler{code == 126, "Neustart beendet (" + std::to_string(code) + ")"});
    }
    Uebergabe u(uebergabeDatei_);
    std::lock_guard l(mu_);
    if (sperre_ >= 0 && lies(sperre_).wer == erhoben && lies(sperre_).art == "nachfolger") return {};
  }
}

}  // namespace

std::unique_ptr<Prozess> NeuerLinuxProzess(std::vector<std::string> nachfolger) {
  return std::make_unique<LinuxProzess>(std::move(nachfolger));
}

}  // namespace tandril::plattform
