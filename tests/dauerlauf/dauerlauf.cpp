// The soak run: one long session of the real program (test platform, console host, automatic consent)
// with the development service and the native technician in this process. The test picture streams
// throughout, input arrives at a modest rate, and every round (a minute by default) chat lines and files
// travel both ways. The program's memory (resident; in a sanitizer build its heap in use), its tasks and its
// open descriptors are read before the session, after the first round, at the end of the session and once the program has come to
// rest after the technician ended it. The last lines are the figures and the verdict; the exit code is 1
// when a goal was missed.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "basis/kontext.h"
#include "dateitransfer/hilfe.h"
#include "dauerlauf/dauerlauf.h"
#include "gemeinsam/sanitizer.h"
#include "gemeinsam/sitzung.h"
#include "rtc/verbindung.h"

namespace tandril::test {
namespace {

using basis::Objekt;

using Uhr = std::chrono::steady_clock;

// ---------- what /proc tells about a process ----------

struct Stand {
  long speicherKiB = 0;
  std::vector<std::string> tasks;  // the threads' names
  std::vector<std::string> fds;    // the descriptors' kinds: "socket", "pipe", "anon_inode:[eventfd]", a path
};

std::vector<std::string> eintraege(const std::string& ordner) {
  std::vector<std::string> v;
  if (DIR* d = opendir(ordner.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') v.emplace_back(e->d_name);
    closedir(d);
  }
  return v;
}

// Socket inode -> its protocol and, for TCP, the state: "udp", "tcp listen", "tcp established", "unix", …
std::map<std::string, std::string> sockelArten(const std::string& p) {
  static const std::map<std::string, std::string> tcpZustand = {
      {"01", "established"}, {"02", "syn-sent"}, {"06", "time-wait"}, {"07", "close"},   {"08", "close-wait"},
      {"09", "last-ack"},    {"0A", "listen"},   {"0B", "closing"},   {"04", "fin-wait1"}, {"05", "fin-wait2"}};
  std::map<std::string, std::string> arten;
  for (const char* proto : {"tcp", "tcp6", "udp", "udp6", "unix", "netlink"}) {
    std::ifstream f(p + "/net/" + proto);
    std::string z;
    std::getline(f, z);  // header
    while (std::getline(f, z)) {
      std::istringstream w(z);
      std::vector<std::string> spalten;
      for (std::string x; w >> x;) spalten.push_back(x);
      std::string name = proto, inode;
      if (name.starts_with("tcp") || name.starts_with("udp")) {
        if (spalten.size() < 10) continue;
        inode = spalten[9];
        name = name.substr(0, 3);
        if (name == "tcp") name += " " + (tcpZustand.contains(spalten[3]) ? tcpZustand.at(spalten[3]) : spalten[3]);
      } else if (name == "unix") {
        if (spalten.size() < 7) continue;
        inode = spalten[6];
      } else {
        if (spalten.size() < 10) continue;
        inode = spalten[9];
      }
      arten[inode] = name;
    }
  }
  return arten;
}

// The tasks and descriptors of process `pid`; with `kind` (the program) also its memory (Kind::SpeicherKiB).
// The name of a process or task under /proc (for a process, its main thread's).
std::string name(const std::string& eintrag) {
  std::ifstream f(eintrag + "/comm");
  std::string n;
  std::getline(f, n);
  return n;
}

Stand miss(pid_t pid, const Kind* kind = nullptr) {
  const std::string p = "/proc/" + std::to_string(pid);
  const auto arten = sockelArten(p);
  Stand s;
  if (kind) s.speicherKiB = kind->SpeicherKiB();
  for (auto& t : eintraege(p + "/task"))
    if (auto n = name(p + "/task/" + t); !n.empty()) s.tasks.push_back(n);
  for (auto& f : eintraege(p + "/fd")) {
    char ziel[512];
    ssize_t n = readlink((p + "/fd/" + f).c_str(), ziel, sizeof ziel - 1);
    if (n <= 0) continue;
    std::string z(ziel, static_cast<std::size_t>(n));
    // "socket:[1234]" and "pipe:[1234]" differ only by their inode: the kind is what counts
    if (z.starts_with("socket:[")) {
      auto it = arten.find(z.substr(8, z.size() - 9));
      z = "socket " + (it == arten.end() ? std::string("?") : it->second);
    } else if (auto k = z.find(":["); k != std::string::npos && !z.starts_with("anon_inode")) {
      z.resize(k);
    }
    s.fds.push_back(z);
  }
  std::sort(s.tasks.begin(), s.tasks.end());
  std::sort(s.fds.begin(), s.fds.end());
  return s;
}

// What `nachher` holds beyond `vorher` (both sorted), as a multiset.
std::vector<std::string> mehr(const std::vector<std::string>& nachher, const std::vector<std::string>& vorher) {
  std::vector<std::string> d;
  std::set_difference(nachher.begin(), nachher.end(), vorher.begin(), vorher.end(), std::back_inserter(d));
  return d;
}

std::string liste(const std::vector<std::string>& v) {
  std::map<std::string, int> n;
  for (auto& e : v) ++n[e];
  std::string s;
  for (auto& [name, k] : n) s += (s.empty() ? "" : ", ") + name + (k > 1 ? " x" + std::to_string(k) : "");
  return s.empty() ? "none" : s;
}

// Waits until the number of tasks and descriptors has not changed for `ruhe` (at most `zeit`).
Stand inRuhe(pid_t pid, const Kind* kind, basis::Dauer ruhe = 3s, basis::Dauer zeit = 30s) {
  auto bis = Uhr::now() + zeit;
  Stand s = miss(pid, kind);
  auto seit = Uhr::now();
  while (Uhr::now() < bis && Uhr::now() - seit < ruhe) {
    std::this_thread::sleep_for(200ms);
    Stand n = miss(pid, kind);
    if (n.tasks.size() != s.tasks.size() || n.fds.size() != s.fds.size()) seit = Uhr::now();
    s = std::move(n);
  }
  return s;
}

// ---------- what the WebRTC stack keeps for the life of a process ----------

// The stack is created with the first connection and kept until the process ends, so a process that had
// a session holds its threads and descriptors after the session is over. Measured in this process: one
// connection with a channel, its offer and candidates, closed again. A second one must leave nothing more.
struct Rest {
  std::vector<std::string> tasks, fds;
  std::string fehler;
};

Rest stapelRest() {
  Rest r;
  auto eine = [&] {
    rtc::PeerVerbindung::Rueckrufe still{.kandidat = [](const rtc::Kandidat&) {},
                                         .sammlungFertig = [] {},
                                         .zustand = [](rtc::VerbindungsZustand) {},
                                         .kanal = [](std::shared_ptr<rtc::DatenKanal>) {}};
    auto pc = rtc::PeerVerbindung::Erzeuge({.loopbackErlaubt = true}, still);
    if (!pc) return r.fehler = "connection: " + pc.error(), false;
    if (auto k = (*pc)->ErzeugeKanal("probe"); !k) return r.fehler = "channel: " + k.error(), false;
    if (auto a = (*pc)->ErzeugeAngebot(); !a) return r.fehler = "offer: " + a.error(), false;
    std::this_thread::sleep_for(1s);  // candidates are gathered: the stack's network side is up
    (*pc)->Schliesse();
    return true;
  };
  Stand vorher = inRuhe(getpid(), nullptr, 1s);
  if (!eine()) return r;
  Stand einmal = inRuhe(getpid(), nullptr, 1s);
  if (!eine()) return r;
  Stand zweimal = inRuhe(getpid(), nullptr, 1s);
  r.tasks = mehr(einmal.tasks, vorher.tasks);
  r.fds = mehr(einmal.fds, vorher.fds);
  auto t = mehr(zweimal.tasks, einmal.tasks), f = mehr(zweimal.fds, einmal.fds);
  if (!t.empty() || !f.empty())
    r.fehler = "a second connection left tasks (" + liste(t) + ") and descriptors (" + liste(f) + ")";
  return r;
}

// ---------- the session ----------

bool chatZeile(const Objekt& ansicht, const std::string& von, const std::string& text) {
  if (!ansicht.contains("chat") || !ansicht["chat"].is_array()) return false;
  for (auto& z : ansicht["chat"])
    if (z.value("von", "") == von && z.value("text", "") == text) return true;
  return false;
}

std::size_t zaehleLog(Programm& p, const std::string& teil) {
  auto zeilen = p.kind->Fehler();
  return static_cast<std::size_t>(std::count_if(
      zeilen.begin(), zeilen.end(), [&](const std::string& z) { return z.find(teil) != std::string::npos; }));
}

struct Bilanz {
  int runden = 0, zumKunden = 0, zumTechniker = 0, chatKunde = 0, chatWerkstatt = 0;
  std::vector<std::string> fehler;
  void Fehler(int runde, const std::string& text) {
    fehler.push_back("round " + std::to_string(runde) + ": " + text);
    std::printf("dauerlauf: round %d: %s\n", runde, text.c_str());
    std::fflush(stdout);
  }
};

// Chat lines and files both ways; every step is checked on the other side.
void runde(Sitzung& s, int nr, Bilanz& b) {
  auto& p = *s.programm;
  auto& t = *s.techniker;
  const std::string werkstatt = "Runde " + std::to_string(nr) + ": Grüße aus der Werkstatt";
  const std::string kunde = "Runde " + std::to_string(nr) + ": Grüße vom Kunden";

  std::size_t ab = p.kind->Ausgabe().size();
  if (!t.Steuer({{"t", "chat"}, {"text", werkstatt}})) b.Fehler(nr, "the technician could not send chat");
  else if (!p.WarteAufAnsicht([&](const Objekt& a) { return chatZeile(a, "werkstatt", werkstatt); }, 20s, ab))
    b.Fehler(nr, "the technician's chat line did not show");
  else ++b.chatWerkstatt;

  std::size_t tab = t.Anzahl();
  p.Aktion(Objekt{{"a", "chat"}, {"text", kunde}}.dump());
  if (!t.Warte(
          [&](const Objekt& e) {
            return e.value("art", "") == "steuer" && e["nachricht"].is_object() &&
                   e["nachricht"].value("t", "") == "chat" && e["nachricht"].value("text", "") == kunde;
          },
          20s, tab))
    b.Fehler(nr, "the customer's chat line did not reach the technician");
  else ++b.chatKunde;

  // To the customer: accepted by the test platform's automatic consent, saved in its Downloads folder.
  const std::string name = "runde-" + std::to_string(nr) + ".bin";
  const std::string inhalt = zufall(1 << 20, static_cast<unsigned>(nr));
  auto g = t.SendeDatei({.id = static_cast<std::uint32_t>(2 * nr + 1), .name = name, .inhalt = inhalt});
  if (!g) b.Fehler(nr, "file to the customer: " + g.error());
  else if (!g->angenommen || !g->fertig || !(*g->fertig).value("ok", false))
    b.Fehler(nr, "file to the customer not saved: " + (g->fertig ? g->fertig->dump() : g->grund));
  else if (lies(p.Heim() + "/tmp/tandril-pruefmodus-downloads/" + (*g->fertig).value("name", "")) != inhalt)
    b.Fehler(nr, "file to the customer saved with other content");
  else ++b.zumKunden;

  // To the technician: the test platform's picker writes a fresh test file.
  tab = t.Anzahl();
  p.Aktion(R"({"a":"datei-senden"})");
  auto e = t.EmpfangeDatei({.zeit = 30s}, tab);
  if (!e) b.Fehler(nr, "file to the technician: " + e.error());
  else if (!e->hashStimmt || e->daten.size() < 300'000) b.Fehler(nr, "file to the technician arrived broken");
  else ++b.zumTechniker;
  ++b.runden;
}

// Mouse and keys at a modest rate: a pointer moving in circles every 50 ms, a click every second, a key
// every two seconds, the wheel and a typed text now and then.
struct Eingaben {
  std::atomic<long> gesendet{0}, klicks{0}, tasten{0}, fehler{0};
  basis::StoppSignal stopp;
  std::thread task;

  explicit Eingaben(techniker::Techniker& t) {
    task = std::thread([this, &t] {
      for (long i = 0; !stopp.Zu(); ++i) {
        auto sende = [&](const Objekt& m) { ++(t.Eingabe(m) ? gesendet : fehler); };
        const double w = static_cast<double>(i) * 0.05;
        const double x = 0.5 + 0.3 * std::cos(w), y = 0.5 + 0.3 * std::sin(w);
        sende({{"t", "bewegen"}, {"x", x}, {"y", y}});
        if (i % 20 == 0 || i % 20 == 1) {
          sende({{"t", "maus"}, {"knopf", 0}, {"unten", i % 20 == 0}, {"x", x}, {"y", y}});
          ++klicks;
        }
        if (i % 40 == 5 || i % 40 == 6) {
          sende({{"t", "taste"}, {"code", "KeyA"}, {"unten", i % 40 == 5}});
          ++tasten;
        }
        if (i % 100 == 50) sende({{"t", "rad"}, {"dx", 0}, {"dy", 120}});
        if (i % 200 == 100) sende({{"t", "text"}, {"text", "Dauerlauf"}});
        stopp.Warte(50ms);
      }
    });
  }
  void Halt() {
    stopp.Schliesse();
    if (task.joinable()) task.join();
  }
  ~Eingaben() { Halt(); }
};

Ergebnis scheitert(const std::string& grund) {
  std::printf("dauerlauf: FAILED: %s\n", grund.c_str());
  return {.bestanden = false, .grund = grund};
}

double prozent(long jetzt, long bezug) { return bezug > 0 ? 100.0 * static_cast<double>(jetzt - bezug) / bezug : 0; }

std::string zeigeStand(const char* was, const Stand& s) {
  char z[160];
  std::snprintf(z, sizeof z, "%s: %ld KiB memory, %zu tasks, %zu descriptors", was, s.speicherKiB, s.tasks.size(),
                s.fds.size());
  return z;
}

}  // namespace

Ergebnis Dauerlauf(const Lauf& lauf) {
  const long sekunden = lauf.sekunden, rundeS = std::max(5L, lauf.runde);

  // First, while this process runs nothing else: what the WebRTC stack keeps for good.
  Rest rest = stapelRest();
  if (!rest.fehler.empty()) {
    return scheitert("the WebRTC stack could not be measured: " + rest.fehler);
  }
  std::printf("dauerlauf: the WebRTC stack keeps for the life of a process: tasks %s; descriptors %s\n",
              liste(rest.tasks).c_str(), liste(rest.fds).c_str());

  techniker::Optionen topt;
  topt.bildDekodieren = false;  // frames are counted; rebuilding the picture would only cost the shared cores
  Sitzung s(Sitzung::Optionen{.techniker = topt, .linkAmStart = false});
  auto& p = *s.programm;
  auto& t = *s.techniker;
  const pid_t pid = p.kind->Pid();
  Bilanz b;

  // At rest before the session: the start page, no link yet.
  if (!p.WarteAufZustand("start", 20s)) {
    return scheitert("the program did not show its start page");
  }
  Stand vorher = inRuhe(pid, p.kind.get());
  std::printf("dauerlauf: %s\n", zeigeStand("before the session", vorher).c_str());
  // A thread without a name of its own carries the process's name: one the stack keeps here (a sanitizer
  // runtime's, say) is the program's unnamed thread there.
  for (auto& n : rest.tasks)
    if (n == name("/proc/self")) n = name("/proc/" + std::to_string(pid));
  std::sort(rest.tasks.begin(), rest.tasks.end());  // the lists are compared as sorted ranges

  p.Aktion(Objekt{{"a", "link"}, {"text", s.Link()}}.dump());
  if (!s.Verbinde()) {
    return scheitert("no session came up");
  }
  // The file channel opens in the same round as "steuer"; give its open event a moment on our side.
  std::this_thread::sleep_for(500ms);
  const auto t0 = Uhr::now();
  std::printf("dauerlauf: session active; %ld s in rounds of %ld s\n", sekunden, rundeS);

  Eingaben eingaben(t);
  Stand ersteRunde;
  std::vector<std::uint64_t> bilder;  // frames the technician had at the start of each round, and at the end
  for (int nr = 1;; ++nr) {
    const auto beginn = t0 + std::chrono::seconds((nr - 1) * rundeS);
    if (beginn - t0 >= std::chrono::seconds(sekunden)) break;
    std::this_thread::sleep_until(beginn);
    bilder.push_back(t.Bild().frames);
    if (nr == 2) {
      ersteRunde = miss(pid, p.kind.get());
      std::printf("dauerlauf: %s\n", zeigeStand("after the first round", ersteRunde).c_str());
    }
    runde(s, nr, b);
    const Stand jetzt = miss(pid, p.kind.get());
    std::printf("dauerlauf: round %d done at %lld s (%llu frames in the round before): %ld KiB memory, %zu tasks, "
                "%zu descriptors\n",
                nr, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Uhr::now() - t0).count()),
                static_cast<unsigned long long>(nr > 1 ? bilder.back() - bilder[bilder.size() - 2] : 0), jetzt.speicherKiB,
                jetzt.tasks.size(), jetzt.fds.size());
  }
  std::this_thread::sleep_until(t0 + std::chrono::seconds(sekunden));
  bilder.push_back(t.Bild().frames);
  if (b.runden < 2) ersteRunde = miss(pid, p.kind.get());  // too short for two rounds: the reference is taken here
  const Stand amEnde = miss(pid, p.kind.get());
  const auto bilderGesamt = bilder.back() - bilder.front();
  const double laufzeit = std::chrono::duration<double>(Uhr::now() - t0).count();

