// Process integration and the desktop services that need no display: link scheme files, single
// instance with hand-over, pkexec restart, Downloads, and the window services without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "gemeinsam/kind.h"
#include "plattform/linux/linux.h"
#include "plattform/linux/schale.h"

using namespace tandril;
using namespace tandril::test;
namespace fs = std::filesystem;

namespace {

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void schreibe(const std::string& pfad, const std::string& text) {
  fs::create_directories(fs::path(pfad).parent_path());
  std::ofstream(pfad) << text;
}

// HOME and the XDG folders of this process in a fresh temporary folder; no display.
struct Heim : ::testing::Test {
  TempOrdner t;
  std::string h = t.Pfad();
  void SetUp() override {
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/daten").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/konfig").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/laufzeit").c_str(), 1);
    unsetenv("DISPLAY");
    fs::create_directories(h + "/laufzeit");
  }
  std::string daten() { return h + "/daten/Velkor Tandril"; }
};

// Collects handed-over links.
struct Empfang {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> links;
  std::function<void(const std::string&)> rueckruf() {
    return [this](const std::string& l) {
      std::lock_guard g(mu);
      links.push_back(l);
      cv.notify_all();
    };
  }
  bool warte(std::size_t n, std::chrono::milliseconds zeit) {
    std::unique_lock g(mu);
    return cv.wait_for(g, zeit, [&] { return links.size() >= n; });
  }
};

}  // namespace

TEST(Mimeapps, StandardGesetztAndereEintraegeBleiben) {
  const std::string m = "x-scheme-handler/vl-tandril", d = "velkor-tandril.desktop";
  struct Fall {
    std::string vorher, nachher;
  } faelle[] = {
      {"", "[Default Applications]\n" + m + "=" + d + ";\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + m + "=" + d + ";\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n" + m + "=alt.desktop;\nimage/png=eog.desktop\n"
       "[Added Associations]\n" + m + "=alt.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + m + "=" + d + ";\nimage/png=eog.desktop\n"
       "[Added Associations]\n" + m + "=alt.desktop;\n"},
      {"# eigene Notiz\n[Default Applications]\ntext/html=firefox.desktop\n",
       "# eigene Notiz\n[Default Applications]\n" + m + "=" + d + ";\ntext/html=firefox.desktop\n"},
      // written on every start: the second run changes nothing, a doubled key is made one
      {"[Default Applications]\n" + m + "=" + d + ";\n", "[Default Applications]\n" + m + "=" + d + ";\n"},
      {"[Default Applications]\n" + m + " = a.desktop\n" + m + "=b.desktop\n",
       "[Default Applications]\n" + m + "=" + d + ";\n"},
  };
  for (auto& f : faelle) EXPECT_EQ(plattform::schale::SetzeStandard(f.vorher, m, d), f.nachher) << f.vorher;
}

TEST(Desktopeintrag, ProgrammpfadGequotet) {
  auto e = plattform::schale::DesktopEintrag("/opt/Velkor Tandril/tan$dril\"100%\\x");
  // with "%" in the path through the shell (GIO looks for the program before it expands "%%")
  EXPECT_NE(e.find("\nExec=\"/bin/sh\" -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
                   "\"/opt/Velkor Tandril/tan\\\\$dril\\\\\"100%%\\\\\\\\x\" %u\n"),
            std::string::npos)
      << e;
  EXPECT_NE(plattform::schale::DesktopEintrag("/opt/Velkor Tandril/tandril").find("\nExec=\"/opt/Velkor Tandril/tandril\" %u\n"),
            std::string::npos);
  EXPECT_NE(e.find("\nMimeType=x-scheme-handler/vl-tandril;\n"), std::string::npos);
  EXPECT_TRUE(e.starts_with("[Desktop Entry]\nType=Application\n"));
}

