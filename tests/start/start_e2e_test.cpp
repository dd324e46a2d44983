#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gemeinsam/programm.h"
#include "vl/dienst_prozess.h"

using namespace tandril;
using namespace tandril::test;

// The restart with administrator rights goes through pkexec: offered only where it is installed.
bool pkexecDa() {
  std::string pfad = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t a = 0; a <= pfad.size();) {
    std::size_t e = pfad.find(':', a);
    if (e == std::string::npos) e = pfad.size();
    if (access((pfad.substr(a, e - a) + "/pkexec").c_str(), X_OK) == 0) return true;
    a = e + 1;
  }
  return false;
}

TEST(Start, StartansichtImPruefmodus) {
  Programm p;
  auto z = p.kind->WarteAufAusgabe([](const std::string&) { return true; });
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, std::string(R"({"zustand":"start","system":"linux","version":"1.0.0","steuern":true,)"
                            R"("rechte":{"bildschirm":true,"steuern":true},"wach":false,"chat":[],"hardwareFrage":false,)"
                            R"("hardwareLaeuft":false,"kannAdmin":)") +
                    (pkexecDa() ? "true" : "false") + R"(,"istAdmin":)" + (geteuid() == 0 ? "true" : "false") + "}");
  EXPECT_TRUE(p.WarteAufLog("Tandril: Prüfmodus: Testbild statt Bildschirm, Eingaben nur im Protokoll"));
  p.kind->SchliesseEingabe();
  EXPECT_EQ(p.kind->WarteAufEnde(), 0);
}

TEST(Start, SchalterNurBeiGenauEins) {
  for (const char* wert : {"true", "01", " 1", ""}) {
    Programm p({.umgebung = {{"TANDRIL_TESTBILD", wert}}});
    p.kind->SchliesseEingabe();
    ASSERT_TRUE(p.kind->WarteAufEnde());
    for (auto& z : p.kind->Fehler()) EXPECT_EQ(z.find("Prüfmodus"), std::string::npos) << wert;
  }
}

TEST(Start, ProtokollSchreibtAnsichtUndOberflaeche) {
  Programm p({.umgebung = {{"TANDRIL_PROTOKOLL", "1"}}});
  EXPECT_TRUE(p.WarteAufLog(R"(Tandril: Oberfläche: {"a":"bereit"})"));
  EXPECT_TRUE(p.WarteAufLog(R"(Tandril: Ansicht: {"zustand":"start")"));
}

namespace {

// Two invitations at the development service; a program's views of one of them are told by the workshop.
struct Zwei {
  testhilfe::DienstProzess dienst;
  basis::Objekt einladungEins = dienst.NeueEinladung("Werkstatt Eins");
  std::string eins = einladungEins["links"]["kurz"];
  std::string zwei = dienst.NeueEinladung("Werkstatt Zwei")["links"]["kurz"];

