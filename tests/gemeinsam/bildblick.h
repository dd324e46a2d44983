// What the technician's rebuilt picture of the test platform shows: the pointer's marker where it was
// moved, and for the full-change picture how old each part is and when it has become exactly the screen.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "bild/dekodierer.h"
#include "bild/kodierer.h"
#include "plattform/pruef.h"
#include "techniker/techniker.h"

namespace tandril::test {

// The steady clock's milliseconds, low 32 bits, as the test platform's stamps carry them.
inline std::uint32_t StempelJetzt() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Watches the rebuilt pictures for the marker at the position asked for. The marker of the test
// platform is a 24-pixel square, yellow while no input but moves arrived (blue 0, green 255, red 255);
// neither picture has that colour anywhere else.
class Markierung {
 public:
  void Ziel(double x, double y) {
    std::lock_guard l(mu_);
    ziel_ = {x, y};
    gesehen_.reset();
  }
  std::optional<std::chrono::steady_clock::time_point> Warte(std::chrono::milliseconds zeit) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, zeit, [&] { return gesehen_.has_value(); });
    return gesehen_;
  }
  // Moves the pointer to a random position far enough from (x, y) that the old marker never counts for the
  // new one, and waits up to `zeit` for the marker there: the milliseconds it took, or nothing. (x, y)
  // become the new position.
  std::optional<double> Bewege(techniker::Techniker& t, std::mt19937& zufall, double& x, double& y,
                               std::chrono::milliseconds zeit) {
    std::uniform_real_distribution<double> stelle(0.08, 0.92);
    double nx, ny;
    do {
      nx = stelle(zufall);
      ny = stelle(zufall);
    } while (std::abs(nx - x) < 0.1 && std::abs(ny - y) < 0.1);
    x = nx;
    y = ny;
    Ziel(x, y);
    const auto los = std::chrono::steady_clock::now();
    if (!t.Eingabe({{"t", "bewegen"}, {"x", x}, {"y", y}})) return std::nullopt;
    auto gesehen = Warte(zeit);
    if (!gesehen) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*gesehen - los).count();
  }

  void Bild(const techniker::BildAnsicht& b) {
    std::lock_guard l(mu_);
    if (!ziel_ || gesehen_ || !zeigt(b, ziel_->first, ziel_->second)) return;
    gesehen_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }

 private:
  // The mean colour of the 6 × 6 pixels at the marker's centre.
  static bool zeigt(const techniker::BildAnsicht& b, double x, double y) {
    const int mx = static_cast<int>(x * b.breite), my = static_cast<int>(y * b.hoehe);
    long blau = 0, gruen = 0, n = 0;
    for (int i = std::max(my - 3, 0); i < std::min(my + 3, b.hoehe); ++i)
      for (int j = std::max(mx - 3, 0); j < std::min(mx + 3, b.breite); ++j) {
        const auto* p = b.pixel.data() + (static_cast<std::size_t>(i) * b.breite + j) * 4;
        blau += p[0];
        gruen += p[1];
        ++n;
      }
    return n > 0 && gruen / n > 200 && blau / n < 120;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::pair<double, double>> ziel_;
  std::optional<std::chrono::steady_clock::time_point> gesehen_;
};

// The full-change test picture: every tile carries the stamp of the picture it came from
// (plattform::Pruef::Stempel), so the age of each part of the rebuilt picture is known; and once a mouse
// button holds the picture still, the moment the rebuilt picture equals that picture encoded at the
// level's quality in every pixel.
class Vollbild {
 public:
  explicit Vollbild(int qualitaet) : qualitaet_(qualitaet) {}

  void Bild(const techniker::BildAnsicht& b) {
    std::lock_guard l(mu_);
    breite_ = b.breite;
    hoehe_ = b.hoehe;
    const int spalten = (b.breite + 127) / 128, zeilen = (b.hoehe + 127) / 128;
    ms_.resize(static_cast<std::size_t>(spalten * zeilen));
    std::optional<plattform::Pruef::Stempel> neuester;
    for (int r = 0; r < zeilen; ++r)
      for (int c = 0; c < spalten; ++c)
        if (auto s = plattform::Pruef::LiesStempel(b.pixel.data(), 4 * b.breite, b.breite, b.hoehe, 128 * c, 128 * r)) {
          ms_[static_cast<std::size_t>(r * spalten + c)] = s->ms;
          if (!neuester || static_cast<std::int32_t>(s->ms - neuester->ms) > 0) neuester = s;
        }
    if (!still_ || gleich_) return;
    // The newest picture seen since the button went down is the still one (once nothing newer comes);
    // its marker counts the inputs the program recorded, the button among them.
    const auto n = eingaben(b);
    if ((neuester && static_cast<std::int32_t>(neuester->ms - still_->ms) > 0) || n != eingaben_) {
      if (neuester && static_cast<std::int32_t>(neuester->ms - still_->ms) > 0) still_ = *neuester;
      eingaben_ = n;
      referenz(b.breite, b.hoehe);
    }
    if (!referenz_.empty() && std::equal(referenz_.begin(), referenz_.end(), b.pixel.begin(), b.pixel.end()))
      gleich_ = StempelJetzt();
  }

