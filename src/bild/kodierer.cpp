#include "bild/kodierer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#include "bild/jpeg.h"

namespace tandril::bild {

namespace {

using Zeit = std::chrono::steady_clock::time_point;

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

// Squared distance from a point to the nearest pixel of a tile (0 inside it).
long long abstand2(const Stueck& s, Punkt p) {
  long long dx = p.x < s.x ? s.x - p.x : p.x >= s.x + s.b ? p.x - (s.x + s.b - 1) : 0;
  long long dy = p.y < s.y ? s.y - p.y : p.y >= s.y + s.h ? p.y - (s.y + s.h - 1) : 0;
  return dx * dx + dy * dy;
}

// The tile holds the same bytes in both pictures.
bool gleicheKachel(const std::uint8_t* a, int zeileA, const std::uint8_t* b, int zeileB, const Stueck& s) {
  const std::size_t w = 4 * std::size_t(s.b);
  for (int r = 0; r < s.h; ++r) {
    if (std::memcmp(a + std::size_t(zeileA) * (s.y + r) + 4 * std::size_t(s.x),
                    b + std::size_t(zeileB) * (s.y + r) + 4 * std::size_t(s.x), w) != 0)
      return false;
  }
  return true;
}

}  // namespace

struct Kodierer::Innen {
  explicit Innen(int q) : qualitaet(begrenzt(q)) {}
  ~Innen();

  std::vector<Nachricht> kodiere(const plattform::Bild& bild, const Vorgabe& v);
  void vergleiche(const std::uint8_t* pixel, int zeile, bool schluessel);
  void folge(const plattform::Bild& bild, bool schluessel, Zeit jetzt);
  // Tile `i` of the grid (row by row).
  Stueck stueck(std::size_t i) const {
    return KachelBei(int(i % spalten) * KachelSeite, int(i / spalten) * KachelSeite, breite, hoehe);
  }
  void ordne(const Vorgabe& v, int q, int qBewegt, bool schluessel);
  void kopiere(const std::uint8_t* pixel, int zeile, const std::vector<std::size_t>& welche);
  std::size_t packe(const std::uint8_t* pixel, int zeile, std::size_t budget, const std::vector<std::size_t>& raster);
  void starteArbeiter();
  void arbeite();

  std::atomic<int> qualitaet;
  std::atomic<bool> vergessen{false};

  // Only touched by `Kodiere` (one thread at a time).
  std::vector<std::uint8_t> vorher;  // what the viewer has, rows 4 × breite bytes
  int breite = 0;
  int hoehe = 0;
  int spalten = 0;
  std::uint32_t nr = 0;     // wraps to 0 after 4294967295
  std::uint64_t runde = 0;  // counts the calls of `Kodiere` that sent something
  plattform::Bild letztes;  // the last picture given to `Kodiere` (shared, never written)

  // Per tile of the grid, row by row.
  struct Stand {
    bool faellig = false;     // differs from `vorher` …
    Zeit wartet{};            // … since
    Zeit geaendert{};         // its content was last seen changing (or the key frame was sent)
    bool wiederholt = false;  // it had changed within `Ruhezeit` before that, too: it keeps changing
    int guete = 0;            // the quality the viewer has it in; 0 before it had it
    std::size_t bytes = 0;    // of its last encoding
    std::uint64_t runde = 0;  // the `Kodiere` that sent it last

    bool bewegt(Zeit jetzt) const { return wiederholt && jetzt - geaendert < Ruhezeit; }
    bool ruht(Zeit jetzt) const { return jetzt - geaendert >= Ruhezeit; }
    void aendert(Zeit jetzt) {
      wiederholt = jetzt - geaendert < Ruhezeit;
      geaendert = jetzt;
    }
  };
  std::vector<Stand> kacheln;
  std::vector<std::uint8_t> anders;    // per tile: differs from `vorher`
  std::vector<std::uint8_t> geaendert;  // per column of the current tile row, while comparing
  Bilanz bilanz;

  // One frame's work: the tiles in the order they go, each with its quality.
  struct Posten {
    std::size_t kachel;  // index in the grid
    Stueck s;
    int qualitaet;
  };
  std::vector<Posten> posten;
  std::size_t mindestens = 1;    // posten that go whatever the budget says
  std::size_t zeigerPosten = 0;  // the first posten are the pointer's surroundings
  std::vector<Nachricht> fertig;  // slot per posten
  std::unique_ptr<Packer> eigener;  // only when no worker thread could be started

