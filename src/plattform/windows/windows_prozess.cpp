/*
 * Makes sure one instance runs per Windows session, passes links from later starts to it,
 * registers the link scheme and restarts the program elevated. A named mutex decides who is first.
 * A later start leaves its link in a file in the data folder, brings the existing window forward
 * and gives up; the first instance polls for that file on a task and hands the link to its
 * callback. The mutex handle is shared under `mu_` by the start, the elevated restart and the
 * destructor, and the task runs until the stop signal closes.
 */
#include "plattform/windows/windows_prozess.h"

#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "basis/text.h"
#include "plattform/windows/windows.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform {

std::unique_ptr<Prozess> NeuerWindowsProzess() { return std::make_unique<win::WinProzess>(); }

}  // namespace tandril::plattform

namespace tandril::plattform::win {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kSchluessel[] = L"Software\\Classes\\vl-tandril";

// Takes the first base that is set: LOCALAPPDATA, then APPDATA, then the temporary folder. The
// folder is created on each call, which does nothing if it exists.
std::wstring datenOrdnerW() {
  std::wstring basis = UmgebungW(L"LOCALAPPDATA");
  if (basis.empty()) basis = UmgebungW(L"APPDATA");
  if (basis.empty()) {
    wchar_t t[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, t);
    // On success `n` is the length without the closing zero; a larger value would be the size
    // needed, with nothing usable in the buffer.
    if (n > 0 && n <= MAX_PATH + 1) basis.assign(t, n);
  }
  fs::path ordner = fs::path(basis) / L"Velkor Tandril";
  std::error_code f;
  fs::create_directories(ordner, f);  // a failure shows later, when something is written there
  return ordner.wstring();
}

std::expected<void, std::string> registryFehler(const char* was, LSTATUS s) {
  return std::unexpected(std::string(was) + ": " + SystemFehler(static_cast<DWORD>(s)));
}

// A null `name` sets the key's default value. The size is in bytes and includes the closing zero,
// as REG_SZ expects: three characters make 8 bytes.
LSTATUS setzeText(HKEY k, const wchar_t* name, const std::wstring& wert) {
  return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wert.c_str()),
                        static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t)));
}

