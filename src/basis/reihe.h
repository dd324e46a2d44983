// A serial queue: work handed in from any thread runs one item after the other, in order, on one task
// of its own. It keeps the WebRTC stack's callbacks short (they only hand work in) while the order of
// a channel's messages is kept. Bounded: beyond `grenze` waiting items new work is dropped, unless the
// caller grants it room beyond the bound (work that must not be lost).
//
// Thread rules: `Gib` from any thread; `Stopp` (and the destructor) from any thread but the queue's own
// task; after `Stopp` nothing more runs and `Gib` drops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tandril::basis {

class Reihe {
 public:
  explicit Reihe(std::size_t grenze = 10000);
  ~Reihe();
  Reihe(const Reihe&) = delete;
  Reihe& operator=(const Reihe&) = delete;

  // False when dropped (queue full or stopped). With `ueber`, the work still waits while fewer than
  // `grenze` + `ueber` items wait.
  bool Gib(std::function<void()> arbeit, std::size_t ueber = 0);
  // Drops what waits, lets the running item finish, ends the task.
  void Stopp();
  // Items waiting or running.
  std::size_t Laenge();

 private:
  void lauf();
  const std::size_t grenze_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> warte_;
  bool laeuft_ = false;  // an item is running
  bool ende_ = false;
  std::thread task_;
};

}  // namespace tandril::basis
