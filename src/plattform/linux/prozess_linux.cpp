// Process integration on the Linux desktop: data folder, link scheme (desktop entry and mimeapps.list),
// single instance (a lock file and the hand-over file), restart with administrator rights through pkexec.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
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
// half-written file.
std::expected<void, std::string> schreibe(const std::string& pfad, const std::string& inhalt) {
  std::string neu = pfad + ".neu";
  {
    std::ofstream f(neu, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected("„" + neu + "“ lässt sich nicht schreiben: " + fehlerText());
    f << inhalt;
    f.flush();
    if (!f) return std::unexpected("„" + neu + "“ lässt sich nicht schreiben: " + fehlerText());
  }
  std::error_code fehler;
  fs::rename(neu, pfad, fehler);
  if (fehler) {
    fs::remove(neu, fehler);
    return std::unexpected("„" + pfad + "“ lässt sich nicht ersetzen");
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

std::expected<std::string, std::string> programmPfad() {
  std::error_code fehler;
  fs::path p = fs::read_symlink("/proc/self/exe", fehler);
  if (fehler) return std::unexpected("Programmpfad unbekannt: " + fehler.message());
  return p.string();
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

std::string DatenOrdner() {
  std::string o = basisOrdner("XDG_DATA_HOME", ".local/share") + "/Velkor Tandril";
  std::error_code fehler;
  fs::create_directories(o, fehler);  // a failure shows up at the first write into it
  return o;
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
  // Only folders, and only absolute ones (as the XDG rules take them): nothing that changes what runs.
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string wert = name == std::string_view("HOME") ? heim() : umgebung(name);
    if (wert.starts_with('/')) a.push_back(std::string(name) + "=" + wert);
  }
  a.push_back(programm);
  std::string l;
  for (char c : link)
    if (c != '"') l += c;
  if (!link.empty()) a.push_back(l);
  return a;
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
//   "offen"           hand it over (hand-over file) and end; the first instance shows it,
//   "schliesst"       the first instance is ending: wait for the lock and become the first instance,
//   "nachfolger PID"  the first instance is ending for PID, its elevated restart: hand it over; PID
//                     takes the lock next and shows what waits in the hand-over file.
// The content and the hand-over file are read and written only under a second, short-held lock, so a
// link is never written for an instance that has stopped taking links.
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
  std::expected<void, std::string> AlsAdminNeuStarten(const std::string& link) override;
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

  static std::string lies(int fd);
  static void schreibe(int fd, const std::string& zustand);
  void gebeFrei() {
    std::lock_guard l(mu_);
    if (sperre_ >= 0) close(sperre_);  // closing releases the lock
    sperre_ = -1;
  }
  void starteWaechter(std::function<void(const std::string&)> weiter);

  std::string pkexec_;
  std::vector<std::string> nachfolger_;  // starts a new instance with a link (the link is appended)
  std::string sperrDatei_, uebergabeDatei_, weiterDatei_;
  std::mutex mu_;  // sperre_, schliesst_, neustart_
  int sperre_ = -1;
  bool schliesst_ = false;  // takes no more links: this instance ends
  bool neustart_ = false;   // the elevated restart is being asked for: links wait until it is decided
  basis::StoppSignal stopp_;
  basis::Aufgaben aufgaben_;
};

std::string LinuxProzess::lies(int fd) {
  char puffer[64] = {};
  ssize_t n = pread(fd, puffer, sizeof puffer - 1, 0);
  return n > 0 ? std::string(puffer, static_cast<std::size_t>(n)) : std::string();
}

void LinuxProzess::schreibe(int fd, const std::string& zustand) {
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, zustand.data(), zustand.size(), 0);
}

bool LinuxProzess::Einzig(const std::string& link, std::function<void(const std::string&)> weiter) {
  std::string laufzeit = schale::umgebung("XDG_RUNTIME_DIR");
  std::string ordner = laufzeit.empty() ? schale::DatenOrdner() : laufzeit;
  sperrDatei_ = ordner + "/velkor-tandril.lock";
  uebergabeDatei_ = ordner + "/velkor-tandril.uebergabe";
  weiterDatei_ = schale::DatenOrdner() + "/weiter.txt";
  const std::string ich = std::to_string(getpid());
  // An instance that is ending is waited for, but not for ever: after that this start runs unguarded.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;; usleep(100'000)) {
    int fd = open(sperrDatei_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;  // the lock file cannot be opened: this start runs unguarded
    bool frei = flock(fd, LOCK_EX | LOCK_NB) == 0;
    Uebergabe u(uebergabeDatei_);
    std::string zustand = lies(fd);
    std::string nachfolger = zustand.starts_with("nachfolger ") ? zustand.substr(11) : "";
    pid_t pid = 0;
    std::from_chars(nachfolger.data(), nachfolger.data() + nachfolger.size(), pid);
    bool anderer = pid > 0 && nachfolger != ich && (kill(pid, 0) == 0 || errno == EPERM);
    if (frei && !anderer) {
      // A hand-over file waits for this instance only when it is the named successor (or that one died);
      // otherwise it is left from an earlier run and is not acted on.
      if (nachfolger.empty()) {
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
    if (frei) flock(fd, LOCK_UN);  // another process is the named successor: it takes over
    bool warten = !frei && (zustand == "schliesst" || nachfolger == ich);
    if (!warten) {
      if (!link.empty()) (void)schale::schreibe(weiterDatei_, link);
      close(fd);
      schale::HebeFenster(schale::titel);
      return false;
    }
    close(fd);
    if (std::chrono::steady_clock::now() > bis) break;
  }
  starteWaechter(std::move(weiter));
  return true;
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
        {
          std::lock_guard l(mu_);
          if (schliesst_ || neustart_) continue;
        }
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

void LinuxProzess::Abschied() {
  std::optional<std::string> wartend;
  if (!uebergabeDatei_.empty()) {
    Uebergabe u(uebergabeDatei_);
    std::lock_guard l(mu_);
    if (!schliesst_) {
      schliesst_ = true;
      // After a successful elevated restart the successor is already named: it takes what waits.
      if (sperre_ >= 0 && !lies(sperre_).starts_with("nachfolger ")) {
        schreibe(sperre_, "schliesst");
        wartend = schale::lies(weiterDatei_);
        std::error_code f;
        fs::remove(weiterDatei_, f);
      }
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
  auto programm = schale::programmPfad();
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

std::expected<void, std::string> LinuxProzess::AlsAdminNeuStarten(const std::string& link) {
  auto programm = schale::programmPfad();
  if (!programm) return std::unexpected(programm.error());
  if (pkexec_.empty()) return std::unexpected(std::string("Neustart nicht möglich: pkexec fehlt"));
  // The lock is kept while the customer decides: later starts wait, and the elevated instance waits for
  // this one to end. A refusal leaves everything as it was.
  auto entscheide = [this](const std::string& zustand) {
    if (uebergabeDatei_.empty()) return;
    Uebergabe u(uebergabeDatei_);
    std::lock_guard l(mu_);
    neustart_ = zustand == "schliesst";
    if (sperre_ >= 0 && (!schliesst_ || zustand.starts_with("nachfolger "))) schreibe(sperre_, zustand);
  };
  entscheide("schliesst");

  std::vector<std::string> a = schale::AdminArgumente(pkexec_, *programm, link);
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (int r = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); r != 0) {
    entscheide("offen");
    return std::unexpected("Neustart abgelehnt (" + std::to_string(r) + ")");
  }
  // pkexec asks for the password and, once allowed, replaces itself by the program: a new process
  // name means the elevated instance runs; an exit means refusal (126 dismissed, 127 not allowed).
  // Right after the start the name may still be this program's own (the kernel renames the process
  // late in the exec): it counts only once pkexec's name has been seen, or after a second.
  std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  bool gesehen = false;
  for (auto gefragt = std::chrono::steady_clock::now();; usleep(50'000)) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      entscheide("offen");
      return std::unexpected("Neustart abgelehnt (" + std::to_string(code) + ")");
    }
    auto name = schale::lies(comm);
    if (!name) continue;
    if (basis::Trimme(*name) == "pkexec") {
      gesehen = true;
    } else if (gesehen || std::chrono::steady_clock::now() - gefragt > std::chrono::seconds(1)) {
      entscheide("nachfolger " + std::to_string(pid));  // the elevated instance runs: it takes over
      return {};
    }
  }
}

}  // namespace

std::unique_ptr<Prozess> NeuerLinuxProzess(std::vector<std::string> nachfolger) {
  return std::make_unique<LinuxProzess>(std::move(nachfolger));
}

}  // namespace tandril::plattform
