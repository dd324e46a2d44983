#include "bild/kodierer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "bild/jpeg.h"

namespace tandril::bild {

namespace {

int begrenzt(int qualitaet) { return std::clamp(qualitaet, 1, 100); }

// A picture the encoder may read: rows at least 4 × width apart and a buffer that holds them all.
bool lesbar(const plattform::Bild& b) {
  if (b.Breite <= 0 || b.Hoehe <= 0 || !b.Pixel) return false;
  if (std::int64_t{b.Zeile} < 4 * std::int64_t{b.Breite}) return false;
  auto noetig = std::int64_t{b.Zeile} * (b.Hoehe - 1) + 4 * std::int64_t{b.Breite};
  return static_cast<std::int64_t>(b.Pixel->size()) >= noetig;
}

// One tile as a message of exactly its length; false when TurboJPEG or the allocation failed.
bool kachel(Packer& packer, const std::uint8_t* pixel, int zeile, const Stueck& s, int qualitaet, Nachricht& ziel) {
  try {
    auto jpeg = packer.Packe(pixel + std::size_t(zeile) * s.y + 4 * std::size_t(s.x), zeile, s.b, s.h, qualitaet);
    if (jpeg.empty()) return false;
    Nachricht m;
    m.reserve(KachelKopf + jpeg.size());
    m.resize(KachelKopf);
    SchreibeKachelKopf(m.data(), s);
    m.insert(m.end(), jpeg.begin(), jpeg.end());
    ziel = std::move(m);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

struct Kodierer::Innen {
  explicit Innen(int q) : qualitaet(begrenzt(q)) {}
  ~Innen();

  std::vector<Nachricht> kodiere(const plattform::Bild& bild);
  void vergleiche(const std::uint8_t* pixel, int zeile, bool schluessel);
  void kopiere(const std::uint8_t* pixel, int zeile);
  bool packeAlle(const std::uint8_t* pixel, int zeile, std::vector<Nachricht>& ergebnis);
  void starteArbeiter();
  void arbeite();

  std::atomic<int> qualitaet;
  std::atomic<bool> vergessen{false};

  // Only touched by `Kodiere` (one thread at a time).
  std::vector<std::uint8_t> vorher;  // last sent picture, rows 4 × breite bytes
  int breite = 0;
  int hoehe = 0;
  std::uint32_t nr = 0;                // wraps to 0 after 4294967295
  std::vector<Stueck> stuecke;         // changed tiles of the current frame, walking order
  std::vector<std::uint8_t> geaendert;  // per column of the current tile row
  std::unique_ptr<Packer> eigener;     // only when no worker thread could be started

  // The workers live as long as the encoder; one frame's tiles are one job.
  struct Auftrag {
    const std::uint8_t* pixel = nullptr;
    int zeile = 0;
    int qualitaet = 0;
    std::vector<Nachricht>* ziel = nullptr;  // tile i goes to slot i + 1
    std::size_t n = 0;
    std::size_t naechster = 0;
    std::size_t fertig = 0;
    bool fehler = false;
  };
  std::mutex mu;
  std::condition_variable arbeit;    // a job or the stop
  std::condition_variable erledigt;  // all tiles of the job done
  Auftrag auftrag;                   // under mu
  bool stopp = false;                // under mu
  bool gestartet = false;            // only touched by `Kodiere`
  std::vector<std::thread> arbeiter;
};

Kodierer::Innen::~Innen() {
  {
    std::lock_guard l(mu);
    stopp = true;
  }
  arbeit.notify_all();
  for (auto& t : arbeiter) t.join();
}

void Kodierer::Innen::starteArbeiter() {
  if (gestartet) return;
  gestartet = true;
  // One logical processor stays free for the customer's own work.
  unsigned p = std::thread::hardware_concurrency();
  unsigned zahl = p > 2 ? p - 1 : 1;
  try {
    for (unsigned k = 0; k < zahl; ++k) arbeiter.emplace_back([this] { arbeite(); });
  } catch (const std::system_error&) {
    // Fewer workers (or none: then `Kodiere` encodes on its own thread).
  }
}

void Kodierer::Innen::arbeite() {
  Packer packer;
  std::unique_lock l(mu);
  for (;;) {
    arbeit.wait(l, [&] { return stopp || auftrag.naechster < auftrag.n; });
    if (stopp) return;
    std::size_t i = auftrag.naechster++;
    Auftrag a = auftrag;
    l.unlock();
    // Each slot has one writer; `Kodiere` reads the slots only after `fertig` reached `n` under mu.
    bool gut = kachel(packer, a.pixel, a.zeile, stuecke[i], a.qualitaet, (*a.ziel)[i + 1]);
    l.lock();
    if (!gut) auftrag.fehler = true;
    if (++auftrag.fertig == auftrag.n) erledigt.notify_one();
  }
}

// Walks the grid row by row; a tile counts as changed at its first differing row. While no tile of a
// tile row has changed yet, one comparison of the whole picture row covers all of its tiles.
void Kodierer::Innen::vergleiche(const std::uint8_t* pixel, int zeile, bool schluessel) {
  stuecke.clear();
  int spalten = (breite + KachelSeite - 1) / KachelSeite;
  geaendert.assign(static_cast<std::size_t>(spalten), 0);
  std::size_t zeilenBytes = 4 * std::size_t(breite);
  for (int y = 0; y < hoehe; y += KachelSeite) {
    int h = std::min(KachelSeite, hoehe - y);
    if (schluessel) {
      std::fill(geaendert.begin(), geaendert.end(), 1);
    } else {
      std::fill(geaendert.begin(), geaendert.end(), 0);
      int offen = spalten;
      for (int r = 0; r < h && offen > 0; ++r) {
        const std::uint8_t* neu = pixel + std::size_t(zeile) * (y + r);
        const std::uint8_t* alt = vorher.data() + zeilenBytes * (y + r);
        if (offen == spalten && std::memcmp(neu, alt, zeilenBytes) == 0) continue;
        for (int s = 0; s < spalten; ++s) {
          if (geaendert[s]) continue;
          std::size_t x = 4 * std::size_t(s) * KachelSeite;
          std::size_t w = 4 * std::size_t(std::min(KachelSeite, breite - s * KachelSeite));
          if (std::memcmp(neu + x, alt + x, w) != 0) {
            geaendert[s] = 1;
            --offen;
          }
        }
      }
    }
    for (int s = 0; s < spalten; ++s) {
      if (geaendert[s]) stuecke.push_back(KachelBei(s * KachelSeite, y, breite, hoehe));
    }
  }
}

// Copies the changed tiles into `vorher`, neighbouring tiles of a tile row as one run per row.
void Kodierer::Innen::kopiere(const std::uint8_t* pixel, int zeile) {
  std::size_t i = 0;
  while (i < stuecke.size()) {
    std::size_t j = i + 1;
    while (j < stuecke.size() && stuecke[j].y == stuecke[i].y && stuecke[j].x == stuecke[j - 1].x + stuecke[j - 1].b) {
      ++j;
    }
    const Stueck& a = stuecke[i];
    std::size_t bytes = 4 * std::size_t(stuecke[j - 1].x + stuecke[j - 1].b - a.x);
    for (int r = 0; r < a.h; ++r) {
      std::memcpy(vorher.data() + 4 * (std::size_t(breite) * (a.y + r) + a.x),
                  pixel + std::size_t(zeile) * (a.y + r) + 4 * std::size_t(a.x), bytes);
    }
    i = j;
  }
}

// Encodes every changed tile into its slot and brings `vorher` up to date; false when a tile failed.
bool Kodierer::Innen::packeAlle(const std::uint8_t* pixel, int zeile, std::vector<Nachricht>& ergebnis) {
  int q = qualitaet.load(std::memory_order_relaxed);
  starteArbeiter();
  if (arbeiter.empty()) {
    if (!eigener) eigener = std::make_unique<Packer>();
    bool gut = true;
    for (std::size_t i = 0; i < stuecke.size(); ++i) gut = kachel(*eigener, pixel, zeile, stuecke[i], q, ergebnis[i + 1]) && gut;
    kopiere(pixel, zeile);
    return gut;
  }
  {
    std::lock_guard l(mu);
    auftrag = Auftrag{pixel, zeile, q, &ergebnis, stuecke.size(), 0, 0, false};
  }
  arbeit.notify_all();
  // The workers read only the picture and `stuecke`, so `vorher` can be brought up to date meanwhile.
  kopiere(pixel, zeile);
  std::unique_lock l(mu);
  erledigt.wait(l, [&] { return auftrag.fertig == auftrag.n; });
  bool gut = !auftrag.fehler;
  auftrag = Auftrag{};
  return gut;
}

std::vector<Nachricht> Kodierer::Innen::kodiere(const plattform::Bild& bild) {
  const std::uint8_t* pixel = bild.Daten();
  bool schluessel = vergessen.exchange(false);
  if (schluessel || vorher.empty() || bild.Breite != breite || bild.Hoehe != hoehe) {
    schluessel = true;
    std::size_t groesse = std::size_t(bild.Breite) * std::size_t(bild.Hoehe) * 4;
    // A key frame overwrites every byte of `vorher`, so a buffer of the right size is kept as it is.
    if (vorher.size() != groesse) {
      vorher.clear();
      vorher.shrink_to_fit();
      vorher.resize(groesse);
    }
    breite = bild.Breite;
    hoehe = bild.Hoehe;
  }
  vergleiche(pixel, bild.Zeile, schluessel);
  if (stuecke.empty()) return {};

  ++nr;
  std::vector<Nachricht> ergebnis(stuecke.size() + 2);
  ergebnis[0] = FrameStart(nr, breite, hoehe);
  bool gut = packeAlle(pixel, bild.Zeile, ergebnis);
  ergebnis.back() = FrameEnde(nr);
  if (!gut) {
    // A tile that could not be encoded is left out rather than sent broken; the viewer gets every
    // tile again with the next picture.
    std::erase_if(ergebnis, [](const Nachricht& m) { return m.empty(); });
    vergessen.store(true);
  }
  return ergebnis;
}

Kodierer::Kodierer(std::unique_ptr<Innen> innen) : i_(std::move(innen)) {}
Kodierer::Kodierer(Kodierer&&) noexcept = default;
Kodierer& Kodierer::operator=(Kodierer&&) noexcept = default;
Kodierer::~Kodierer() = default;

Kodierer Kodierer::Neu(int qualitaet) { return Kodierer(std::make_unique<Innen>(qualitaet)); }

std::vector<Nachricht> Kodierer::Kodiere(const plattform::Bild& bild) {
  if (!lesbar(bild)) return {};
  try {
    return i_->kodiere(bild);
  } catch (const std::bad_alloc&) {
    // Without memory for the frame: start over with a key frame next time.
    i_->vorher.clear();
    i_->vorher.shrink_to_fit();
    return {};
  }
}

void Kodierer::Vergiss() { i_->vergessen.store(true); }

bool Kodierer::Vergessen() const { return i_->vergessen.load(); }

void Kodierer::SetzeQualitaet(int qualitaet) { i_->qualitaet.store(begrenzt(qualitaet), std::memory_order_relaxed); }

}  // namespace tandril::bild
