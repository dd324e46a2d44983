// A slow disk (a network share, a USB stick) for the program under test: loaded with LD_PRELOAD, it lets
// write(2) to files whose path contains TANDRIL_LANGSAM_PFAD take as long as TANDRIL_LANGSAM_KIB_S
// (KiB per second) allows, and while the file TANDRIL_LANGSAM_HALT names exists they wait (a share that
// stops answering). Everything else is written as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" ssize_t write(int fd, const void* daten, size_t n) {
  using Schreibe = ssize_t (*)(int, const void*, size_t);
  static const Schreibe echt = reinterpret_cast<Schreibe>(dlsym(RTLD_NEXT, "write"));
  static const char* pfad = std::getenv("TANDRIL_LANGSAM_PFAD");
  static const char* halt = std::getenv("TANDRIL_LANGSAM_HALT");
  static const long kibProSekunde = [] {
    const char* w = std::getenv("TANDRIL_LANGSAM_KIB_S");
    return w ? std::atol(w) : 0;
  }();
  if (pfad && *pfad && kibProSekunde > 0 && fd > 2) {
    char verweis[64], ziel[4096];
    std::snprintf(verweis, sizeof verweis, "/proc/self/fd/%d", fd);
    const ssize_t l = readlink(verweis, ziel, sizeof ziel - 1);
    if (l > 0) {
      ziel[l] = '\0';
      if (std::strstr(ziel, pfad)) {
        while (halt && *halt && access(halt, F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(n) * 1'000'000 / (kibProSekunde * 1024)));
      }
    }
  }
  return echt(fd, daten, n);
}