  // The workers live as long as the encoder; one frame's tiles are one job. Tiles are handed out in
  // order until the budget is reached, so the frame is always a prefix of `posten`.
  struct Auftrag {
    const std::uint8_t* pixel = nullptr;
    int zeile = 0;
    std::size_t n = 0;
    std::size_t budget = 0;      // 0: all
    std::size_t mindestens = 1;  // handed out whatever the budget says
    std::size_t naechster = 0;
    std::size_t laufend = 0;
    std::size_t bytes = 0;
    bool fehler = false;
    bool weiter() const { return naechster < n && (budget == 0 || naechster < mindestens || bytes < budget); }
    bool beendet() const { return laufend == 0 && !weiter(); }
  };
  std::mutex mu;
  std::condition_variable arbeit;    // a job or the stop
  std::condition_variable erledigt;  // the job is done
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
    arbeit.wait(l, [&] { return stopp || auftrag.weiter(); });
    if (stopp) return;
    std::size_t i = auftrag.naechster++;
    ++auftrag.laufend;
    Auftrag a = auftrag;
    l.unlock();
    // Each slot has one writer; `Kodiere` reads the slots only once the job has ended, under mu.
    const Posten& p = posten[i];
    bool gut = kachel(packer, a.pixel, a.zeile, p.s, p.qualitaet, fertig[i]);
    l.lock();
    if (!gut) auftrag.fehler = true;
    auftrag.bytes += fertig[i].size();
    --auftrag.laufend;
    if (auftrag.beendet()) erledigt.notify_one();
  }
}

// Walks the grid row by row and marks the tiles that differ from `vorher`; a tile counts as changed at its
// first differing row. While no tile of a tile row has changed yet, one comparison of the whole picture
// row covers all of its tiles.
void Kodierer::Innen::vergleiche(const std::uint8_t* pixel, int zeile, bool schluessel) {
  anders.assign(kacheln.size(), schluessel ? 1 : 0);
  if (schluessel) return;
  geaendert.assign(static_cast<std::size_t>(spalten), 0);
  std::size_t zeilenBytes = 4 * std::size_t(breite);
  for (int y = 0, reihe = 0; y < hoehe; y += KachelSeite, ++reihe) {
    int h = std::min(KachelSeite, hoehe - y);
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
    std::copy(geaendert.begin(), geaendert.end(), anders.begin() + std::ptrdiff_t(reihe) * spalten);
  }
}

// Brings each tile's waiting and changing up to date with the new picture.
void Kodierer::Innen::folge(const plattform::Bild& bild, bool schluessel, Zeit jetzt) {
  // Against the last picture: only a tile that differs from what the viewer has can have moved since
  // (or have gone back to it); the same buffer again has not changed at all.
  const bool vergleichbar = !schluessel && letztes.Pixel && letztes.Pixel != bild.Pixel &&
                            letztes.Breite == bild.Breite && letztes.Hoehe == bild.Hoehe;
  for (std::size_t i = 0; i < kacheln.size(); ++i) {
    Stand& k = kacheln[i];
    if (schluessel) {
      k = Stand{.faellig = true, .wartet = jetzt, .geaendert = jetzt, .bytes = k.bytes, .runde = k.runde};
      continue;
    }
    if (!anders[i]) {
      if (k.faellig) {  // back to what the viewer has
        k.faellig = false;
        k.aendert(jetzt);
      }
      continue;
    }
    if (!k.faellig) {
      k.faellig = true;
      k.wartet = jetzt;
      if (!vergleichbar) k.aendert(jetzt);  // it differs from what was sent, so it has changed
    }
    if (!vergleichbar) continue;
    if (!gleicheKachel(bild.Daten(), bild.Zeile, letztes.Daten(), letztes.Zeile, stueck(i))) k.aendert(jetzt);
  }
}

