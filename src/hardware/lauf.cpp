/*
 * Runs a helper program and collects its output, its error output and its exit status, for no
 * longer than the context allows. Fuehre starts the child in a process group of its own with both
 * outputs on pipes, reads them side by side until both close, and then waits for the exit. When
 * the context ends, a byte in a third pipe wakes the reading loop, and the whole group is killed
 * and the child reaped before the error is returned.
 */
#include "hardware/lauf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace tandril::hardware {

namespace {

// What is kept of the output (16 MiB) and of the error output (64 KiB), so a talkative helper
// cannot fill the memory.
constexpr std::size_t hoechstens = 16u << 20;
constexpr std::size_t hoechstensFehler = 64u << 10;

// Closes the descriptors it holds at the end of the scope.
struct Fds {
  // -1 means nothing to close. Code that closes an end early must store -1 here, or the destructor
  // closes a number that may by then belong to another thread.
  int fd[2] = {-1, -1};
  ~Fds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

std::vector<std::string> umgebung() {
  std::vector<std::string> u;
  // An inherited LC_ALL is left out, since with two entries it would be open which one the child
  // sees.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) u.emplace_back(*e);
  u.emplace_back("LC_ALL=C");  // the parsers read the helpers' English output
  return u;
}

// The pointers lead into texte, which must stay alive and unchanged while they are used; the null
// at the end marks the end of the list for posix_spawnp.
std::vector<char*> zeiger(std::vector<std::string>& texte) {
  std::vector<char*> z;
  for (auto& t : texte) z.push_back(t.data());
  z.push_back(nullptr);
  return z;
}

// Needs a child that leads its own group and is not yet reaped; otherwise the number could mean
// other processes. The waitpid leaves no zombie behind.
void beende(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the whole group: a script's children hold the pipe too
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

int status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // As in a shell: death by SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

std::expected<Lauf, LaufFehler> Fuehre(const std::vector<std::string>& argv, const basis::Kontext& k) {
  if (argv.empty()) return std::unexpected(LaufFehler{LaufFehler::Fehlt, "kein Programm angegeben"});
  // Called only once the context has ended; tells a passed deadline from a cancellation.
  auto ende = [&]() -> std::unexpected<LaufFehler> {
    if (k.Abgelaufen()) return std::unexpected(LaufFehler{LaufFehler::Frist, argv[0] + ": Zeitlimit erreicht"});
    return std::unexpected(LaufFehler{LaufFehler::Abgebrochen, argv[0] + ": abgebrochen"});
  };
  if (k.Abgebrochen()) return ende();

  // Declared before anmeldung and so destroyed after it: the wake pipe is still open while the
  // registration goes.
  Fds aus, fehlerAus, wecker;
  if (::pipe2(aus.fd, O_CLOEXEC) != 0 || ::pipe2(fehlerAus.fd, O_CLOEXEC) != 0 ||
      ::pipe2(wecker.fd, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(LaufFehler{LaufFehler::Sonst, std::string("pipe: ") + std::strerror(errno)});

  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so the child keeps 1 and 2 while the pipe's own
  // descriptors close at exec.
  posix_spawn_file_actions_adddup2(&aktionen, aus.fd[1], 1);
  posix_spawn_file_actions_adddup2(&aktionen, fehlerAus.fd[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);  // descriptors of other threads stay here
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would pass through exec, so the child gets an empty mask and the
  // default SIGPIPE.
  sigset_t leer, standard;
  sigemptyset(&leer);
  sigemptyset(&standard);
  sigaddset(&standard, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &leer);
  posix_spawnattr_setsigdefault(&attr, &standard);
  // 0 makes the child's pid its group number, which beende relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto args = argv;
  auto argz = zeiger(args);
  auto env = umgebung();
  auto envz = zeiger(env);
  pid_t pid = -1;
  // Returns the error number itself and does not report through errno.
  int fehler = ::posix_spawnp(&pid, argz[0], &aktionen, &attr, argz.data(), envz.data());
  posix_spawn_file_actions_destroy(&aktionen);
  posix_spawnattr_destroy(&attr);
  if (fehler != 0)
    return std::unexpected(LaufFehler{LaufFehler::Fehlt, argv[0] + ": " + std::strerror(fehler)});
  // While this process held a write end, the reads below would never see the end of the output.
  for (Fds* f : {&aus, &fehlerAus}) {
    ::close(f->fd[1]);
    f->fd[1] = -1;
  }

  // The context's end wakes the poll below through a pipe of its own.
  int weckFd = wecker.fd[1];
  auto anmeldung = k.BeiEnde([weckFd] {
    char c = 1;
    [[maybe_unused]] auto n = ::write(weckFd, &c, 1);
  });

  Lauf lauf;
  char puffer[65536];
  // Both outputs are read until both are closed; what passes a limit is read and dropped.
  struct Strom {
    int fd;
    std::string& ziel;
    std::size_t grenze;
  } stroeme[2] = {{aus.fd[0], lauf.ausgabe, hoechstens}, {fehlerAus.fd[0], lauf.fehler, hoechstensFehler}};
  while (stroeme[0].fd >= 0 || stroeme[1].fd >= 0) {
    // poll skips negative descriptors, so a finished stream keeps its place and the indexes still
    // match.
    pollfd p[3] = {{stroeme[0].fd, POLLIN, 0}, {stroeme[1].fd, POLLIN, 0}, {wecker.fd[0], POLLIN, 0}};
    int warte = -1;
    if (auto f = k.Frist()) {
      // Rounded up, because 0.4 ms cut to 0 would spin until the deadline. Waits above a minute
      // are split, and the loop simply comes round again.
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(*f - basis::Uhr::now()).count();
      warte = static_cast<int>(std::clamp<long long>(rest, 0, 60'000));
    }
    int n = ::poll(p, 3, warte);
    if (n < 0 && errno != EINTR) break;
    if (k.Abgebrochen()) {
      beende(pid);
      return ende();
    }
    for (int i = 0; i < 2 && n > 0; ++i) {
      Strom& s = stroeme[i];
      // A hang-up counts as readable too: read first delivers what is left, then 0.
      if (s.fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto gelesen = ::read(s.fd, puffer, sizeof puffer);
      if (gelesen < 0 && errno == EINTR) continue;
      if (gelesen <= 0) {
        s.fd = -1;  // closed; the descriptor itself goes with its Fds
        continue;
      }
      // With 65,000 bytes held of 65,536 and 1,000 read, 536 are kept.
      if (s.ziel.size() < s.grenze)
        s.ziel.append(puffer, std::min<std::size_t>(static_cast<std::size_t>(gelesen), s.grenze - s.ziel.size()));
    }
  }

  // Output closed: wait for the exit, still bounded by the context.
  for (;;) {
    int st = 0;
    // Does not block, because a program may close its outputs and run on; the context is checked
    // between tries.
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      lauf.status = status(st);
      return lauf;
    }
    if (r < 0 && errno != EINTR) return std::unexpected(LaufFehler{LaufFehler::Sonst, argv[0] + ": waitpid"});
    if (k.Warte(std::chrono::milliseconds(5))) {
      beende(pid);
      return ende();
    }
  }
}

}  // namespace tandril::hardware
