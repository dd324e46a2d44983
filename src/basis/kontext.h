// Cancellation contexts, stop signals, one-slot queues and a ticker: the few waiting primitives every
// task of the program is built from. Built on mutex and condition variable only (std::latch, semaphores
// and atomic waits hang with the MinGW-w64 runtime).
//
// Thread rules: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tandril::basis {

using Uhr = std::chrono::steady_clock;
using Dauer = std::chrono::milliseconds;

// A cancellation context: cancelled by its own `Abbrechen`, by its parent's, or when its deadline passes.
// Copies share the same state. A default-constructed context is never cancelled.
class Kontext {
 public:
  Kontext();  // a new root context

  // A child that ends with this context, or earlier through its own `Abbrechen`.
  Kontext Kind() const;
  // A child that also ends after `frist`.
  Kontext MitFrist(Dauer frist) const;

  void Abbrechen() const;
  bool Abgebrochen() const;
  // True when the deadline (not a cancellation) ended it.
  bool Abgelaufen() const;

  // The deadline, when there is one.
  std::optional<Uhr::time_point> Frist() const;

  // Waits until the context ends or `dauer` has passed; true when the context ended.
  bool Warte(Dauer dauer) const;
  // Waits until the context ends.
  void WarteBisEnde() const;

  // Calls `f` once when the context ends (at once, on this thread, if it has ended already).
  // The returned handle unregisters on destruction; `f` is never called after that returns.
  class Anmeldung;
  [[nodiscard]] Anmeldung BeiEnde(std::function<void()> f) const;

  struct Zustand;

 private:
  explicit Kontext(std::shared_ptr<Zustand> z);
  std::shared_ptr<Zustand> z_;
};

class Kontext::Anmeldung {
 public:
  Anmeldung() = default;
  Anmeldung(std::shared_ptr<Zustand> z, std::uint64_t id) : z_(std::move(z)), id_(id) {}
  Anmeldung(Anmeldung&& o) noexcept : z_(std::move(o.z_)), id_(o.id_) {}
  Anmeldung& operator=(Anmeldung&& o) noexcept;
  ~Anmeldung();

 private:
  void loese();
  std::shared_ptr<Zustand> z_;
  std::uint64_t id_ = 0;
};

// A signal that is closed once; later closes do nothing.
class StoppSignal {
 public:
  void Schliesse() { k_.Abbrechen(); }
  bool Zu() const { return k_.Abgebrochen(); }
  bool Warte(Dauer d) const { return k_.Warte(d); }
  const Kontext& AlsKontext() const { return k_; }

 private:
  Kontext k_;
};

// A queue with room for one element: `Lege` never blocks and drops when full.
template <class T>
class EinPlatz {
 public:
  bool Lege(T wert) {
    {
      std::lock_guard l(mu_);
      if (wert_) return false;
      wert_ = std::move(wert);
    }
    cv_.notify_all();
    return true;
  }
  // Takes the element, waiting at most `dauer` and not past the end of `k`.
  std::optional<T> Nimm(const Kontext& k, Dauer dauer) {
    auto weg = k.BeiEnde([this] {
      { std::lock_guard l(mu_); }
      cv_.notify_all();
    });
    auto bis = Uhr::now() + dauer;
    if (auto f = k.Frist(); f && *f < bis) bis = *f;
    std::unique_lock l(mu_);
    cv_.wait_until(l, bis, [&] { return wert_.has_value() || k.Abgebrochen(); });
    if (!wert_) return std::nullopt;
    auto w = std::move(wert_);
    wert_.reset();
    return w;
  }
  std::optional<T> NimmSofort() {
    std::lock_guard l(mu_);
    auto w = std::move(wert_);
    wert_.reset();
    return w;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> wert_;
};

// A wake-up signal with room for one pending wake-up (raising it twice before a wait wakes once).
using Wecker = EinPlatz<bool>;

// Ticks every `takt`, starting one `takt` after creation; missed ticks are skipped, not caught up.
class Ticker {
 public:
  explicit Ticker(Dauer takt) : takt_(takt), naechster_(Uhr::now() + takt) {}
  // Waits for the next tick; false when `k` ended first.
  bool Warte(const Kontext& k);

 private:
  Dauer takt_;
  Uhr::time_point naechster_;
};

}  // namespace tandril::basis
