/*
 * Turns a picture held in memory into a complete PNG and, on request, saves it. `KodierePng`
 * checks the buffer, copies the pixels into filtered rows, has zlib pack them and frames the
 * result as chunks through `stueck` and `gross32`. `SchreibePng` builds on it and opens the target
 * only after encoding succeeded, so an unusable picture leaves an existing file as it was.
 * Failures come back as German sentences.
 */
#include "bild/png.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <new>

namespace tandril::bild {

namespace {

void gross32(std::vector<std::uint8_t>& d, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts `inhalt` alone, while the checksum covers the four type letters plus
// `inhalt`; `anfang` is therefore taken after the length is written.
void stueck(std::vector<std::uint8_t>& d, const char* art, const std::vector<std::uint8_t>& inhalt) {
  gross32(d, static_cast<std::uint32_t>(inhalt.size()));
  std::size_t anfang = d.size();
  d.insert(d.end(), art, art + 4);
  d.insert(d.end(), inhalt.begin(), inhalt.end());
  auto pruef = crc32(0L, d.data() + anfang, static_cast<uInt>(d.size() - anfang));
  gross32(d, static_cast<std::uint32_t>(pruef));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> KodierePng(const plattform::Bild& bild) {
  // The last row may end right after its pixels, without padding: width 3, height 2 and `Zeile` 16
  // need 16 + 12 = 28 bytes, not 32.
  if (bild.Leer() || bild.Zeile < 4 * bild.Breite ||
      bild.Pixel->size() < std::size_t(bild.Zeile) * (bild.Hoehe - 1) + 4 * std::size_t(bild.Breite)) {
    return std::unexpected("Kein Bild für die PNG-Datei.");
  }
  try {
    // Each row: filter byte 0 (none), then red, green, blue.
    std::size_t zeile = 1 + 3 * std::size_t(bild.Breite);
    std::vector<std::uint8_t> roh(zeile * std::size_t(bild.Hoehe));
    for (int y = 0; y < bild.Hoehe; ++y) {
      const std::uint8_t* q = bild.Daten() + std::size_t(bild.Zeile) * y;
      std::uint8_t* z = roh.data() + zeile * y;
      *z++ = 0;
      for (int x = 0; x < bild.Breite; ++x, q += 4) {
        *z++ = q[2];
        *z++ = q[1];
        *z++ = q[0];
      }
    }
    // `laenge` goes in as the capacity and comes back as the packed size, hence the `resize` after
    // packing.
    uLongf laenge = compressBound(static_cast<uLong>(roh.size()));
    std::vector<std::uint8_t> gepackt(laenge);
    if (compress2(gepackt.data(), &laenge, roh.data(), static_cast<uLong>(roh.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
      return std::unexpected("PNG-Daten ließen sich nicht packen.");
    }
    gepackt.resize(laenge);

    std::vector<std::uint8_t> kopf;
    gross32(kopf, static_cast<std::uint32_t>(bild.Breite));
    gross32(kopf, static_cast<std::uint32_t>(bild.Hoehe));
    kopf.insert(kopf.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter set 0, no interlace

    std::vector<std::uint8_t> datei{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    stueck(datei, "IHDR", kopf);
    stueck(datei, "IDAT", gepackt);
    stueck(datei, "IEND", {});
    return datei;
  } catch (const std::bad_alloc&) {
    return std::unexpected("Kein Speicher für die PNG-Datei.");
  }
}

std::expected<void, std::string> SchreibePng(const plattform::Bild& bild, const std::string& pfad) {
  auto datei = KodierePng(bild);
  if (!datei) return std::unexpected(datei.error());
  std::FILE* f = std::fopen(pfad.c_str(), "wb");
  if (!f) return std::unexpected("PNG-Datei " + pfad + " lässt sich nicht anlegen.");
  bool gut = std::fwrite(datei->data(), 1, datei->size(), f) == datei->size();
  // `fclose` stands first so that it runs even after a short write; it also flushes buffered
  // bytes, so its failure counts too.
  gut = std::fclose(f) == 0 && gut;
  if (!gut) return std::unexpected("PNG-Datei " + pfad + " ließ sich nicht schreiben.");
  return {};
}

}  // namespace tandril::bild