  // The program holds the agent key of the first invitation: its end is told to the service.
  bool einsAngemeldet() {
    for (int i = 0; i < 200; ++i) {
      auto e = dienst.Rufe("GET", "/api/techniker/einladungen/" + einladungEins["schluessel"].get<std::string>());
      if (!e["einwilligung"].is_null()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

bool zeigt(Programm& p, const std::string& werkstatt, std::chrono::milliseconds zeit = 20s, std::size_t ab = 0) {
  return p.WarteAufAnsicht([&](const basis::Objekt& a) {
    return a["zustand"] == "einladung" && a["werkstatt"] == werkstatt;
  }, zeit, ab).has_value();
}

// A stand-in for pkexec first on the program's PATH, with the body `koerper` after noting its pid (the
// last one in pkexec.pid, every one in pkexec.alle).
std::map<std::string, std::string> mitPkexec(const std::string& heim, const std::string& koerper) {
  std::string bin = heim + "/bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/pkexec") << "#!/bin/sh\necho $$ > '" << heim << "/pkexec.pid'\necho $$ >> '" << heim
                                 << "/pkexec.alle'\n" << koerper << "\n";
  std::filesystem::permissions(bin + "/pkexec", std::filesystem::perms::owner_all);
  return {{"PATH", bin + ":" + std::getenv("PATH")}};
}

}  // namespace

// A link opened while the program closes (here: it waits for the service to take the end) is shown by
// the new start, which waits for the old instance to go.
TEST(Einzig, LinkWaehrendDesSchliessensGehtNichtVerloren) {
  Zwei t;
  Programm erster({.argumente = {t.eins}, .umgebung = {{"TANDRIL_AUTO_ERLAUBEN", "1"}}});
  ASSERT_TRUE(erster.WarteAufZustand("warte"));
  ASSERT_TRUE(t.einsAngemeldet());
  t.dienst.Stoerung({{"pfad", "/api/public/tandril/agent/beenden"}, {"art", "warte"}, {"ms", 1500}});
  erster.kind->SchliesseEingabe();
  std::this_thread::sleep_for(300ms);
  Programm zweiter({.argumente = {t.zwei}, .heim = erster.Heim()});
  EXPECT_TRUE(zeigt(zweiter, "Werkstatt Zwei"));
  EXPECT_EQ(erster.kind->WarteAufEnde(5s), 0);
}

// The customer declines the administrator prompt: this instance stays the first one.
TEST(Einzig, AbgelehnterNeustartLaesstAllesWieEsWar) {
  Zwei t;
  TempOrdner heim;
  Programm p({.argumente = {t.eins}, .umgebung = mitPkexec(heim.Pfad(), "exit 126"), .heim = heim.Pfad()});
  ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
  p.Aktion(R"({"a":"admin"})");
  for (int i = 0; i < 100 && !std::filesystem::exists(heim.Pfad() + "/pkexec.pid"); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  Programm zweiter({.argumente = {t.zwei}, .heim = heim.Pfad()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  EXPECT_TRUE(zeigt(p, "Werkstatt Zwei"));
  if (::testing::Test::HasFailure()) {
    for (auto& z : p.kind->Fehler()) std::fprintf(stderr, "erster: %s\n", z.c_str());
    for (auto& z : p.kind->Ausgabe()) std::fprintf(stderr, "erster: %s\n", z.c_str());
    for (auto& z : zweiter.kind->Fehler()) std::fprintf(stderr, "zweiter: %s\n", z.c_str());
  }
}

// After the elevated restart (pkexec clears the environment), the elevated instance takes over with the
// user's lock, hand-over file and data folder: a link the user opens then reaches it.
TEST(Einzig, NachDemNeustartErreichtDerLinkDieErhobeneInstanz) {
  Zwei t;
  TempOrdner heim;
  Programm p({.argumente = {t.eins},
              .umgebung = mitPkexec(heim.Pfad(), "exec env -i TANDRIL_TESTBILD=1 \"$@\""),
              .heim = heim.Pfad()});
  ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
  std::size_t ab = p.kind->Ausgabe().size();
  p.Aktion(R"({"a":"admin"})");
  EXPECT_EQ(p.kind->WarteAufEnde(10s), 0);  // the old instance ends; the new one writes on the same output
  std::ifstream pidDatei(heim.Pfad() + "/pkexec.pid");
  pid_t erhoben = 0;
  pidDatei >> erhoben;
  ASSERT_GT(erhoben, 0);
  p.Aktion(R"({"a":"bereit"})");
  EXPECT_TRUE(zeigt(p, "Werkstatt Eins", 20s, ab));
  ab = p.kind->Ausgabe().size();
  Programm zweiter({.argumente = {t.zwei}, .heim = heim.Pfad()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  EXPECT_TRUE(zeigt(p, "Werkstatt Zwei", 20s, ab));
  p.kind->SchliesseEingabe();  // the elevated instance reads the same input: it closes
  for (int i = 0; i < 100 && kill(erhoben, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (kill(erhoben, 0) == 0) {
    ADD_FAILURE() << "the elevated instance did not end";
    kill(erhoben, SIGKILL);
  }
}

namespace {

namespace fs = std::filesystem;

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The elevated instance as the stand-in noted it (0 when none ran); ended by its pid at the end of a test.
struct Erhoben {
  std::string heim;
  pid_t pid() const { return static_cast<pid_t>(std::atoi(lies(heim + "/pkexec.pid").c_str())); }
  ~Erhoben() {
    pid_t p = pid();
    for (int i = 0; p > 0 && i < 100 && kill(p, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (p > 0 && kill(p, 0) == 0) {
      ADD_FAILURE() << "the elevated instance did not end";
      kill(p, SIGKILL);
    }
  }
};

}  // namespace

// While the administrator prompt is open (here longer than any time limit), later starts wait for the
// decision and then hand their link over; a second click asks no second time.
TEST(Einzig, StartsWartenAufDieEntscheidungDesNeustarts) {
  Zwei t;
  TempOrdner heim;
  const std::string antwort = heim.Pfad() + "/antwort";
  Programm p({.argumente = {t.eins},
              .umgebung = mitPkexec(heim.Pfad(), "while [ ! -e '" + antwort + "' ]; do sleep 0.1; done\nexit 126"),
              .heim = heim.Pfad()});
  ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
  p.Aktion(R"({"a":"admin"})");
  p.Aktion(R"({"a":"admin"})");
  for (int i = 0; i < 100 && !fs::exists(heim.Pfad() + "/pkexec.pid"); ++i) std::this_thread::sleep_for(50ms);
  Programm zweiter({.argumente = {t.zwei}, .heim = heim.Pfad()});
  EXPECT_FALSE(zweiter.kind->WarteAufEnde(22s));  // still waiting
  EXPECT_TRUE(zweiter.Ansichten().empty());      // and no instance of its own
  std::ofstream(antwort) << "abgelehnt";
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  EXPECT_TRUE(zeigt(p, "Werkstatt Zwei"));
  EXPECT_EQ(lies(heim.Pfad() + "/pkexec.alle").size(), lies(heim.Pfad() + "/pkexec.pid").size());  // one prompt
}

// pkexec clears the environment: the elevated instance must still choose the desktop the user runs
// (Wayland, also where an X display is named). The old instance stays until the new one shows its
// window; here the named compositor is not there, so the new one ends, and the old one says so and
// stays the first instance.
TEST(Einzig, NeustartEndetErstWennDasNeueFensterSichZeigt) {
  const std::map<std::string, std::string> faelle[] = {
      {{"WAYLAND_DISPLAY", "wayland-tandril-test"}, {"XDG_SESSION_TYPE", "wayland"}},
      {{"WAYLAND_DISPLAY", "wayland-tandril-test"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":97"}},
  };
  for (const auto& umgebung : faelle) {
    SCOPED_TRACE(umgebung.contains("DISPLAY") ? "mit DISPLAY" : "nur Wayland");
    Zwei t;
    TempOrdner heim;
    Erhoben erhoben{heim.Pfad()};
    auto u = mitPkexec(heim.Pfad(), "exec env -i TANDRIL_TESTBILD=1 \"$@\"");
    u.insert(umgebung.begin(), umgebung.end());
    Programm p({.argumente = {t.eins}, .umgebung = u, .heim = heim.Pfad()});
    ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
    std::size_t ab = p.kind->Ausgabe().size();
    p.Aktion(R"({"a":"admin"})");
    EXPECT_TRUE(p.WarteAufLog("Die Anzeige „wayland-tandril-test“ lässt sich nicht öffnen"));
    auto a = p.WarteAufAnsicht([](const basis::Objekt& a) { return a.contains("fehler"); }, 10s, ab);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["zustand"], "einladung");
    EXPECT_EQ((*a)["werkstatt"], "Werkstatt Eins");
    EXPECT_EQ((*a)["fehler"],
              "Die Tandril ließ sich nicht mit Administratorrechten starten. Sie läuft ohne diese Rechte weiter.");
    EXPECT_FALSE(p.kind->WarteAufEnde(500ms));
    Programm zweiter({.argumente = {t.zwei}, .heim = heim.Pfad()});
    EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over to the old instance, which is still the first
    EXPECT_TRUE(zeigt(p, "Werkstatt Zwei"));
  }
}

// From a folder whose name holds "=", and after the program file was replaced while it ran (a package
// upgrade), the restart starts the program that is there now.
TEST(Einzig, NeustartAusJedemProgrammordner) {
  for (bool ersetzt : {false, true}) {
    SCOPED_TRACE(ersetzt ? "ersetzte Programmdatei" : "Ordner mit =");
    Zwei t;
    TempOrdner heim;
    Erhoben erhoben{heim.Pfad()};
    const std::string ordner = heim.Pfad() + (ersetzt ? "/programm" : "/a=b");
    fs::create_directories(ordner);
    fs::copy_file(Gebaut("app/tandril"), ordner + "/tandril");
    Programm p({.argumente = {t.eins},
                .umgebung = mitPkexec(heim.Pfad(), "exec env -i TANDRIL_TESTBILD=1 \"$@\""),
                .heim = heim.Pfad(),
                .programm = ordner + "/tandril"});
    ASSERT_TRUE(zeigt(p, "Werkstatt Eins"));
    if (ersetzt) {
      fs::copy_file(Gebaut("app/tandril"), ordner + "/tandril.neu");
      fs::rename(ordner + "/tandril.neu", ordner + "/tandril");
      ASSERT_TRUE(fs::read_symlink("/proc/" + std::to_string(p.kind->Pid()) + "/exe").string().ends_with(" (deleted)"));
    }
    std::size_t ab = p.kind->Ausgabe().size();
    p.Aktion(R"({"a":"admin"})");
    EXPECT_EQ(p.kind->WarteAufEnde(10s), 0);  // the old instance ends; the new one writes on the same output
    ASSERT_GT(erhoben.pid(), 0);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(erhoben.pid()) + "/exe"), ordner + "/tandril");
    p.Aktion(R"({"a":"bereit"})");
    EXPECT_TRUE(zeigt(p, "Werkstatt Eins", 20s, ab));
    p.kind->SchliesseEingabe();  // the elevated instance reads the same input: it closes
  }
}

// Wherever the runtime folder is missing or unusable, one instance per user holds: a second start hands
// its link over. As an ordinary user, for whom another user's folder and the root folder are closed.
TEST(Einzig, EineInstanzAuchOhneBrauchbarenLaufzeitordner) {
  struct Fall {
    const char* name;
    std::map<std::string, std::string> umgebung;  // "@" stands for the home folder
  } faelle[] = {
      {"ohne", {{"XDG_RUNTIME_DIR", ""}}},
      {"relativ", {{"XDG_RUNTIME_DIR", "laufzeit"}}},
      {"fremd", {{"XDG_RUNTIME_DIR", "@/fremd"}}},
      {"HOME=/", {{"XDG_RUNTIME_DIR", ""}, {"HOME", "/"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}}},
  };
  const std::string link = "http://127.0.0.1:9/tandril/" + std::string(40, 'a');
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TempOrdner heim;
    for (const char* o : {"/tmp", "/laufzeit"}) fs::create_directories(heim.Pfad() + o);
    fs::create_directories(heim.Pfad() + "/fremd");
    fs::permissions(heim.Pfad() + "/fremd", fs::perms::owner_all);  // root's own
    for (const auto& e : fs::recursive_directory_iterator(heim.Pfad()))
      if (e.path().filename() != "fremd") {
        ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0);
      }
    ASSERT_EQ(chown(heim.Pfad().c_str(), 65534, 65534), 0);
    std::map<std::string, std::string> u;
    for (auto [k, v] : f.umgebung) u[k] = v.starts_with("@") ? heim.Pfad() + v.substr(1) : v;
    const std::vector<std::string> gewoehnlich = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    Programm erster({.umgebung = u, .heim = heim.Pfad(), .vorsatz = gewoehnlich});
    ASSERT_TRUE(erster.WarteAufZustand("start"));
    Programm zweiter({.argumente = {link}, .umgebung = u, .heim = heim.Pfad(), .vorsatz = gewoehnlich});
    EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
    EXPECT_TRUE(erster.WarteAufAnsicht([](const basis::Objekt& a) { return a.value("host", "") == "127.0.0.1:9"; }, 5s));
  }
}

// The hand-over file holds an invitation: only its user may read it.
TEST(Einzig, UebergabedateiNurFuerDenNutzer) {
  // A first instance that holds its guard but takes no links (as while it closes): this test process.
  TempOrdner heim;
  fs::create_directories(heim.Pfad() + "/laufzeit");
  int fd = open((heim.Pfad() + "/laufzeit/velkor-tandril.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(pwrite(fd, "offen", 5, 0), 5);
  Programm zweiter({.argumente = {"vl-tandril://verbinden?ziel=geheim"}, .heim = heim.Pfad()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);
  close(fd);
  const std::string daten = heim.Pfad() + "/.local/share/Velkor Tandril";
  EXPECT_EQ(lies(daten + "/weiter.txt"), "vl-tandril://verbinden?ziel=geheim");
  struct stat st {};
  ASSERT_EQ(stat((daten + "/weiter.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(daten.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

namespace {

// Whether a process holds a flock on the file at `pfad`, as /proc/locks tells without touching the lock.
bool gesperrt(const std::string& pfad) {
  struct stat st {};
  if (stat(pfad.c_str(), &st) != 0) return false;
  char datei[64];
  std::snprintf(datei, sizeof datei, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string z; std::getline(locks, z);)
    if (z.find(" FLOCK ") != std::string::npos && z.find("->") == std::string::npos &&
        z.find(datei) != std::string::npos)
      return true;
  return false;
}

}  // namespace

// Two starts at once on a lock left by a crash (or none yet): the first is slowed down (strace delays its
// first flock by 0.6 s), the second hands its link over meanwhile. The link must reach the first.
TEST(Einzig, GleichzeitigeStartsAufAlterSperreVerlierenKeinenLink) {
  for (const char* alt : {"", "offen", "schliesst"}) {
    SCOPED_TRACE(*alt ? alt : "keine Sperrdatei");
    TempOrdner heim;
    fs::create_directories(heim.Pfad() + "/laufzeit");
    if (*alt) std::ofstream(heim.Pfad() + "/laufzeit/velkor-tandril.lock") << alt;
    std::map<std::string, std::string> u;
    // the leak check at the end cannot work under a tracer
    if (const char* a = std::getenv("ASAN_OPTIONS")) u["ASAN_OPTIONS"] = std::string(a) + ":detect_leaks=0";
    Programm erster({.umgebung = u,
                     .heim = heim.Pfad(),
                     .vorsatz = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                 "inject=flock:delay_exit=600000:when=1"}});
    // The second starts once the first is inside its delayed flock (or, slower, past it), never before the
    // first has begun: a sanitizer build takes longer than a fixed wait to come that far.
    const std::string laufzeit = heim.Pfad() + "/laufzeit/velkor-tandril.";
    for (int i = 0; i < 1500 && !gesperrt(laufzeit + "uebergabe") && !gesperrt(laufzeit + "lock"); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(gesperrt(laufzeit + "uebergabe") || gesperrt(laufzeit + "lock")) << "the first start took no lock";
    Programm zweiter({.argumente = {"http://127.0.0.1:9/tandril/" + std::string(40, 'a')}, .heim = heim.Pfad()});
    EXPECT_EQ(zweiter.kind->WarteAufEnde(10s), 0);
    EXPECT_TRUE(erster.WarteAufAnsicht([](const basis::Objekt& a) { return a.value("host", "") == "127.0.0.1:9"; }, 5s));
    erster.kind->SchliesseEingabe();
    EXPECT_EQ(erster.kind->WarteAufEnde(10s), 0);
  }
}

// The lock names an elevated successor whose pid now belongs to another process (the successor ended long
// ago): that process is no successor, and the start runs as the first instance.
TEST(Einzig, NachfolgerMitFremderPidIstKeiner) {
  TempOrdner heim;
  fs::create_directories(heim.Pfad() + "/laufzeit");
  Kind anderer({"/bin/sleep", "30"});
  // pid and start time as the program notes them; this start time is not the process's
  std::ofstream(heim.Pfad() + "/laufzeit/velkor-tandril.lock") << "nachfolger " << anderer.Pid() << " 1";
  Programm p({.heim = heim.Pfad()});
  EXPECT_TRUE(p.WarteAufZustand("start", 5s));
  EXPECT_FALSE(p.kind->WarteAufEnde(300ms));
  anderer.Toete();
  anderer.WarteAufEnde();
}