  // Input stops; everything sent must have been recorded by the test platform.
  eingaben.Halt();
  const std::size_t klicks = static_cast<std::size_t>(eingaben.klicks.load());
  const std::size_t tasten = static_cast<std::size_t>(eingaben.tasten.load());
  for (auto bis = Uhr::now() + 10s; Uhr::now() < bis; std::this_thread::sleep_for(200ms))
    if (zaehleLog(p, "Testeingabe: maus ") >= klicks && zaehleLog(p, "Testeingabe: taste ") >= tasten) break;
  const std::size_t klicksAngekommen = zaehleLog(p, "Testeingabe: maus ");
  const std::size_t tastenAngekommen = zaehleLog(p, "Testeingabe: taste ");

  // The technician ends the session; the program comes to rest on its end page.
  std::size_t ab = p.kind->Ausgabe().size();
  bool beendet = t.Steuer({{"t", "ende"}}).has_value() &&
                 p.WarteAufAnsicht([](const Objekt& a) { return a.value("zustand", "") == "beendet"; }, 20s, ab);
  t.Schliesse();
  const Stand danach = inRuhe(pid, p.kind.get());

  // Closing the console ends the program; it must end by itself.
  p.kind->SchliesseEingabe();
  const auto ende = p.kind->WarteAufEnde(20s);

