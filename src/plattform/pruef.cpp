/*
 * Stands in for a real desktop: input is written down as text entries, and a capture task draws
 * pictures from the state that input leaves behind. Entries go through `merke` into `eingaben_`;
 * the pointer position and the held button sit beside them, all under `mu_`. The capture task
 * polls that state for each picture through `Markenstand` and `Gehalten`, so an input becomes
 * visible with a later picture. `mu_` is not recursive, so a method must have released it before
 * it calls another one that locks. `ZeichneVoll` and `LiesStempel` share one stamp layout and must
 * change together.
 */
#include "plattform/pruef.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "basis/kontext.h"
#include "basis/log.h"
#include "basis/text.h"
#include "basis/umgebung.h"
#include "basis/zeit.h"
#include "plattform/laufende_aufnahme.h"

namespace tandril::plattform {

namespace fs = std::filesystem;

namespace {

const char* wahr(bool b) { return b ? "true" : "false"; }

// `i` is the row and `j` the column, stored as blue, green, red and an opaque fourth byte. There
// is no bounds check: callers clip their loops to the picture first.
void setze(std::uint8_t* p, int W, int i, int j, int blau, int gruen, int rot) {
  auto* q = p + (static_cast<std::size_t>(i) * W + j) * 4;
  q[0] = static_cast<std::uint8_t>(blau);
  q[1] = static_cast<std::uint8_t>(gruen);
  q[2] = static_cast<std::uint8_t>(rot);
  q[3] = 255;
}

constexpr int kachel = 128;  // the stamp is per tile of the encoder's grid
constexpr int block = 4;     // a stamp is four rows of sixteen blocks of 4 × 4 pixels at the tile's corner

// The 64 bits of a stamp: number, time, and a check that a misread block would break. The check mixes all
// 48 bits (a multiplicative hash): a marker over some blocks forces them to one value, and a check that
// only adds bits up could still hold then.
std::uint64_t stempelBits(Pruef::Stempel s) {
  // `nr` fills bits 0 to 15 and `ms` bits 16 to 47; the top 16 bits of the product become bits 48
  // to 63.
  const std::uint64_t wert = std::uint64_t{s.nr} | std::uint64_t{s.ms} << 16;
  const auto pruef = static_cast<std::uint16_t>((wert * 0x9e3779b97f4a7c15ULL) >> 48);
  return wert | std::uint64_t{pruef} << 48;
}

// The drawing task keeps a reference to `p`, so the `Pruef` must outlive every capture it hands
// out.
std::unique_ptr<Aufnahme> testAufnahme(const Pruef& p, int breite, int hoehe, bool voll) {
  return std::make_unique<LaufendeAufnahme>([&p, breite, hoehe, voll](LaufendeAufnahme& a, const basis::Kontext& stopp) {
    Bildvorrat vorrat;
    basis::Ticker takt(basis::Dauer(voll ? 50 : 100));
    std::uint64_t gezeigt = 0;  // the full-change picture stands while a button is held
    std::uint32_t ms = 0;
    for (std::uint64_t k = 0;; ++k) {
      // The first picture takes its number and time even if a button is already down. While held,
      // both stand still but `k` runs on, so the number jumps at release: held from 11 to 30, the
      // pictures repeat 10 and then go on with 31.
      if (k == 0 || !p.Gehalten()) {
        gezeigt = k;
        ms = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(basis::Uhr::now().time_since_epoch()).count());
      }
      // The marker is read anew even for a standing picture, so a click still shows as a changed
      // colour. The normal picture gets `k` itself, and its bar keeps moving while a button is
      // held.
      a.Zeige(voll ? Pruef::ZeichneVoll(breite, hoehe, gezeigt, vorrat, p.Markenstand(), ms)
                   : p.Zeichne(breite, hoehe, k, vorrat));
      if (!takt.Warte(stopp)) break;
    }
  });
}

}  // namespace

Pruef::Pruef(std::unique_ptr<System> innen) : innen_(std::move(innen)) {}

void Pruef::merke(std::string eintrag) {
  {
    // The lock covers only the list; the log is written after its release, so slow logging does
    // not hold up the drawing task.
    std::lock_guard l(mu_);
    eingaben_.push_back(eintrag);
  }
  basis::Log("Testeingabe: " + eintrag);
}

std::vector<std::string> Pruef::Eingaben() const {
  std::lock_guard l(mu_);
  return eingaben_;
}