  // The age in ms of the oldest tile whose centre lies at least a third of the width from (x, y).
  std::optional<double> FernAlter(double x, double y) {
    std::lock_guard l(mu_);
    if (breite_ == 0) return std::nullopt;
    const int spalten = (breite_ + 127) / 128;
    const double px = x * breite_, py = y * hoehe_;
    std::optional<std::int32_t> alter;
    for (std::size_t i = 0; i < ms_.size(); ++i) {
      const double cx = 128.0 * (static_cast<int>(i) % spalten) + 64, cy = 128.0 * (static_cast<int>(i) / spalten) + 64;
      if (std::hypot(cx - px, cy - py) < breite_ / 3.0 || ms_[i] == 0) continue;
      const auto a = static_cast<std::int32_t>(StempelJetzt() - ms_[i]);
      alter = std::max(alter.value_or(a), a);
    }
    if (!alter) return std::nullopt;
    return *alter;
  }

  // The button went down at the pointer (x, y): from now on the newest picture is the still one.
  void Steht(double x, double y) {
    std::lock_guard l(mu_);
    zx_ = x;
    zy_ = y;
    still_ = plattform::Pruef::Stempel{0, StempelJetzt() - 60'000};
  }
  struct Konvergenz {
    double sekunden;
    std::size_t bytes;  // the still picture encoded at the level's quality
  };
  std::optional<Konvergenz> Gleich() {
    std::lock_guard l(mu_);
    if (!gleich_) return std::nullopt;
    return Konvergenz{static_cast<std::int32_t>(*gleich_ - still_->ms) / 1000.0, referenzBytes_};
  }

  // Holds a mouse button down at the pointer (x, y), so that the picture stands still, and waits up to
  // `zeit` for the rebuilt picture to become exactly that picture at the level's quality.
  std::optional<Konvergenz> HalteAn(techniker::Techniker& t, double x, double y, std::chrono::milliseconds zeit) {
    Steht(x, y);
    if (!t.Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", true}, {"x", x}, {"y", y}})) return std::nullopt;
    std::optional<Konvergenz> k;
    for (auto bis = std::chrono::steady_clock::now() + zeit; !k && std::chrono::steady_clock::now() < bis;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      k = Gleich();
    return k;
  }

 private:
  // The number of recorded inputs the marker at the pointer counts, read from its colour.
  std::size_t eingaben(const techniker::BildAnsicht& b) const {
    const auto* p = b.pixel.data() + (static_cast<std::size_t>(zy_ * b.hoehe) * b.breite + static_cast<std::size_t>(zx_ * b.breite)) * 4;
    std::size_t beste = 0;
    int abstand = 1 << 30;
    for (std::size_t n = 0; n < 64; ++n) {
      const auto f = plattform::Pruef::MarkenFarbe(n);
      const int a = std::abs(p[0] - f.blau) + std::abs(p[1] - f.gruen) + std::abs(p[2] - f.rot);
      if (a < abstand) {
        abstand = a;
        beste = n;
      }
    }
    return beste;
  }

  // The still picture as the test platform draws it, encoded at the level's quality and decoded.
  void referenz(int b, int h) {
    plattform::Bildvorrat vorrat;
    auto bild = plattform::Pruef::ZeichneVoll(b, h, still_->nr, vorrat, plattform::Pruef::Marke{zx_, zy_, eingaben_},
                                              still_->ms);
    auto k = bild::Kodierer::Neu(qualitaet_);
    bild::Dekodierer d;
    referenzBytes_ = 0;
    for (const auto& m : k.Kodiere(bild)) {
      referenzBytes_ += m.size();
      (void)d.Nimm(m);
    }
    referenz_ = d.Pixel();
  }

  const int qualitaet_;
  std::mutex mu_;
  int breite_ = 0, hoehe_ = 0;
  std::vector<std::uint32_t> ms_;  // per tile, 0 until read
  double zx_ = 0, zy_ = 0;
  std::optional<plattform::Pruef::Stempel> still_;
  std::size_t eingaben_ = 0;
  std::vector<std::uint8_t> referenz_;
  std::size_t referenzBytes_ = 0;
  std::optional<std::uint32_t> gleich_;
};

}  // namespace tandril::test
