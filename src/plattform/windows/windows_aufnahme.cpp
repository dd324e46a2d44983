// Monitors and GDI screen capture.
#include <cstring>
#include <vector>

#include "basis/kontext.h"
#include "plattform/bildvorrat.h"
#include "plattform/laufende_aufnahme.h"
#include "plattform/windows/windows_system.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {

std::string SchirmName(const std::string& geraet) {
  std::string n = geraet;
  if (n.size() >= 4 && n.compare(0, 4, "\\\\.\\") == 0) n.erase(0, 4);
  if (auto p = n.find("DISPLAY"); p != std::string::npos) n.replace(p, 7, "Bildschirm ");
  return n;
}

namespace {

// Filled by one enumeration: `liste` goes to the caller, while `tabelle` keeps the rectangles
// under the same ids for later look-ups by `lage`.
struct Sammlung {
  std::vector<Bildschirm> liste;
  std::map<std::string, Rechteck> tabelle;
};

// `wert` is the address of the `Sammlung` on the stack of `Bildschirme`, valid because
// EnumDisplayMonitors makes its callbacks before it returns. A monitor that cannot be read is
// skipped with TRUE; FALSE would end the enumeration.
BOOL CALLBACK monitorGefunden(HMONITOR monitor, HDC, LPRECT, LPARAM wert) {
  auto* s = reinterpret_cast<Sammlung*>(wert);
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure, the one with room for the
  // device name.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  std::string id = Utf8(std::wstring_view(info.szDevice, wcsnlen(info.szDevice, CCHDEVICENAME)));
  const RECT& r = info.rcMonitor;
  // These are virtual desktop coordinates: a monitor left of or above the primary one has negative
  // edges. Right and bottom lie one past the last pixel, so plain differences give the size.
  s->tabelle[id] = Rechteck{r.left, r.top, r.right, r.bottom};
  s->liste.push_back(Bildschirm{.ID = id,
                                .Name = SchirmName(id),
                                .Breite = static_cast<int>(r.right - r.left),
                                .Hoehe = static_cast<int>(r.bottom - r.top),
                                .Skalierung = 1.0,
                                .Haupt = (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

// One capture on its task, which owns the device contexts and the bitmap and frees them itself; the
// set-up's outcome goes to `bericht` (an empty text: set up) before the first picture.
void nimmAuf(LaufendeAufnahme& a, const basis::Kontext& stopp, Rechteck r, int W, int H,
             basis::EinPlatz<std::string>& bericht) {
  const int w = r.R - r.L, h = r.B - r.T;
  // The context of the whole virtual screen, which is why `r.L` and `r.T` can serve as source
  // offsets for whichever monitor is wanted.
  HDC schirm = GetDC(nullptr);
  if (!schirm) {
    bericht.Lege("Der Bildschirm lässt sich nicht lesen.");
    return;
  }
  HDC speicher = CreateCompatibleDC(schirm);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = W;
  bi.bmiHeader.biHeight = -H;  // rows top to bottom
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // `bits` points at the memory GDI draws into, so a picture can be copied out directly. It
  // belongs to the bitmap and is gone after DeleteObject.
  HBITMAP bitmap = speicher ? CreateDIBSection(speicher, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    if (speicher) DeleteDC(speicher);
    ReleaseDC(nullptr, schirm);
    bericht.Lege("Kein Speicher für das Bildschirmbild.");
    return;
  }
  HGDIOBJ alt = SelectObject(speicher, bitmap);
  const bool skaliert = W != w;
  if (skaliert) SetStretchBltMode(speicher, HALFTONE);
  bericht.Lege("");  // `StarteAufnahme` returns now; `bericht` is not touched again

  Bildvorrat vorrat;
  // Four bytes a pixel and no row padding: 1280 x 720 needs 3,686,400 bytes.
  const std::size_t groesse = static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4;
  basis::Ticker takt(basis::Dauer(50));
  // The first picture is taken at once; the ticker only spaces the following ones.
  do {
    BOOL ok = skaliert ? StretchBlt(speicher, 0, 0, W, H, schirm, r.L, r.T, w, h, SRCCOPY)
                       : BitBlt(speicher, 0, 0, W, H, schirm, r.L, r.T, SRCCOPY);
    // GDI may batch its drawing calls, so they have to be finished before `bits` is read directly.
    GdiFlush();
    // After a failed copy nothing is shown, and the next tick tries again.
    if (ok) {
      // A buffer no frame holds: a published one is never written again.
      auto pixel = vorrat.Nimm(groesse);
      std::memcpy(pixel->data(), bits, groesse);
      a.Zeige(Bild{.Breite = W, .Hoehe = H, .Zeile = 4 * W, .Pixel = std::move(pixel)});
    }
  } while (takt.Warte(stopp));

  // The old bitmap goes back first, since a bitmap still selected into a context must not be
  // deleted.
  SelectObject(speicher, alt);
  DeleteObject(bitmap);
  DeleteDC(speicher);
  ReleaseDC(nullptr, schirm);
}

}  // namespace

std::expected<std::vector<Bildschirm>, std::string> WinSystem::Bildschirme() {
  // The accumulators travel with the call, so enumerations need no shared state.
  Sammlung s;
  EnumDisplayMonitors(nullptr, nullptr, monitorGefunden, reinterpret_cast<LPARAM>(&s));
  if (s.liste.empty()) return std::unexpected(std::string("Kein Bildschirm gefunden."));
  {
    // Replaced whole under the lock, so `lage` sees either the old table or the new one, and
    // monitors that are gone drop out.
    std::lock_guard l(mu_);
    schirme_ = std::move(s.tabelle);
  }
  return std::move(s.liste);
}

// Answers from the table of the last enumeration. An unknown id causes one fresh enumeration and a
// second look; the lock is released in between because `Bildschirme` takes `mu_` itself.
std::optional<Rechteck> WinSystem::lage(const std::string& id) {
  {
    std::lock_guard l(mu_);
    if (auto it = schirme_.find(id); it != schirme_.end()) return it->second;
  }
  if (!Bildschirme()) return std::nullopt;
  std::lock_guard l(mu_);
  if (auto it = schirme_.find(id); it != schirme_.end()) return it->second;
  return std::nullopt;
}

std::expected<std::unique_ptr<Aufnahme>, std::string> WinSystem::StarteAufnahme(const std::string& schirm,
                                                                                 int maxBreite) {
  auto r = lage(schirm);
  if (!r) return std::unexpected(std::string("Dieser Bildschirm ist nicht mehr da."));
  const int w = r->R - r->L, h = r->B - r->T;
  int W = w, H = h;
  // Only ever shrinks, keeping the proportions: 2560 x 1440 with `maxBreite` 1280 gives 1280 x
  // 720. Zero or less means full size. The product is formed in 64 bits so that it cannot overflow
  // an int.
  if (maxBreite > 0 && maxBreite < w) {
    W = maxBreite;
    H = static_cast<int>(static_cast<long long>(maxBreite) * h / w);
  }
  // Shared: the task may still be inside `Lege` when this call has taken the report and returned.
  auto bericht = std::make_shared<basis::EinPlatz<std::string>>();
  auto a = std::make_unique<LaufendeAufnahme>([r = *r, W, H, bericht](LaufendeAufnahme& aufnahme, const basis::Kontext& stopp) {
    nimmAuf(aufnahme, stopp, r, W, H, *bericht);
  });
  for (;;)
    if (auto f = bericht->Nimm(basis::Kontext{}, basis::Dauer(1000))) {
      // A text is the reason the set-up failed; the capture object is then destroyed on return
      // instead of being handed out.
      if (!f->empty()) return std::unexpected(*f);
      return a;
    }
}

}  // namespace tandril::plattform::win