// GIO judges the entry: a link opened with "gio open" starts the program from folders with awkward names.
TEST_F(Heim, GioStartetDasProgrammAusJedemOrdner) {
  const std::string link = "vl-tandril://verbinden?ziel=http%3A%2F%2F127.0.0.1%2Ftandril%2Fx";
  for (const std::string ordner : {"Velkor%20Tandril", "100%%", "mit Leerzeichen", "an\"f'uehrung", "do$llar",
                                   "back\\slash", "Ümläut", "a=b%c"}) {
    SCOPED_TRACE(ordner);
    std::string programm = h + "/" + ordner + "/tandril", notiz = h + "/argumente.txt";
    schreibe(programm, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + notiz + "'\n");
    fs::permissions(programm, fs::perms::owner_all);
    fs::remove(notiz);
    schreibe(h + "/daten/applications/velkor-tandril.desktop", plattform::schale::DesktopEintrag(programm));
    schreibe(h + "/konfig/mimeapps.list",
             plattform::schale::SetzeStandard("", "x-scheme-handler/vl-tandril", "velkor-tandril.desktop"));
    Kind gio({"/usr/bin/gio", "open", link}, {{"XDG_DATA_DIRS", h + "/nirgends"}});
    EXPECT_EQ(gio.WarteAufEnde(), 0);
    for (int i = 0; i < 100 && lies(notiz).empty(); ++i) usleep(20'000);
    EXPECT_EQ(lies(notiz), link + "\n");
  }
}

TEST_F(Heim, RegistriereLinksSchreibtEintragUndBehaeltListe) {
  schreibe(h + "/konfig/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
  auto p = plattform::NeuerLinuxProzess();
  ASSERT_TRUE(p->RegistriereLinks());
  EXPECT_EQ(lies(h + "/konfig/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vl-tandril=velkor-tandril.desktop;\ntext/html=firefox.desktop\n");
  std::string eintrag = lies(h + "/daten/applications/velkor-tandril.desktop");
  EXPECT_NE(eintrag.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" %u\n"), std::string::npos)
      << eintrag;
  // not writable: the error comes back, nothing is pretended
  if (geteuid() != 0) {
    fs::permissions(h + "/konfig", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(p->RegistriereLinks());
    fs::permissions(h + "/konfig", fs::perms::owner_all);
  }
}

TEST_F(Heim, InstalliertesPaketOeffnetLinksOhneEintragImHeim) {
  const std::string programm = fs::read_symlink("/proc/self/exe").string();
  const std::string eigener = h + "/daten/applications/velkor-tandril.desktop";
  struct Fall {
    std::string exec, mime;
    bool eigenerVorher, registriert;
  } faelle[] = {
      {"\"" + programm + "\" %u", "x-scheme-handler/vl-tandril;", false, false},  // the package's entry
      {"/bin/true %u", "x-scheme-handler/vl-tandril;", false, true},              // another program
      {"\"" + programm + "\" %u", "text/plain;", false, true},                     // not for the scheme
      {"\"" + programm + "\" %u", "x-scheme-handler/vl-tandril;", true, true},  // an own entry hides it
  };
  // The second folder has the entry; the first has none, the third another that it hides.
  setenv("XDG_DATA_DIRS", (h + "/leer:" + h + "/system:" + h + "/spaeter").c_str(), 1);
  schreibe(h + "/spaeter/applications/velkor-tandril.desktop",
           "[Desktop Entry]\nType=Application\nName=X\nExec=/bin/true %u\nMimeType=x-scheme-handler/vl-tandril;\n");
  for (auto& f : faelle) {
    fs::remove_all(h + "/daten/applications");
    fs::remove(h + "/konfig/mimeapps.list");
    if (f.eigenerVorher) schreibe(eigener, "[Desktop Entry]\nExec=/alt/tandril %u\n");
    schreibe(h + "/system/applications/velkor-tandril.desktop",
             "[Desktop Entry]\nType=Application\nName=Velkor Tandril\nExec=" + f.exec + "\nMimeType=" + f.mime + "\n");
    ASSERT_TRUE(plattform::NeuerLinuxProzess()->RegistriereLinks()) << f.exec;
    EXPECT_EQ(fs::exists(h + "/konfig/mimeapps.list"), f.registriert) << f.exec << " " << f.mime;
    if (f.registriert)
      EXPECT_NE(lies(eigener).find(programm), std::string::npos) << f.exec << " " << f.mime;
    else
      EXPECT_FALSE(fs::exists(h + "/daten/applications")) << f.exec;
  }
  unsetenv("XDG_DATA_DIRS");
}

TEST_F(Heim, ZweiterStartUebergibtLinkUndEndet) {
  // left over from an earlier run: deleted at start and not acted on
  schreibe(daten() + "/weiter.txt", "vl-tandril://alt");
  Empfang erster;
  auto eins = plattform::NeuerLinuxProzess();
  ASSERT_TRUE(eins->Einzig("", erster.rueckruf()));
  EXPECT_FALSE(fs::exists(daten() + "/weiter.txt"));

  auto zwei = plattform::NeuerLinuxProzess();
  auto vorher = std::chrono::steady_clock::now();
  EXPECT_FALSE(zwei->Einzig("  vl-tandril://neu\n", [](const std::string&) { ADD_FAILURE(); }));
  ASSERT_TRUE(erster.warte(1, std::chrono::milliseconds(1500)));
  EXPECT_LT(std::chrono::steady_clock::now() - vorher, std::chrono::milliseconds(1500));
  EXPECT_EQ(erster.links[0], "vl-tandril://neu");
  EXPECT_FALSE(fs::exists(daten() + "/weiter.txt"));

  // only blanks: deleted and ignored; a start without link hands nothing over
  schreibe(daten() + "/weiter.txt", "  \n");
  EXPECT_FALSE(plattform::NeuerLinuxProzess()->Einzig("", nullptr));
  for (int i = 0; i < 40 && fs::exists(daten() + "/weiter.txt"); ++i) usleep(50'000);
  EXPECT_FALSE(fs::exists(daten() + "/weiter.txt"));
  EXPECT_FALSE(erster.warte(2, std::chrono::milliseconds(900)));

  // the first instance ends: the next start is the first one again
  eins.reset();
  EXPECT_TRUE(plattform::NeuerLinuxProzess()->Einzig("", nullptr));
}

TEST_F(Heim, NeustartMitPkexec) {
  // A stand-in for pkexec: it notes its arguments, then refuses (126) or becomes the program (which here is
  // this test program: see main).
  std::string bin = h + "/bin", notiz = h + "/argumente.txt";
  fs::create_directories(bin);
  auto stellvertreter = [&](const std::string& ende) {
    schreibe(bin + "/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + notiz + "'\n" + ende + "\n");
    fs::permissions(bin + "/pkexec", fs::perms::owner_all);
  };
  std::string pfad = std::getenv("PATH");
  setenv("PATH", "/nirgends", 1);
  EXPECT_FALSE(plattform::NeuerLinuxProzess()->KannAdmin());
  auto ohne = plattform::NeuerLinuxProzess()->AlsAdminNeuStarten("");
  ASSERT_FALSE(ohne);
  EXPECT_FALSE(ohne.error().abgelehnt);

  setenv("PATH", (bin + ":" + pfad).c_str(), 1);
  setenv("DISPLAY", ":93", 1);
  setenv("XAUTHORITY", "/tmp/schluessel", 1);
  setenv("WAYLAND_DISPLAY", "wayland-93", 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  stellvertreter("exit 126");
  auto p = plattform::NeuerLinuxProzess();
  setenv("PATH", pfad.c_str(), 1);
  EXPECT_TRUE(p->KannAdmin());
  ASSERT_TRUE(p->Einzig("", nullptr));
  auto r = p->AlsAdminNeuStarten("vl-tandril://verbinden?ziel=\"x\" y");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().abgelehnt);
  // the displays and what chooses between them, the user's folders (no relative XDG folder, nothing
  // else), the program through the shell, the link
  const std::string umgebung = "/usr/bin/env\nDISPLAY=:93\nXAUTHORITY=/tmp/schluessel\nWAYLAND_DISPLAY=wayland-93\n"
                               "XDG_SESSION_TYPE=wayland\nHOME=" + h + "\nXDG_RUNTIME_DIR=" + h +
                               "/laufzeit\nXDG_DATA_HOME=" + h + "/daten\nXDG_CONFIG_HOME=" + h +
                               "/konfig\n/bin/sh\n-c\nexec \"$0\" \"$@\"\n" +
                               fs::read_symlink("/proc/self/exe").string() + "\n";
  EXPECT_EQ(lies(notiz), umgebung + "vl-tandril://verbinden?ziel=x y\n");
  // refused: the guard is still held, a later start hands its link over
  EXPECT_FALSE(plattform::NeuerLinuxProzess()->Einzig("", nullptr));

  // allowed: the elevated instance shows its window, and only then the restart has happened
  stellvertreter("exec \"$@\"");
  setenv("XDG_CACHE_HOME", "relativ", 1);
  EXPECT_TRUE(p->AlsAdminNeuStarten("--nachfolger"));
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(lies(notiz), umgebung + "--nachfolger\n");
  // it is named as successor: a later start hands its link over to it, also once this instance has gone
  p.reset();
  EXPECT_FALSE(plattform::NeuerLinuxProzess()->Einzig("vl-tandril://fuer-den-nachfolger", nullptr));
  for (int i = 0; i < 100 && lies(h + "/nachfolger.txt").empty(); ++i) usleep(50'000);
  EXPECT_EQ(lies(h + "/nachfolger.txt"), "vl-tandril://fuer-den-nachfolger");
  for (const char* n : {"XAUTHORITY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) unsetenv(n);
}

// While the first instance ends, a later start waits and then becomes the first instance itself; a link
// handed over just before the end starts a new instance.
TEST_F(Heim, WaehrendDesEndesGehtKeinLinkVerloren) {
  std::string notiz = h + "/nachfolger.txt";
  auto eins = plattform::NeuerLinuxProzess({"/bin/sh", "-c", "printf '%s' \"$1\" > '" + notiz + "'", "sh"});
  ASSERT_TRUE(eins->Einzig("", [](const std::string&) { ADD_FAILURE() << "a link for the ending instance"; }));
  // handed over, and the instance ends before its watcher took it
  EXPECT_FALSE(plattform::NeuerLinuxProzess()->Einzig("vl-tandril://kurz-vor-dem-ende", nullptr));
  eins->Abschied();
  for (int i = 0; i < 100 && lies(notiz).empty(); ++i) usleep(20'000);
  EXPECT_EQ(lies(notiz), "vl-tandril://kurz-vor-dem-ende");
  EXPECT_FALSE(fs::exists(daten() + "/weiter.txt"));

  // a start while it ends waits for it and is then the first instance
  std::atomic<int> zwei{-1};
  std::thread start([&] { zwei = plattform::NeuerLinuxProzess()->Einzig("vl-tandril://waehrend-des-endes", nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(zwei, -1);  // still waiting
  eins.reset();
  start.join();
  EXPECT_EQ(zwei, 1);
  EXPECT_FALSE(fs::exists(daten() + "/weiter.txt"));
}

TEST_F(Heim, DatenOrdner) {
  EXPECT_EQ(plattform::schale::DatenOrdner(), daten());
  EXPECT_TRUE(fs::is_directory(daten()));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(plattform::schale::DatenOrdner(), h + "/.local/share/Velkor Tandril");
}

// Downloads is read once per process (GLib keeps the user's folders): each case is a process of its own.
TEST(Downloads, MitUndOhneUserDirs) {
  TempOrdner t;
  std::string h = t.Pfad();
  auto frage = [&] {
    Kind k({fs::read_symlink("/proc/self/exe").string(), "--downloads"},
           {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/.config"}});
    auto zeile = k.WarteAufAusgabe([](const std::string&) { return true; });
    return zeile.value_or("(nichts)");
  };
  EXPECT_EQ(frage(), h + "/Downloads");
  schreibe(h + "/.config/user-dirs.dirs",
           "# von xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunter geladen\"\n");
  EXPECT_EQ(frage(), h + "/Herunter geladen");
  schreibe(h + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/ablage\"\n");
  EXPECT_EQ(frage(), "/srv/ablage");
}

// Without a window loop (the console host) the window services return at once with nothing.
TEST(OhneFenster, DiensteKehrenSofortZurueck) {
  plattform::schale::Dienste d;
  auto vorher = std::chrono::steady_clock::now();
  EXPECT_EQ(d.SetzeZwischenablage("Grüße"), plattform::Ablage::Fehlgeschlagen);  // nothing is reported as placed
  EXPECT_EQ(d.Zwischenablage(), "");
  auto w = d.WaehleDatei();
  EXPECT_FALSE(w.gewaehlt);
  EXPECT_EQ(w.pfad, "");
  d.ZeigeDatei("/tmp/x");
  EXPECT_LT(std::chrono::steady_clock::now() - vorher, std::chrono::seconds(1));
}

TEST(OhneFenster, RechteOhneAnzeige) {
  unsetenv("DISPLAY");
  plattform::schale::Dienste d;
  EXPECT_EQ(d.Rechte(), (plattform::Rechte{false, false}));
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--nachfolger") {
    // The elevated instance of NeustartMitPkexec: it shows its "window" and notes the first link it gets.
    std::mutex mu;
    std::condition_variable cv;
    std::string link;
    auto p = plattform::NeuerLinuxProzess();
    p->Einzig("", [&](const std::string& l) {
      std::lock_guard g(mu);
      link = l;
      cv.notify_all();
    });
    p->Angezeigt();
    std::unique_lock g(mu);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return !link.empty(); });
    std::ofstream(std::string(std::getenv("HOME")) + "/nachfolger.txt") << link;
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--downloads") {
    plattform::schale::Dienste d;
    std::cout << d.Downloads() << std::endl;
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