Groesse TestbildGroesse(const std::string& schirm, int maxBreite) {
  // Any name other than "test2" gets the first display's size. These numbers must match the ones
  // `Bildschirme` reports.
  Groesse g = schirm == "test2" ? Groesse{1024, 768} : Groesse{1280, 800};
  if (maxBreite > 0 && maxBreite < g.breite) {
    // The height comes first because it needs the old width, and multiplying before dividing keeps
    // the precision: 1280 x 800 limited to 640 gives 800 * 640 / 1280 = 400.
    g.hoehe = g.hoehe * maxBreite / g.breite;
    g.breite = maxBreite;
  }
  return g;
}

Bild Pruef::Zeichne(int W, int H, std::uint64_t k, Bildvorrat& vorrat) const {
  auto pixel = vorrat.Nimm(static_cast<std::size_t>(W) * H * 4);  // every byte is drawn below
  auto* p = pixel->data();
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) setze(p, W, i, j, 40 + (60 * i) / H, 30 + (40 * j) / W, 20);

  // The bar moves 8 pixels per picture and is cut off at the right edge, not wrapped. At width
  // 1280 it is back at column 0 after 160 pictures. `W` must not be 0 here.
  int c = static_cast<int>((8 * k) % static_cast<std::uint64_t>(W));
  for (int i = std::max(H / 2 - 20, 0); i < std::min(H / 2 + 20, H); ++i)
    for (int j = c; j < std::min(c + 60, W); ++j) setze(p, W, i, j, 212, 182, 6);

  ZeichneMarke(p, W, H, Markenstand());
  return Bild{W, H, 4 * W, std::move(pixel)};
}

Pruef::Marke Pruef::Markenstand() const {
  // Position and count are copied under one lock, so the drawing works on a single consistent
  // snapshot.
  std::lock_guard l(mu_);
  return {zx_, zy_, eingaben_.size()};
}

Pruef::Farbe Pruef::MarkenFarbe(std::size_t eingaben) {
  const auto n = static_cast<long long>(eingaben % 256);
  // Red falls by 30 per input, and adding 256 lifts a negative remainder back into range: for n =
  // 9, 255 - 270 = -15 becomes 241, while blue is 360 % 256 = 104. The colours repeat after 128
  // inputs.
  return {static_cast<std::uint8_t>((40 * n) % 256), 255, static_cast<std::uint8_t>(((255 - 30 * n) % 256 + 256) % 256)};
}

void Pruef::ZeichneMarke(std::uint8_t* p, int W, int H, const Marke& m) {
  // Far-off positions are clamped before the conversion so that it stays defined.
  auto stelle = [](double v, int n) {
    double t = std::trunc(v * n);
    return static_cast<long long>(std::clamp(t, -1e9, 1e9));
  };
  // The square reaches from 12 pixels before the position to 11 after it, clipped to the picture:
  // x = 0.5 at width 1280 gives columns 628 to 651, and at the corner (0, 0) only 12 x 12 pixels
  // remain.
  long long d = stelle(m.y, H), f = stelle(m.x, W);
  const Farbe c = MarkenFarbe(m.eingaben);
  for (long long i = std::max(d - 12, 0LL); i < std::min(d + 12, static_cast<long long>(H)); ++i)
    for (long long j = std::max(f - 12, 0LL); j < std::min(f + 12, static_cast<long long>(W)); ++j)
      setze(p, W, static_cast<int>(i), static_cast<int>(j), c.blau, c.gruen, c.rot);
}