// The frame's tiles in the order they go: around the pointer (up to about half the budget, at least the
// nearest), then the due tiles that have waited longest, then resting tiles to be brought to the full
// quality, nearest the pointer first. A key frame is every tile in grid order.
void Kodierer::Innen::ordne(const Vorgabe& v, int q, int qBewegt, bool schluessel) {
  posten.clear();
  mindestens = 1;
  zeigerPosten = 0;
  if (schluessel) {
    for (std::size_t i = 0; i < kacheln.size(); ++i) posten.push_back({i, stueck(i), qBewegt});
    return;
  }
  auto abstand = [&](std::size_t i) { return v.zeiger ? abstand2(stueck(i), *v.zeiger) : 0; };
  std::vector<std::size_t> nah, faellig, schaerfen;
  for (std::size_t i = 0; i < kacheln.size(); ++i) {
    if (anders[i]) {
      // A tile of the pointer's surroundings that went with the last frame waits its turn with the others
      // this time: a pointer resting on a video must not take most of a slow link.
      const bool vorrang = v.zeiger && abstand(i) <= Umkreis * Umkreis && kacheln[i].runde != runde;
      (vorrang ? nah : faellig).push_back(i);
    } else if (kacheln[i].guete != 0 && kacheln[i].guete < q && kacheln[i].ruht(v.jetzt)) {
      schaerfen.push_back(i);
    }
  }
  auto naeher = [&](std::size_t a, std::size_t b) { return std::pair(abstand(a), a) < std::pair(abstand(b), b); };
  std::sort(nah.begin(), nah.end(), naeher);
  std::sort(schaerfen.begin(), schaerfen.end(), naeher);
  // What a tile will probably cost: its last encoding, else the mean of the last frame's.
  const std::size_t mittel = bilanz.kachelnBewegt ? bilanz.bytesBewegt / bilanz.kachelnBewegt : v.budget / 4;
  std::size_t geplant = 0;
  std::size_t n = 0;
  for (; n < nah.size(); ++n) {
    std::size_t b = kacheln[nah[n]].bytes ? kacheln[nah[n]].bytes : mittel;
    if (n > 0 && v.budget && 2 * (geplant + b) > v.budget) break;
    geplant += b;
  }
  faellig.insert(faellig.end(), nah.begin() + std::ptrdiff_t(n), nah.end());
  nah.resize(n);
  zeigerPosten = nah.size();
  // However small the budget, each frame also carries the tile that has waited longest: nothing starves
  // behind a pointer whose surroundings keep changing.
  mindestens = nah.size() + (faellig.empty() ? 0 : 1);
  std::sort(faellig.begin(), faellig.end(),
            [&](std::size_t a, std::size_t b) { return std::pair(kacheln[a].wartet, a) < std::pair(kacheln[b].wartet, b); });
  auto gueteFuer = [&](std::size_t i) { return kacheln[i].bewegt(v.jetzt) ? qBewegt : q; };
  for (auto i : nah) posten.push_back({i, stueck(i), gueteFuer(i)});
  for (auto i : faellig) posten.push_back({i, stueck(i), gueteFuer(i)});
  for (auto i : schaerfen) posten.push_back({i, stueck(i), q});
}

// Copies the tiles of the given posten (in grid order) into `vorher`, neighbouring tiles of a tile row as
// one run per row.
void Kodierer::Innen::kopiere(const std::uint8_t* pixel, int zeile, const std::vector<std::size_t>& welche) {
  auto kachel = [&](std::size_t j) { return posten[welche[j]].kachel; };
  std::size_t i = 0;
  while (i < welche.size()) {
    std::size_t j = i + 1;
    while (j < welche.size() && kachel(j) == kachel(j - 1) + 1 && kachel(j) % spalten != 0) ++j;
    const Stueck a = posten[welche[i]].s;
    const Stueck z = posten[welche[j - 1]].s;
    std::size_t bytes = 4 * std::size_t(z.x + z.b - a.x);
    for (int r = 0; r < a.h; ++r) {
      std::memcpy(vorher.data() + 4 * (std::size_t(breite) * (a.y + r) + a.x),
                  pixel + std::size_t(zeile) * (a.y + r) + 4 * std::size_t(a.x), bytes);
    }
    i = j;
  }
}

// Encodes the posten in order into their slots until the budget is reached; the number encoded. Without
// a budget every tile goes, and `raster` (all posten in grid order) is copied into `vorher` meanwhile.
std::size_t Kodierer::Innen::packe(const std::uint8_t* pixel, int zeile, std::size_t budget,
                                   const std::vector<std::size_t>& raster) {
  fertig.assign(posten.size(), Nachricht{});
  const Auftrag neu{pixel, zeile, posten.size(), budget, std::max<std::size_t>(mindestens, 1)};
  starteArbeiter();
  if (arbeiter.empty()) {
    if (!eigener) eigener = std::make_unique<Packer>();
    Auftrag a = neu;
    while (a.weiter()) {
      std::size_t i = a.naechster++;
      if (!kachel(*eigener, pixel, zeile, posten[i].s, posten[i].qualitaet, fertig[i])) a.fehler = true;
      a.bytes += fertig[i].size();
    }
    if (a.fehler) vergessen.store(true);
    if (budget == 0) kopiere(pixel, zeile, raster);
    return a.naechster;
  }
  {
    std::lock_guard l(mu);
    auftrag = neu;
  }
  arbeit.notify_all();
  // The workers read only the picture, so `vorher` can be brought up to date meanwhile.
  if (budget == 0) kopiere(pixel, zeile, raster);
  std::unique_lock l(mu);
  erledigt.wait(l, [&] { return auftrag.beendet(); });
  // A tile that could not be encoded is left out rather than sent broken; the viewer gets every tile
  // again with the next picture.
  if (auftrag.fehler) vergessen.store(true);
  std::size_t n = auftrag.naechster;
  auftrag = Auftrag{};
  return n;
}