  // ---------- verdict ----------
  auto restTasks = mehr(mehr(danach.tasks, vorher.tasks), rest.tasks);
  auto restFds = mehr(mehr(danach.fds, vorher.fds), rest.fds);
  const double wachstum = prozent(amEnde.speicherKiB, ersteRunde.speicherKiB);
  const double wachstumDanach = prozent(danach.speicherKiB, ersteRunde.speicherKiB);
  std::vector<std::string> verfehlt = b.fehler;
  if (lauf.speicher && (wachstum > 10 || wachstumDanach > 10)) verfehlt.push_back("memory grew by more than 10 %");
  if (!restTasks.empty()) verfehlt.push_back("tasks left over: " + liste(restTasks));
  if (!restFds.empty()) verfehlt.push_back("descriptors left over: " + liste(restFds));
  if (!beendet) verfehlt.push_back("the program did not show the end of the session");
  if (!ende || *ende != 0) verfehlt.push_back("the program did not end by itself after its console closed");
  if (klicksAngekommen != klicks || tastenAngekommen != tasten) verfehlt.push_back("input was lost");
  if (eingaben.fehler > 0) verfehlt.push_back("the input channel refused messages");
  // The test picture changes ten times a second: every round must have streamed at least one frame a second.
  for (std::size_t i = 1; i < bilder.size(); ++i) {
    const long laenge = std::min(rundeS, sekunden - static_cast<long>(i - 1) * rundeS);
    if (bilder[i] - bilder[i - 1] < static_cast<std::uint64_t>(laenge))
      verfehlt.push_back("fewer than one frame a second in round " + std::to_string(i));
  }