// The file read whole; none when it cannot be read (as a rule: it does not exist).
std::optional<std::string> lies(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::wstring AdminParameter(const std::string& link) {
  if (link.empty()) return {};
  std::wstring w = Utf16(link);
  // A double quote inside the link would end the quoted argument early and turn the rest into
  // further parameters.
  std::erase(w, L'"');
  return L"\"" + w + L"\"";
}

WinProzess::~WinProzess() {
  // The watcher has to end before the guard goes, or it could still take the file meant for a new
  // first instance.
  Stopp();
  std::lock_guard l(mu_);
  if (waechter_) CloseHandle(waechter_);
}

std::string WinProzess::DatenOrdner() { return Utf8(datenOrdnerW()); }

bool WinProzess::Einzig(const std::string& link, std::function<void(const std::string&)> weiter) {
  // The mutex is never locked; its existence is the signal. Windows removes the name when the last
  // handle closes, also after a crash.
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\VelkorTandril");
  // Must be read straight after the call, because CreateMutexW returns a valid handle for an
  // existing mutex too.
  const bool gibtEs = GetLastError() == ERROR_ALREADY_EXISTS;
  const fs::path datei = fs::path(datenOrdnerW()) / L"weiter.txt";
  if (gibtEs) {
    if (!link.empty()) {
      // Written beside and renamed into place, so the first instance never reads half a link.
      fs::path neu = datei;
      neu += L".neu";
      {
        // The inner scope closes the stream, so the link is fully written before the rename.
        std::ofstream f(neu, std::ios::binary | std::ios::trunc);
        f << link;
      }
      MoveFileExW(neu.c_str(), datei.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    if (HWND h = FindWindowW(nullptr, L"Velkor Tandril")) {
      ShowWindow(h, SW_RESTORE);
      SetForegroundWindow(h);
    }
    // Left open, this handle would keep the name alive after the first instance has ended.
    if (m) CloseHandle(m);
    return false;
  }
  {
    std::lock_guard l(mu_);
    waechter_ = m;
  }
  std::error_code f;
  fs::remove(datei, f);  // left over from an earlier run: not acted on
  // The task works on its own copies, and `weiter` runs on the task's thread, not the caller's.
  aufgaben_.Starte([datei, weiter = std::move(weiter), stopp = stopp_] {
    basis::Ticker takt(basis::Dauer(700));
    while (takt.Warte(stopp.AlsKontext())) {
      auto inhalt = lies(datei);
      if (!inhalt) continue;
      std::error_code e;
      // Removed before the link is acted on, so that it is handled once and a link arriving while
      // `weiter` runs is left for the next tick.
      fs::remove(datei, e);
      std::string link(basis::Trimme(*inhalt));
      if (!link.empty() && weiter) weiter(link);
    }
  });
  return true;
}

void WinProzess::Stopp() {
  stopp_.Schliesse();
  // Waits for the watcher, including a running `weiter`; calling this from inside that callback
  // would wait for itself.
  aufgaben_.WarteAlle();
}

std::expected<void, std::string> WinProzess::RegistriereLinks() {
  std::wstring programm = ProgrammPfad();
  if (programm.empty()) return std::unexpected(SystemFehler(GetLastError()));
  const std::wstring zitiert = L"\"" + programm + L"\"";

  HKEY k = nullptr;
  // The current user's part of the registry needs no administrator rights.
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, kSchluessel, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
  if (s != ERROR_SUCCESS) return registryFehler("Registry", s);
  setzeText(k, nullptr, L"URL:Velkor Tandril");
  // The presence of this value is what marks the key as a link scheme.
  setzeText(k, L"URL Protocol", L"");
  RegCloseKey(k);

  HKEY icon = nullptr;
  // The icon is optional, so a failure here is passed over, unlike one with the command below.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kSchluessel) + L"\\DefaultIcon").c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &icon, nullptr) == ERROR_SUCCESS) {
    setzeText(icon, nullptr, zitiert + L",0");
    RegCloseKey(icon);
  }

  HKEY befehl = nullptr;
  s = RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kSchluessel) + L"\\shell\\open\\command").c_str(), 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &befehl, nullptr);
  if (s != ERROR_SUCCESS) return registryFehler("Registry", s);
  // Windows puts the clicked link in place of %1. Both parts are quoted so that blanks in the path
  // or link do not split them.
  s = setzeText(befehl, nullptr, zitiert + L" \"%1\"");
  RegCloseKey(befehl);
  if (s != ERROR_SUCCESS) return registryFehler("Registry", s);
  return {};
}

std::expected<void, NeustartFehler> WinProzess::AlsAdminNeuStarten(const std::string& link) {
  std::wstring programm = ProgrammPfad();
  if (programm.empty()) return std::unexpected(NeustartFehler{false, SystemFehler(GetLastError())});
  {
    // The elevated instance must find the guard free and become the first instance.
    std::lock_guard l(mu_);
    if (waechter_) {
      CloseHandle(waechter_);
      waechter_ = nullptr;
    }
  }
  std::wstring parameter = AdminParameter(link);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", programm.c_str(),
                                                   parameter.empty() ? nullptr : parameter.c_str(), nullptr,
                                                   SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; smaller ones are error codes.
  if (r > 32) return {};
  char b[64];
  std::snprintf(b, sizeof b, "Neustart abgelehnt (%d)", static_cast<int>(r));
  // Windows tells a declined prompt from a failure only by the last error; either way nothing changes here.
  return std::unexpected(NeustartFehler{true, b});
}

// Asks about this process, not the account: an administrator who started the program normally gets
// false, and so does a failed query.
bool WinProzess::IstAdmin() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION e{};
  DWORD laenge = 0;
  bool ja = GetTokenInformation(token, TokenElevation, &e, sizeof e, &laenge) && e.TokenIsElevated != 0;
  CloseHandle(token);
  return ja;
}

}  // namespace tandril::plattform::win