std::vector<Nachricht> Kodierer::Innen::kodiere(const plattform::Bild& bild, const Vorgabe& v) {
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
    spalten = (breite + KachelSeite - 1) / KachelSeite;
    kacheln.assign(std::size_t(spalten) * std::size_t((hoehe + KachelSeite - 1) / KachelSeite), Stand{});
  }
  vergleiche(pixel, bild.Zeile, schluessel);
  folge(bild, schluessel, v.jetzt);
  letztes = bild;

  const int q = qualitaet.load(std::memory_order_relaxed);
  const int qBewegt = v.bewegt > 0 ? std::min(v.bewegt, q) : q;
  ordne(v, q, qBewegt, schluessel);
  const std::size_t budget = schluessel ? 0 : v.budget;
  bilanz = Bilanz{.qualitaetBewegt = qBewegt};
  std::vector<std::size_t> raster(posten.size());
  std::iota(raster.begin(), raster.end(), std::size_t{0});
  std::sort(raster.begin(), raster.end(), [&](std::size_t a, std::size_t b) { return posten[a].kachel < posten[b].kachel; });
  const std::size_t n = posten.empty() ? 0 : packe(pixel, bild.Zeile, budget, raster);

  // The frame: the encoded tiles in grid order. Tiles left out stay due.
  std::vector<std::size_t> gesendet;
  std::copy_if(raster.begin(), raster.end(), std::back_inserter(gesendet), [&](std::size_t j) { return j < n; });
  if (budget != 0) kopiere(pixel, bild.Zeile, gesendet);
  // With a budget the pointer's surroundings go as a frame of their own ahead of the rest, so that the
  // viewer draws them without waiting for the rest of the frame.
  const std::size_t vorn = budget != 0 && zeigerPosten < n ? zeigerPosten : 0;
  std::vector<Nachricht> ergebnis;
  ergebnis.reserve(n + 4);
  if (n > 0) ++runde;
  auto frame = [&](bool zeiger) {
    const std::size_t anfang = ergebnis.size();
    ergebnis.push_back(FrameStart(nr + 1, breite, hoehe));
    for (auto j : gesendet) {
      const Posten& p = posten[j];
      if ((j < vorn) != zeiger || fertig[j].empty()) continue;  // empty: could not be encoded (a key frame follows)
      Stand& k = kacheln[p.kachel];
      k.faellig = false;
      k.guete = p.qualitaet;
      k.bytes = fertig[j].size();
      k.runde = runde;
      if (p.qualitaet == qBewegt) {
        ++bilanz.kachelnBewegt;
        bilanz.bytesBewegt += k.bytes;
      }
      ergebnis.push_back(std::move(fertig[j]));
      ++bilanz.kacheln;
    }
    if (ergebnis.size() == anfang + 1) {
      ergebnis.pop_back();
      return;
    }
    ergebnis.push_back(FrameEnde(++nr));
  };
  if (vorn > 0) frame(true);
  if (n > 0) frame(false);
  for (std::size_t i = 0; i < kacheln.size(); ++i) {
    const Stand& k = kacheln[i];
    if (k.bewegt(v.jetzt)) ++bilanz.bewegte;
    if (k.faellig || (k.guete != 0 && k.guete < q)) ++bilanz.faellig;
  }
  return ergebnis;
}

Kodierer::Kodierer(std::unique_ptr<Innen> innen) : i_(std::move(innen)) {}
Kodierer::Kodierer(Kodierer&&) noexcept = default;
Kodierer& Kodierer::operator=(Kodierer&&) noexcept = default;
Kodierer::~Kodierer() = default;

Kodierer Kodierer::Neu(int qualitaet) { return Kodierer(std::make_unique<Innen>(qualitaet)); }

std::vector<Nachricht> Kodierer::Kodiere(const plattform::Bild& bild, const Vorgabe& vorgabe) {
  if (!lesbar(bild)) return {};
  try {
    return i_->kodiere(bild, vorgabe);
  } catch (const std::bad_alloc&) {
    // Without memory for the frame: start over with a key frame next time.
    i_->vorher.clear();
    i_->vorher.shrink_to_fit();
    return {};
  }
}

bool Kodierer::Faellig() const { return i_->bilanz.faellig > 0; }

const Bilanz& Kodierer::Letzte() const { return i_->bilanz; }

void Kodierer::Vergiss() { i_->vergessen.store(true); }

bool Kodierer::Vergessen() const { return i_->vergessen.load(); }

void Kodierer::SetzeQualitaet(int qualitaet) { i_->qualitaet.store(begrenzt(qualitaet), std::memory_order_relaxed); }

}  // namespace tandril::bild
