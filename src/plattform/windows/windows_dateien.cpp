// The Downloads folder, the open-file dialog and the Explorer call.
#include <windows.h>
// after windows.h, which they build on
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <vector>

#include "basis/kontext.h"
#include "plattform/windows/windows_system.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {

namespace {

std::mutex fensterMu;
FensterWeg fensterWeg;  // set by the window host once its window exists

FensterWeg weg() {
  std::lock_guard l(fensterMu);
  return fensterWeg;
}

std::wstring dialog(HWND besitzer) {
  std::vector<wchar_t> datei(32768, L'\0');
  static const wchar_t filter[] = L"Alle Dateien\0*.*\0";  // the literal adds the closing second zero
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = besitzer;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = datei.data();
  ofn.nMaxFile = static_cast<DWORD>(datei.size());
  ofn.lpstrTitle = L"Datei für die Werkstatt auswählen";
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
  if (!GetOpenFileNameW(&ofn)) return {};
  return std::wstring(datei.data());
}

}  // namespace

void SetzeFensterWeg(FensterWeg dispatch) {
  std::lock_guard l(fensterMu);
  fensterWeg = std::move(dispatch);
}

std::wstring DownloadsAus(const std::wstring& bekannt, const std::wstring& profil, const std::wstring& temp) {
  if (!bekannt.empty()) return bekannt;
  if (!profil.empty()) return (std::filesystem::path(profil) / L"Downloads").wstring();
  return temp;
}

std::string WinSystem::Downloads() {
  std::wstring bekannt;
  PWSTR pfad = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &pfad)) && pfad) bekannt = pfad;
  if (pfad) CoTaskMemFree(pfad);
  std::wstring temp;
  wchar_t t[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, t);
  if (n > 0 && n <= MAX_PATH + 1) temp.assign(t, n);
  // The temporary folder comes with a closing backslash; the other answers have none.
  while (temp.size() > 3 && (temp.back() == L'\\' || temp.back() == L'/')) temp.pop_back();
  return Utf8(DownloadsAus(bekannt, UmgebungW(L"USERPROFILE"), temp));
}

Wahl WinSystem::WaehleDatei() {
  std::wstring gewaehlt;
  if (auto w = weg()) {
    // Modal to the main window, on its thread; this task waits for the customer.
    auto ergebnis = std::make_shared<basis::EinPlatz<std::wstring>>();
    // Work that the window drops (it closed meanwhile) answers "nothing picked" when it is destroyed,
    // so this task never waits for an answer that cannot come.
    struct Antwort {
      std::shared_ptr<basis::EinPlatz<std::wstring>> q;
      ~Antwort() { q->Lege(std::wstring()); }  // no effect once the dialog has answered
    };
    auto antwort = std::make_shared<Antwort>(ergebnis);
    w([antwort](HWND fenster) { antwort->q->Lege(dialog(fenster)); });
    antwort.reset();
    for (;;)
      if (auto e = ergebnis->Nimm(basis::Kontext{}, basis::Dauer(60000))) {
        gewaehlt = *e;
        break;
      }
  } else {
    // No window yet: an unowned dialog on this thread, which the shell dialog needs as a COM apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    gewaehlt = dialog(nullptr);
    if (SUCCEEDED(com)) CoUninitialize();
  }
  if (gewaehlt.empty()) return {};
  return Wahl{.pfad = Utf8(gewaehlt), .gewaehlt = true};
}

void WinSystem::ZeigeDatei(const std::string& pfad) {
  auto w = weg();
  if (!w) return;
  w([datei = Utf16(pfad)](HWND) {
    if (PIDLIST_ABSOLUTE liste = ILCreateFromPathW(datei.c_str())) {
      SHOpenFolderAndSelectItems(liste, 0, nullptr, 0);
      ILFree(liste);
    } else {
      std::wstring ordner = std::filesystem::path(datei).parent_path().wstring();
      ShellExecuteW(nullptr, L"open", ordner.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
  });
}

}  // namespace tandril::plattform::win
