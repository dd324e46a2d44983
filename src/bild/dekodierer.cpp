/*
 * Applies the messages of one picture stream to a pixel buffer that is kept from frame to frame. A
 * start sets the size and the running number, each tile is then decoded straight into the buffer,
 * and an end with the same number publishes that number and the list of tiles. Because tiles are
 * drawn on arrival, the pixels can be ahead of the last completed frame.
 */
#include "bild/dekodierer.h"

#include <new>

#include "bild/jpeg.h"

namespace tandril::bild {

namespace {
// The limit is on the product, so 16384 × 4096 passes too; at four bytes a pixel the buffer stays
// within 256 MiB.
constexpr std::size_t groesstePixelzahl = std::size_t{8192} * 8192;
}  // namespace

Dekodierer::Dekodierer() : jpeg_(std::make_unique<Entpacker>()) {}
Dekodierer::Dekodierer(Dekodierer&&) noexcept = default;
Dekodierer& Dekodierer::operator=(Dekodierer&&) noexcept = default;
Dekodierer::~Dekodierer() = default;

std::expected<bool, std::string> Dekodierer::Nimm(std::span<const std::uint8_t> m) {
  if (m.empty()) return std::unexpected("Leere Bildnachricht.");
  try {
    switch (static_cast<Art>(m[0])) {
      case Art::Start:
        return start(m);
      case Art::Kachel:
        return kachel(m);
      case Art::Ende:
        return ende(m);
    }
    return std::unexpected("Unbekannte Art von Bildnachricht: " + std::to_string(m[0]) + ".");
  } catch (const std::bad_alloc&) {
    return std::unexpected("Kein Speicher für das Bild.");
  }
}

std::expected<bool, std::string> Dekodierer::start(std::span<const std::uint8_t> m) {
  if (m.size() != StartLaenge) return std::unexpected("Bildstart mit falscher Länge.");
  int b = static_cast<int>(Lies16(&m[5]));
  int h = static_cast<int>(Lies16(&m[7]));
  if (b == 0 || h == 0) return std::unexpected("Bildstart ohne Fläche.");
  // The format allows 65535 × 65535 (17 GB of pixels); a broken or hostile sender must not make the viewer
  // claim that much. 8192 × 8192 covers every screen and screen arrangement the capture produces.
  if (std::size_t(b) * std::size_t(h) > groesstePixelzahl) return std::unexpected("Bild zu groß.");
  if (b != breite_ || h != hoehe_) {
    // Both allocations come before any size field changes, so running out of memory leaves the old
    // size and pixels matching.
    std::vector<std::uint8_t> neu(std::size_t(b) * std::size_t(h) * 4, 0);
    for (std::size_t i = 3; i < neu.size(); i += 4) neu[i] = 255;
    // Rounded up to count partial tiles at the edges: 1920 × 1080 gives 15 × 9 = 135.
    std::size_t zahl = std::size_t((b + KachelSeite - 1) / KachelSeite) * std::size_t((h + KachelSeite - 1) / KachelSeite);
    bekommen_.assign(zahl, 0);
    pixel_ = std::move(neu);
    breite_ = b;
    hoehe_ = h;
    fehlend_ = zahl;
  }
  // With an unchanged size the pixels stay, because a frame brings only the changed tiles.
  imFrame_ = true;
  laufendNr_ = Lies32(&m[1]);
  laufend_.clear();
  return false;
}

std::expected<bool, std::string> Dekodierer::kachel(std::span<const std::uint8_t> m) {
  if (!imFrame_) return std::unexpected("Kachel außerhalb eines Bildes.");
  if (m.size() <= KachelKopf) return std::unexpected("Kachel ohne Bilddaten.");
  int x = static_cast<int>(Lies16(&m[1]));
  int y = static_cast<int>(Lies16(&m[3]));
  int b = static_cast<int>(Lies16(&m[5]));
  int h = static_cast<int>(Lies16(&m[7]));
  if (x % KachelSeite != 0 || y % KachelSeite != 0 || x >= breite_ || y >= hoehe_) {
    return std::unexpected("Kachel nicht auf dem Raster.");
  }
  Stueck s = KachelBei(x, y, breite_, hoehe_);
  if (s.b != b || s.h != h) return std::unexpected("Kachel mit falscher Größe.");
  auto jpeg = m.subspan(KachelKopf);
  int jb = 0, jh = 0;
  if (!jpeg_->Groesse(jpeg, jb, jh)) return std::unexpected("Kachel ohne gültiges JPEG.");
  // Compared before decoding, so a JPEG of another size is refused with the picture untouched.
  if (jb != b || jh != h) return std::unexpected("JPEG der Kachel hat eine andere Größe.");
  int zeile = 4 * breite_;
  if (!jpeg_->Entpacke(jpeg, pixel_.data() + std::size_t(zeile) * y + 4 * std::size_t(x), zeile, b, h)) {
    return std::unexpected("JPEG der Kachel ist beschädigt.");
  }
  std::size_t index = std::size_t(y / KachelSeite) * std::size_t((breite_ + KachelSeite - 1) / KachelSeite) +
                      std::size_t(x / KachelSeite);
  // A tile that comes again must not count twice, or fehlend_ would reach zero too early.
  if (!bekommen_[index]) {
    bekommen_[index] = 1;
    --fehlend_;
  }
  laufend_.push_back(s);
  return false;
}

std::expected<bool, std::string> Dekodierer::ende(std::span<const std::uint8_t> m) {
  if (m.size() != EndeLaenge) return std::unexpected("Bildende mit falscher Länge.");
  if (!imFrame_) return std::unexpected("Bildende ohne Bildstart.");
  // A wrong number leaves the frame open, so the matching end can still close it.
  if (Lies32(&m[1]) != laufendNr_) return std::unexpected("Bildende mit fremder Nummer.");
  imFrame_ = false;
  nr_ = laufendNr_;
  kacheln_.swap(laufend_);
  laufend_.clear();
  return true;
}

plattform::Bild Dekodierer::Bild() const {
  // The pixels are copied, so tiles drawn later do not change a picture already handed out.
  return plattform::Bild{breite_, hoehe_, 4 * breite_, std::make_shared<const std::vector<std::uint8_t>>(pixel_)};
}

}  // namespace tandril::bild
