#include "plattform/linux/endsignale.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tandril::plattform {

namespace {

// The handler may only write: a byte into the pipe, read by the task.
int schreiben = -1;

void merke(int) {
  int alt = errno;
  char z = 1;
  (void)!write(schreiben, &z, 1);
  errno = alt;
}

}  // namespace

Endsignale::Endsignale() {
  int rohr[2];
  if (pipe2(rohr, O_CLOEXEC | O_NONBLOCK) != 0) return;
  lesen_ = rohr[0];
  schreiben = rohr[1];
  // A handler, no blocked signals: programs started from here get the usual signals again.
  struct sigaction s {};
  s.sa_handler = merke;
  s.sa_flags = SA_RESTART;
  sigemptyset(&s.sa_mask);
  for (int n : {SIGTERM, SIGHUP, SIGINT}) sigaction(n, &s, nullptr);
  const basis::Kontext& k = stopp_.AlsKontext();
  aufgabe_.Starte([this, k] {
    bool empfangen = false;
    while (!k.Abgebrochen()) {
      pollfd p{lesen_, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        char puffer[64];
        while (read(lesen_, puffer, sizeof puffer) > 0) empfangen = true;
      }
      if (empfangen && gesetzt_ && ende_()) return;
    }
  });
}

Endsignale::~Endsignale() { Stopp(); }

void Endsignale::Stopp() {
  stopp_.Schliesse();
  aufgabe_.WarteAlle();
  // The pipe stays open: a signal that still comes writes into it and goes nowhere.
}

void Endsignale::BeiSignal(std::function<bool()> ende) {
  ende_ = std::move(ende);
  gesetzt_ = true;
}

}  // namespace tandril::plattform
