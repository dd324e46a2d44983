// The signals that end a program at logout and shutdown (SIGTERM, SIGHUP; SIGINT from a terminal): they
// reach a task of their own, which ends the program the way closing its window does.
//
// Thread rules: one object per process, made on the main thread at start; `BeiSignal` before the first
// signal matters (a signal that came earlier is answered once it is set).
#pragma once

#include <atomic>
#include <functional>

#include "basis/aufgaben.h"
#include "basis/kontext.h"

namespace tandril::plattform {

class Endsignale {
 public:
  Endsignale();
  ~Endsignale();
  Endsignale(const Endsignale&) = delete;
  Endsignale& operator=(const Endsignale&) = delete;

  // After a signal `ende` is called on the task, again every 200 ms until it returns true (the program is
  // ending: its window has closed). It may be called before anything it ends exists.
  void BeiSignal(std::function<bool()> ende);
  // Ends the task: later signals are answered by nobody (before what `ende` uses goes).
  void Stopp();

 private:
  int lesen_ = -1;
  basis::StoppSignal stopp_;
  std::function<bool()> ende_;
  std::atomic<bool> gesetzt_{false};
  basis::Aufgaben aufgabe_;
};

}  // namespace tandril::plattform
