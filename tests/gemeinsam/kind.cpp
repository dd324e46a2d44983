/*
 * Starts a child process with three pipes and lets a test talk to it line by line. Two reader
 * threads split standard output and standard error into lists guarded by mu_ and signal cv_; the
 * waiting methods search those lists and sleep on the same variable. The child's end is found by
 * polling waitpid, and its exit code is kept in ende_. The destructor depends on its order:
 * reading resumed, input closed, the child ended, then the readers joined.
 */
#include "gemeinsam/kind.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "gemeinsam/sanitizer.h"

extern char** environ;

namespace tandril::test {

Kind::Kind(std::vector<std::string> argv, std::map<std::string, std::string> umgebung, Speicher speicher) {
  std::map<std::string, std::string> env;
  // The map keeps one entry per name, so a value from `umgebung` replaces the inherited one.
  // Splitting at the first '=' leaves later ones in the value: "A=b=c" becomes A with "b=c".
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    auto p = s.find('=');
    if (p != std::string::npos) env[s.substr(0, p)] = s.substr(p + 1);
  }
  for (auto& [k, v] : umgebung) env[k] = v;
  // A packet socket keeps message boundaries, so the one-byte request and its eight-byte answer
  // arrive whole. The child learns the descriptor number of its end from the environment; the 10 s
  // receive limit keeps SpeicherKiB from blocking for ever.
  int stand[2] = {-1, -1};
  if (mitSanitizer && speicher == Speicher::gemessen) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, stand)) throw std::runtime_error("socketpair");
    const timeval frist{.tv_sec = 10, .tv_usec = 0};
    setsockopt(stand[0], SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
    env["TANDRIL_SPEICHERSTAND"] = std::to_string(stand[1]);
    auto& vorab = env["LD_PRELOAD"];
    vorab = Gebaut("tests/gemeinsam/libtandril_speicherstand.so") + (vorab.empty() ? "" : ":" + vorab);
  }
  // the address sanitizer's runtime wants to come first; what the tests preload works behind it
  if (mitSanitizer && env.contains("LD_PRELOAD")) env["ASAN_OPTIONS"] += ":verify_asan_link_order=0";
  std::vector<std::string> envText;
  for (auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // envp and args point into the strings' own buffers, so envText and argv must stay unchanged
  // until posix_spawn has returned.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  int ein[2], aus[2], fehler[2];
  // Close-on-exec keeps these ends out of other children the test starts meanwhile: a stray copy
  // of a write end would hold back the end of file. The copies on 0, 1 and 2 do not carry the
  // flag.
  if (pipe2(ein, O_CLOEXEC) || pipe2(aus, O_CLOEXEC) || pipe2(fehler, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ein[0], 0);
  posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fehler[1], 2);
  if (stand[1] >= 0) posix_spawn_file_actions_adddup2(&fa, stand[1], stand[1]);  // kept across exec
  int r = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // As long as the parent held a write end of its own, the readers would never reach the end of
  // file.
  close(ein[0]);
  close(aus[1]);
  close(fehler[1]);
  if (stand[1] >= 0) close(stand[1]);
  if (r != 0) {
    close(ein[1]);
    close(aus[0]);
    close(fehler[0]);
    if (stand[0] >= 0) close(stand[0]);
    throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(r));
  }
  ein_ = ein[1];
  speicherstand_ = stand[0];
  // Holds for the whole test process: writing to a child that has gone then fails with an error
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  leserAus_ = std::thread([this, fd = aus[0]] { lies(fd, aus_, nullptr); });
  leserFehler_ = std::thread([this, fd = fehler[0]] { lies(fd, fehler_, &fehlerHalten_); });
}

Kind::~Kind() {
  // A halted reader could never be joined, and a child blocked on a full error pipe would not end
  // by itself.
  HalteFehler(false);
  SchliesseEingabe();
  if (!WarteAufEnde(10s)) {
    Toete();
    WarteAufEnde(5s);
  }
  // Once both readers are joined nothing appends any more, so fehler_ can be read below without
  // the lock.
  leserAus_.join();
  leserFehler_.join();
  if (speicherstand_ >= 0) close(speicherstand_);
  // A sanitizer report of the child goes to the test's own output, where the sanitizer builds look for it
  // (the child's exit code is rarely checked, and a killed child has none).
  bool bericht = false;
  for (const auto& z : fehler_) bericht = bericht || z.find("Sanitizer") != std::string::npos;
  if (bericht) {
    std::fprintf(stderr, "standard error of %d:\n", static_cast<int>(pid_));
    for (const auto& z : fehler_) std::fprintf(stderr, "%s\n", z.c_str());
  }
}

