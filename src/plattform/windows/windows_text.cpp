/*
 * Converts text between UTF-8 and the UTF-16 of the Win32 API, and fetches error texts,
 * environment variables and the program's path through it. Where the API can report a length, one
 * call measures and a second fills. No state is kept between calls.
 */
#include "plattform/windows/windows_text.h"

#include <cstdio>
#include <vector>

#include "basis/text.h"

namespace tandril::plattform::win {

std::wstring Utf16(std::string_view text) {
  std::string gueltig = basis::GueltigesUtf8(text);
  // The API rejects a length of 0, so empty text ends here.
  if (gueltig.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, gueltig.data(), static_cast<int>(gueltig.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, gueltig.data(), static_cast<int>(gueltig.size()), w.data(), n);
  return w;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string SystemFehler(DWORD code) {
  wchar_t* puffer = nullptr;
  // The system allocates the buffer, hence the pointer's address and LocalFree below; inserts stay
  // unexpanded because no arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
  std::string text;
  if (n > 0 && puffer) text = std::string(basis::Trimme(Utf8(std::wstring_view(puffer, n))));
  if (puffer) LocalFree(puffer);
  if (text.empty()) {
    char b[40];
    std::snprintf(b, sizeof b, "Fehler %lu", static_cast<unsigned long>(code));
    text = b;
  }
  return text;
}

std::wstring UmgebungW(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  // The measured length includes the terminating zero, the second result does not: "abc" gives 4,
  // then 3.
  std::wstring w(n, L'\0');
  n = GetEnvironmentVariableW(name, w.data(), n);
  w.resize(n);
  return w;
}

std::wstring ProgrammPfad() {
  // Long paths do not fit MAX_PATH: grow the buffer until the name fits.
  std::vector<wchar_t> puffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, puffer.data(), static_cast<DWORD>(puffer.size()));
    if (n == 0) return {};
    // A cut-off name returns the full buffer size, so only a smaller result is complete.
    if (n < puffer.size()) return std::wstring(puffer.data(), n);
    // Doubling from 260 ends with a last try at 33280.
    if (puffer.size() >= 32768) return {};
    puffer.resize(puffer.size() * 2);
  }
}

}  // namespace tandril::plattform::win