Bild Pruef::ZeichneVoll(int W, int H, std::uint64_t k, Bildvorrat& vorrat, std::optional<Marke> marke,
                        std::uint32_t ms) {
  // The band is drawn once (picture width plus the scroll range); each picture copies its rows from a
  // moving offset, so drawing costs little next to what the stream does with the picture.
  constexpr int bereich = 4096;
  static std::mutex mu;
  static std::vector<std::uint8_t> band;
  static int bandB = 0, bandH = 0;
  const int breit = W + bereich;
  {
    std::lock_guard l(mu);
    // The band depends on the size alone, so it is rebuilt only when a picture of another size
    // than the last is asked for.
    if (bandB != W || bandH != H) {
      band.assign(static_cast<std::size_t>(breit) * H * 4, 0);
      for (int i = 0; i < H; ++i) {
        const int zeile = i / 16, inZeile = i % 16;
        const auto hell = static_cast<std::uint8_t>(236 + (zeile % 3) * 6);
        for (int x = 0; x < breit; ++x) {
          // Each cell 7 pixels wide gets a hash of its column and text line. About a third of the
          // cells stay blank as gaps between words; in the others the hash bits pick the dark
          // pixels. The shift is at most 12 + 6 = 18, within the 32 bits.
          std::uint32_t h = static_cast<std::uint32_t>((x / 7) * 2654435761u ^ zeile * 40503u);
          bool glyphe = inZeile >= 3 && inZeile < 13 && (h >> 13) % 3 != 0 && ((h >> (inZeile + x % 7)) & 1);
          auto* q = band.data() + (static_cast<std::size_t>(i) * breit + x) * 4;
          q[0] = glyphe ? 40 : hell;
          q[1] = glyphe ? 36 : hell;
          q[2] = glyphe ? 32 : static_cast<std::uint8_t>(hell - 4);
          q[3] = 255;
        }
      }
      bandB = W;
      bandH = H;
    }
  }
  auto pixel = vorrat.Nimm(static_cast<std::size_t>(W) * H * 4);  // every row is copied below
  // The offset stays at or below 4095, so offset plus `W` never passes the end of a band row.
  // Picture 585 starts at 4095, picture 586 at 4102 - 4096 = 6.
  const int versatz = static_cast<int>((7 * k) % bereich);  // 7 pixels per picture: every tile changes
  for (int i = 0; i < H; ++i)
    std::memcpy(pixel->data() + static_cast<std::size_t>(i) * W * 4,
                band.data() + (static_cast<std::size_t>(i) * breit + versatz) * 4, static_cast<std::size_t>(W) * 4);
  const std::uint64_t bits = stempelBits({static_cast<std::uint16_t>(k), ms});
  // A tile needs its full width but only 16 rows, so a cut-off bottom row is stamped too: 1920 x
  // 1080 gives 15 x 9 stamps, the last row at y = 1024.
  for (int y = 0; y + 4 * block <= H; y += kachel)
    for (int x = 0; x + kachel <= W; x += kachel)
      for (int i = 0; i < 64; ++i) {
        const auto wert = static_cast<std::uint8_t>((bits >> i) & 1 ? 0 : 255);
        for (int r = 0; r < block; ++r)
          std::memset(pixel->data() + (static_cast<std::size_t>(y + block * (i / 16) + r) * W + x + block * (i % 16)) * 4,
                      wert, block * 4);
      }
  // Drawn last, so the marker may cover part of a stamp.
  if (marke) ZeichneMarke(pixel->data(), W, H, *marke);
  return Bild{W, H, 4 * W, std::move(pixel)};
}

// `zeile` is the length of a row in bytes, not pixels, so pictures with padded rows can be read as
// well.
std::optional<Pruef::Stempel> Pruef::LiesStempel(const std::uint8_t* pixel, int zeile, int W, int H, int x, int y) {
  if (x < 0 || y < 0 || x + kachel > W || y + 4 * block > H) return std::nullopt;
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    // the middle 2 × 2 pixels of the block (green): JPEG's ringing stays at the edges
    int summe = 0;
    for (int r = 1; r < 3; ++r)
      for (int c = 1; c < 3; ++c)
        summe += pixel[static_cast<std::size_t>(y + block * (i / 16) + r) * zeile + (x + block * (i % 16) + c) * 4 + 1];
    // Four green values summing below 512 average under 128 and count as black, a 1: four times
    // 120 is 480. The marker's green is 255, so a block it covers reads as 0.
    if (summe < 4 * 128) bits |= std::uint64_t{1} << i;
  }
  Stempel s{static_cast<std::uint16_t>(bits), static_cast<std::uint32_t>(bits >> 16)};
  if (stempelBits(s) != bits) return std::nullopt;
  return s;
}

bool Pruef::Gehalten() const {
  std::lock_guard l(mu_);
  return gehalten_;
}

void Pruef::Bewege(const std::string&, double x, double y) {
  std::lock_guard l(mu_);
  zx_ = x;
  zy_ = y;
}

std::expected<std::vector<Bildschirm>, std::string> Pruef::Bildschirme() {
  return std::vector<Bildschirm>{{"test1", "Testbild", 1280, 800, 1.0, true},
                                 {"test2", "Zweites Testbild", 1024, 768, 1.0, false}};
}

std::string Pruef::Downloads() {
  std::error_code f;
  fs::path tmp = fs::temp_directory_path(f);
  std::string pfad = (tmp / "tandril-pruefmodus-downloads").string();
  basis::Log("Prüfmodus: empfangene Dateien landen in " + pfad);
  return pfad;
}

void Pruef::FrageBildschirm() { innen_->FrageBildschirm(); }
void Pruef::FrageSteuern() { innen_->FrageSteuern(); }
std::expected<basis::Objekt, std::string> Pruef::Hardware(const basis::Kontext& abbruch) {
  return innen_->Hardware(abbruch);
}

std::expected<void, std::string> Pruef::Kombination(const std::string& name) {
  merke("kombination " + name);
  return {};
}

void Pruef::LasseAllesLos() { merke("loslassen"); }

