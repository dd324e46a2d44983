/*
 * Stamps each message with local time and writes it, under one lock, to standard error or a
 * replaceable sink.
 */
#include "basis/log.h"

#include "basis/zeit.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tandril::basis {

namespace {
std::mutex logMu;
std::function<void(const std::string&)> logZiel;
}  // namespace

void Log(std::string_view nachricht) {
  std::string zeile = Ortszeit("%Y/%m/%d %H:%M:%S") + " Tandril: ";
  zeile.append(nachricht);
  std::lock_guard l(logMu);
  if (logZiel) {
    // The sink runs with logMu held, so it must not log itself.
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
