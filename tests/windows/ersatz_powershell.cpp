// Stands in for powershell.exe in the survey tests. TANDRIL_ERSATZ picks what it does:
//   "bericht": prints the file TANDRIL_ERSATZ_DATEI and ends with 0;
//   "fehler": prints nothing and ends with 3;  "haengt": sleeps for a minute.
// It writes the arguments it got, separated by NUL characters, into TANDRIL_ERSATZ_ARGUMENTE (UTF-16).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  wchar_t ziel[1024];
  if (GetEnvironmentVariableW(L"TANDRIL_ERSATZ_ARGUMENTE", ziel, 1024) > 0) {
    std::wstring alle;
    for (int i = 1; i < n; ++i) alle += std::wstring(argv[i]) + L'\0';
    HANDLE f = CreateFileW(ziel, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD geschrieben = 0;
    WriteFile(f, alle.data(), static_cast<DWORD>(alle.size() * sizeof(wchar_t)), &geschrieben, nullptr);
    CloseHandle(f);
  }
  char art[32] = "";
  GetEnvironmentVariableA("TANDRIL_ERSATZ", art, sizeof art);
  std::string was = art;
  if (was == "haengt") {
    Sleep(60000);
    return 0;
  }
  if (was == "fehler") return 3;
  char datei[1024] = "";
  GetEnvironmentVariableA("TANDRIL_ERSATZ_DATEI", datei, sizeof datei);
  std::ifstream f(datei, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::fwrite(s.str().data(), 1, s.str().size(), stdout);
  return 0;
}
