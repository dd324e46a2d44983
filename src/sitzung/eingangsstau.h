// The frames of the "datei" channel on their way from the network to the disk. The channel cannot be
// made to wait, so what waits for the disk is bounded in bytes; and the data bytes of the accepted
// incoming transfer that have reached the program are counted, written or not, so that a slow disk is
// never taken for data that did not arrive.
//
// Thread rules: any thread (the network thread takes frames, the writing task hands them back, the timer
// asks); the lock is held for the bookkeeping only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tandril::sitzung {

class Eingangsstau {
 public:
  // Bytes of frames that may wait at once; each frame counts `Anteil` bytes more for its handling, so
  // no more than `HoechstensRahmen` frames can wait.
  static constexpr std::uint64_t Grenze = 64ull << 20;
  static constexpr std::uint64_t Anteil = 256;
  static constexpr std::size_t HoechstensRahmen = Grenze / Anteil;

  // The transfer `id` is accepted: its data bytes are counted from now on.
  void Erwarte(std::uint32_t id);
  enum class Platz { Ja, Voll, VollZuMelden };
  // A frame of `daten` data bytes for `id` wants to wait. When it does not fit, a frame of the accepted
  // transfer is `VollZuMelden` the first time (that transfer then fails), otherwise `Voll`.
  Platz Nimm(std::uint32_t id, std::size_t daten);
  // A frame taken by `Nimm` has been handled (written or dropped).
  void Fertig(std::size_t daten);
  // All `groesse` data bytes of the accepted transfer `id` have reached the program.
  bool Angekommen(std::uint32_t id, std::int64_t groesse);

 private:
  static std::uint64_t last(std::size_t daten) { return daten + Anteil; }

  std::mutex mu_;
  std::uint64_t wartet_ = 0;
  bool erwartet_ = false;
  std::uint32_t id_ = 0;
  std::int64_t angekommen_ = 0;
  bool gemeldet_ = false;
};

}  // namespace tandril::sitzung