  if (lauf.listen) {
    for (const Stand* x : std::initializer_list<const Stand*>{&vorher, &ersteRunde, &amEnde, &danach})
      std::printf("dauerlauf: tasks %s\ndauerlauf: descriptors %s\n", liste(x->tasks).c_str(), liste(x->fds).c_str());
  }
  std::printf("dauerlauf: %.0f s, %d rounds: files to the customer %d/%d, to the technician %d/%d, chat lines %d/%d "
              "and %d/%d, %llu frames (%.1f a second), input %zu/%zu clicks and %zu/%zu keys recorded\n",
              laufzeit, b.runden, b.zumKunden, b.runden, b.zumTechniker, b.runden, b.chatWerkstatt, b.runden,
              b.chatKunde, b.runden, static_cast<unsigned long long>(bilderGesamt),
              static_cast<double>(bilderGesamt) / laufzeit, klicksAngekommen, klicks, tastenAngekommen, tasten);
  std::printf("dauerlauf: memory (%s): %ld KiB after the first round, %ld KiB at the end of the session (%+.1f %%), "
              "%ld KiB after it ended (%+.1f %%)%s\n",
              mitSanitizer ? "heap in use" : "VmRSS", ersteRunde.speicherKiB, amEnde.speicherKiB, wachstum, danach.speicherKiB, wachstumDanach,
              lauf.speicher ? "" : ", not judged");
  std::printf("dauerlauf: tasks: %zu before the session, %zu after the first round, %zu after it ended "
              "(new since before: %s; left over: %s)\n",
              vorher.tasks.size(), ersteRunde.tasks.size(), danach.tasks.size(),
              liste(mehr(danach.tasks, vorher.tasks)).c_str(), liste(restTasks).c_str());
  std::printf("dauerlauf: descriptors: %zu before the session, %zu after the first round, %zu after it ended "
              "(new since before: %s; left over: %s)\n",
              vorher.fds.size(), ersteRunde.fds.size(), danach.fds.size(), liste(mehr(danach.fds, vorher.fds)).c_str(),
              liste(restFds).c_str());
  Ergebnis r;
  for (auto& v : verfehlt) r.grund += (r.grund.empty() ? "" : "; ") + v;
  r.bestanden = verfehlt.empty();
  if (r.bestanden) std::printf("dauerlauf: PASSED\n");
  else std::printf("dauerlauf: FAILED: %s\n", r.grund.c_str());
  return r;
}

}  // namespace tandril::test