void Kind::lies(int fd, std::vector<std::string>& ziel, const bool* halt) {
  std::string rest;
  char puffer[65536];
  for (;;) {
    // The flag is looked at only between reads, so a read already waiting still delivers one more
    // block after HalteFehler(true).
    if (halt) {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return !*halt; });
    }
    ssize_t n = read(fd, puffer, sizeof puffer);
    if (n <= 0) break;
    rest.append(puffer, static_cast<std::size_t>(n));
    std::size_t p;
    while ((p = rest.find('\n')) != std::string::npos) {
      {
        std::lock_guard l(mu_);
        ziel.push_back(rest.substr(0, p));
      }
      rest.erase(0, p + 1);
      cv_.notify_all();
    }
  }
  close(fd);
  {
    // An unterminated last line is added in the same locked step that counts the reader out, so
    // whoever sees offeneLeser_ at 0 sees the complete lists.
    std::lock_guard l(mu_);
    if (!rest.empty()) ziel.push_back(rest);
    --offeneLeser_;
  }
  cv_.notify_all();
}

void Kind::Schreibe(const std::string& zeile) {
  std::string z = zeile + "\n";
  if (ein_ >= 0) {
    ssize_t n = write(ein_, z.data(), z.size());
    (void)n;
  }
}

void Kind::SchliesseEingabe() {
  if (ein_ >= 0) close(ein_);
  ein_ = -1;
}

std::vector<std::string> Kind::Ausgabe() {
  std::lock_guard l(mu_);
  return aus_;
}

std::vector<std::string> Kind::Fehler() {
  std::lock_guard l(mu_);
  return fehler_;
}

// `pruefe` runs with mu_ held, so it must not call Ausgabe or Fehler on the same child. The index
// carries on across wake-ups, so no line is tested twice; the extra pass after a timeout catches
// lines added just before the lock was taken again.
std::optional<std::string> Kind::warte(std::vector<std::string>& liste,
                                       const std::function<bool(const std::string&)>& pruefe,
                                       std::chrono::milliseconds zeit, std::size_t ab) {
  auto bis = std::chrono::steady_clock::now() + zeit;
  std::unique_lock l(mu_);
  std::size_t i = ab;
  for (;;) {
    for (; i < liste.size(); ++i)
      if (pruefe(liste[i])) return liste[i];
    if (cv_.wait_until(l, bis) == std::cv_status::timeout) {
      for (; i < liste.size(); ++i)
        if (pruefe(liste[i])) return liste[i];
      return std::nullopt;
    }
  }
}

std::optional<std::string> Kind::WarteAufAusgabe(const std::function<bool(const std::string&)>& pruefe,
                                                 std::chrono::milliseconds zeit, std::size_t ab) {
  return warte(aus_, pruefe, zeit, ab);
}

std::optional<std::string> Kind::WarteAufFehler(const std::function<bool(const std::string&)>& pruefe,
                                                std::chrono::milliseconds zeit, std::size_t ab) {
  return warte(fehler_, pruefe, zeit, ab);
}

std::optional<int> Kind::WarteAufEnde(std::chrono::milliseconds zeit) {
  // waitpid hands out the status only once, so later calls answer from ende_.
  if (ende_) return ende_;
  auto bis = std::chrono::steady_clock::now() + zeit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A death by signal is reported as the shell does it: SIGKILL, 9, gives 137.
      ende_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What the child wrote before it ended is read before anyone looks at it (briefly: a process it
      // started may still hold the pipes).
      std::unique_lock l(mu_);
      cv_.wait_for(l, 2s, [&] { return offeneLeser_ == 0; });
      return ende_;
    }
    if (std::chrono::steady_clock::now() >= bis) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void Kind::Toete() {
  // After the child has been reaped, its number may belong to another process.
  if (!ende_) kill(pid_, SIGKILL);
}

long Kind::statusWert(const std::string& schluessel) const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  std::string zeile;
  // stol skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
  while (std::getline(f, zeile))
    if (zeile.starts_with(schluessel)) return std::stol(zeile.substr(schluessel.size()));
  return 0;
}

long Kind::SpeicherKiB() const {
  if (!mitSanitizer) return statusWert("VmRSS:");
  // Concurrent callers need no lock: each request gets one answer, and any answer is a current figure.
  const char anfrage = 0;
  std::uint64_t bytes = 0;
  if (speicherstand_ < 0 || send(speicherstand_, &anfrage, 1, MSG_NOSIGNAL) != 1 ||
      recv(speicherstand_, &bytes, sizeof bytes, 0) != sizeof bytes)
    return 0;
  return static_cast<long>(bytes / 1024);
}

long Kind::Faeden() const { return statusWert("Threads:"); }

void Kind::HalteFehler(bool an) {
  {
    // Changed under mu_, so that a reader about to sleep cannot miss the wake-up.
    std::lock_guard l(mu_);
    fehlerHalten_ = an;
  }
  cv_.notify_all();
}

std::string Gebaut(const std::string& relativ) {
  const char* b = std::getenv("TANDRIL_BAU");
  return std::string(b ? b : ".") + "/" + relativ;
}

std::string Quelle(const std::string& relativ) {
  const char* q = std::getenv("TANDRIL_QUELLE");
  return std::string(q ? q : ".") + "/" + relativ;
}

}  // namespace tandril::test
