// Preloaded into a child whose memory a test measures in a sanitizer build (Kind, Speicher::gemessen). There
// the resident memory also holds the sanitizer's shadow, redzones and quarantine, which grow with every byte
// the child touches or frees; so for each byte the test sends on the socket TANDRIL_SPEICHERSTAND names, this
// answers with the bytes the child's heap holds as the sanitizer's allocator counts them. Built without the
// sanitizer, it does nothing in a process that has none (a wrapper that starts the child).
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>

extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

class Speicherstand {
 public:
  Speicherstand() {
    const char* wert = std::getenv("TANDRIL_SPEICHERSTAND");
    if (!wert || !__sanitizer_get_current_allocated_bytes) return;
    fd_ = std::atoi(wert);
    // for this process only, not for the children it starts
    unsetenv("TANDRIL_SPEICHERSTAND");
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // the child's signals go to its own threads, never to this one
    sigset_t alle, vorher;
    sigfillset(&alle);
    pthread_sigmask(SIG_SETMASK, &alle, &vorher);
    faden_ = std::thread([fd = fd_] {
      char anfrage;
      for (;;) {
        const ssize_t n = recv(fd, &anfrage, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;  // the test has let go, or the process ends
        const std::uint64_t bytes = __sanitizer_get_current_allocated_bytes();
        if (send(fd, &bytes, sizeof bytes, MSG_NOSIGNAL) != sizeof bytes) return;
      }
    });
    pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
  }
  ~Speicherstand() {
    if (!faden_.joinable()) return;
    shutdown(fd_, SHUT_RDWR);
    faden_.join();
  }
  Speicherstand(const Speicherstand&) = delete;
  Speicherstand& operator=(const Speicherstand&) = delete;

 private:
  int fd_ = -1;
  std::thread faden_;
};

Speicherstand stand;

}  // namespace
