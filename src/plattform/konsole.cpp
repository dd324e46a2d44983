#include "plattform/konsole.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tandril::plattform {

namespace {
// The script the publisher hands over is "window.zk&&zk.empfange(" + JSON + ")": the console shows the JSON.
constexpr std::string_view vorn = "window.zk&&zk.empfange(";
}  // namespace

Konsole::~Konsole() { aktionen_.WarteAlle(); }

bool Konsole::StarteOberflaeche(const std::string&, Aktion aktion, std::function<void()> gezeigt,
                                std::function<void()> schliessen) {
  offen_ = true;
  gezeigt();  // the console shows what comes from here on
  std::string zeile;
  char puffer[65536];
  // Reads with a short poll so that `Beenden` ends the loop without waiting for input.
  while (!ende_) {
#ifndef _WIN32
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r == 0) continue;
    if (r < 0) break;
#endif
    ssize_t n = read(0, puffer, sizeof puffer);
    if (n <= 0) break;
    zeile.append(puffer, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = zeile.find('\n')) != std::string::npos) {
      std::string text = zeile.substr(0, pos);
      zeile.erase(0, pos + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) continue;
      aktionen_.Starte([aktion, text] { aktion(text); });
    }
  }
  // Actions still running finish with the window open; the views of the close are still shown.
  aktionen_.WarteAlle();
  schliessen();
  offen_ = false;
  return true;
}

void Konsole::JS(const std::string& skript) {
  if (!offen_) return;
  std::string_view s = skript;
  if (s.starts_with(vorn) && s.ends_with(")")) s = s.substr(vorn.size(), s.size() - vorn.size() - 1);
  std::lock_guard l(mu_);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Konsole::Beenden() { ende_ = true; }

void Konsole::mitFenster(std::function<void()> f) {
  if (offen_) f();
}

}  // namespace tandril::plattform
