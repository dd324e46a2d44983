/*
 * Runs the given function on its own thread and passes its newest picture and end reason to
 * readers under one mutex.
 */
#include "plattform/laufende_aufnahme.h"

namespace tandril::plattform {

LaufendeAufnahme::LaufendeAufnahme(Lauf lauf) : lauf_(std::make_unique<Lauf>(std::move(lauf))) {
  // Started last: the function may call Zeige at once, which needs the other members built.
  task_ = std::thread([this] { (*lauf_)(*this, stopp_.AlsKontext()); });
}

LaufendeAufnahme::~LaufendeAufnahme() {
  Stopp();
  task_.join();
}

Aufnahme::Stand LaufendeAufnahme::Neuestes() {
  std::lock_guard l(mu_);
  return Stand{.bild = b_, .nr = nr_, .verfuegbar = nr_ > 0};
}

void LaufendeAufnahme::Stopp() {
  std::lock_guard l(mu_);
  stopp_.Schliesse();
}

std::optional<Aufnahmeende> LaufendeAufnahme::Fehler() {
  std::lock_guard l(mu_);
  return fehler_;
}

void LaufendeAufnahme::Zeige(Bild b) {
  std::lock_guard l(mu_);
  // Tested under the lock that Stopp takes, so no picture slips in once Stopp has returned.
  if (stopp_.Zu()) return;
  b_ = std::move(b);
  ++nr_;
}

void LaufendeAufnahme::Ende(Aufnahmeende grund) {
  std::lock_guard l(mu_);
  if (!fehler_) fehler_ = std::move(grund);
}

}  // namespace tandril::plattform
