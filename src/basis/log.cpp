#include "basis/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tandril::basis {

namespace {
std::mutex logMu;
std::function<void(const std::string&)> logZiel;
}  // namespace

void Log(std::string_view nachricht) {
  std::time_t jetzt = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &jetzt);
#else
  localtime_r(&jetzt, &t);
#endif
  char zeit[32];
  std::strftime(zeit, sizeof zeit, "%Y/%m/%d %H:%M:%S", &t);
  std::string zeile = std::string(zeit) + " Tandril: ";
  zeile.append(nachricht);
  std::lock_guard l(logMu);
  if (logZiel) {
    logZiel(zeile);
    return;
  }
  zeile += '\n';
  std::fwrite(zeile.data(), 1, zeile.size(), stderr);
  std::fflush(stderr);
}

void SetzeLogZiel(std::function<void(const std::string&)> ziel) {
  std::lock_guard l(logMu);
  logZiel = std::move(ziel);
}

}  // namespace tandril::basis
