// The published-picture state every capture shares: the newest picture and its number, the reason the
// capture ended by itself, and the task that captures with its stop signal. A capture is a function run
// on that task; it publishes with `Zeige` and reports an end with `Ende`.
//
// Thread rules: every operation may be called from any thread. The task's function gets the stop
// signal's context: it returns soon after `Stopp`. The destructor stops the task and waits for it, so
// whatever the function holds goes with the capture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "basis/kontext.h"
#include "plattform/bild.h"

namespace tandril::plattform {

class LaufendeAufnahme final : public Aufnahme {
 public:
  using Lauf = std::move_only_function<void(LaufendeAufnahme& aufnahme, const basis::Kontext& stopp)>;
  // Starts `lauf` on the capture's own task.
  explicit LaufendeAufnahme(Lauf lauf);
  ~LaufendeAufnahme() override;
  LaufendeAufnahme(const LaufendeAufnahme&) = delete;
  LaufendeAufnahme& operator=(const LaufendeAufnahme&) = delete;

  Stand Neuestes() override;
  void Stopp() override;
  std::optional<Aufnahmeende> Fehler() override;

  // `b` becomes the newest picture, with the next number; nothing is published after `Stopp`.
  void Zeige(Bild b);
  // The capture has ended by itself, for this reason (the first reason stays).
  void Ende(Aufnahmeende grund);

 private:
  std::mutex mu_;  // b_, nr_, fehler_, and the stop against a late picture
  Bild b_;
  std::uint64_t nr_ = 0;
  std::optional<Aufnahmeende> fehler_;
  basis::StoppSignal stopp_;
  std::unique_ptr<Lauf> lauf_;  // behind a pointer: the function's type needs this class complete
  std::thread task_;
};

}  // namespace tandril::plattform
