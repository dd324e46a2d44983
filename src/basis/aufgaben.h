// The owner of a group of tasks (threads). Nothing is detached: `WarteAlle` (and the destructor) join
// every task started here. Stopping them is the owner's business (a Kontext or StoppSignal they watch).
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tandril::basis {

class Aufgaben {
 public:
  Aufgaben() = default;
  Aufgaben(const Aufgaben&) = delete;
  Aufgaben& operator=(const Aufgaben&) = delete;
  ~Aufgaben() { WarteAlle(); }

  // Starts `f` on a new task. After `WarteAlle` began, nothing new is started (false).
  bool Starte(std::function<void()> f);
  // Joins every task, including those started by running tasks before the end.
  void WarteAlle();
  // Tasks that have not finished yet.
  std::size_t Laufend();

 private:
  struct Eintrag {
    std::thread t;
    bool fertig = false;
  };
  void raeumeAuf();  // joins finished tasks; under mu_
  std::mutex mu_;
  std::list<Eintrag> liste_;
  bool ende_ = false;
};

}  // namespace tandril::basis