void Pruef::Maus(const std::string& schirm, int knopf, bool unten, double x, double y) {
  // `Bewege` and `merke` lock `mu_` themselves and must stay outside the block below. One flag
  // serves all buttons, so the latest press or release decides.
  Bewege(schirm, x, y);
  {
    std::lock_guard l(mu_);
    gehalten_ = unten;
  }
  merke("maus " + std::to_string(knopf) + " " + wahr(unten) + " " + basis::Zahl(x, 3) + " " + basis::Zahl(y, 3));
}

std::string Pruef::Name() { return innen_->Name(); }
void Pruef::OeffneEinstellungen(const std::string& was) { innen_->OeffneEinstellungen(was); }

void Pruef::Rad(double dx, double dy) { merke("rad " + basis::Zahl(dx, 0) + " " + basis::Zahl(dy, 0)); }

std::string Pruef::Rechnername() { return innen_->Rechnername(); }
// Answers without a lock or a call to `innen_`, since the session asks while holding its view
// lock.
plattform::Rechte Pruef::Rechte() { return {true, true}; }
Ablage Pruef::SetzeZwischenablage(const std::string& text) {
  merke("zwischenablage " + text);
  return Ablage::Gelegt;
}

std::expected<std::unique_ptr<Aufnahme>, std::string> Pruef::StarteAufnahme(const std::string& schirm,
                                                                               int maxBreite) {
  if (basis::Schalter("TANDRIL_PRUEF_VOLLBILD")) {
    Groesse g{1920, 1080};
    // The right side is computed before the assignment, so `g.breite` is still the old width: a
    // limit of 1280 gives 1080 * 1280 / 1920 = 720.
    if (maxBreite > 0 && maxBreite < g.breite) g = {maxBreite, g.hoehe * maxBreite / g.breite};
    return testAufnahme(*this, g.breite, g.hoehe, true);
  }
  auto g = TestbildGroesse(schirm, maxBreite);
  return testAufnahme(*this, g.breite, g.hoehe, false);
}

void Pruef::Taste(const std::string& code, bool unten) { merke("taste " + code + " " + wahr(unten)); }
std::expected<void, std::string> Pruef::Text(const std::string& text, const std::function<bool()>& weiter) {
  // `weiter` is asked once for the whole text, which becomes a single entry; a refusal records
  // nothing and still returns success.
  if (weiter()) merke("text " + text);
  return {};
}
std::string Pruef::Version() { return innen_->Version(); }
void Pruef::WachHalten(bool an) { merke(std::string("wach ") + wahr(an)); }

std::string PruefdateiText() {
  std::string text;
  char zeile[160];
  // Stops after the line that reaches 300000 bytes, so the text ends on a whole line. The time is
  // read per line and may change midway.
  for (int i = 0; text.size() < 300000; ++i) {
    std::snprintf(zeile, sizeof zeile, "Zeile %06d: Velkor Tandril, Prüfdatei vom %s\n", i,
                  basis::Ortszeit("%d.%m.%Y %H:%M").c_str());
    text += zeile;
  }
  return text;
}

Wahl Pruef::WaehleDatei() {
  std::error_code f;
  fs::path tmp = fs::temp_directory_path(f);
  fs::path ordner;
  std::random_device zufall;
  for (int versuch = 0; versuch < 100; ++versuch) {
    char name[64];
    std::snprintf(name, sizeof name, "tandril-pruefdatei-%08x", static_cast<unsigned>(zufall()));
    ordner = tmp / name;
    // An existing folder yields false without an error, so another random name is tried and no
    // folder is reused. The cleared path after a failed try tells the check below that none was
    // made.
    if (fs::create_directory(ordner, f)) break;
    ordner.clear();
  }
  if (ordner.empty()) {
    basis::Log("Prüfdatei: " + (f ? f.message() : std::string("kein freier Ordnername")));
    return {};
  }
  fs::path datei = ordner / "Tandril Prüfdatei.txt";
  std::string text = PruefdateiText();
  {
    std::ofstream aus(datei, std::ios::binary | std::ios::trunc);
    aus.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!aus) {
      basis::Log("Prüfdatei: " + datei.string() + " ließ sich nicht schreiben");
      return {};
    }
  }
  // The stream's block has ended by now, so the file is closed before its rights are set; an error
  // here is ignored.
  fs::permissions(datei, fs::perms(0644), f);
  merke("datei gewählt " + datei.string());
  return {datei.string(), true};
}

void Pruef::ZeigeDatei(const std::string& pfad) { merke("datei zeigen " + pfad); }

Zeigerstand Pruef::Zeiger(const std::string&) {
  std::lock_guard l(mu_);
  return {zx_, zy_, true};
}

std::string Pruef::Zwischenablage() { return "Text aus der Testablage"; }

}  // namespace tandril::plattform
