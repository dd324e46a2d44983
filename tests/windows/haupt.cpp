// The test program's entry: GoogleTest, or one of the roles in which the tests start this program again.
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>

#include "plattform/windows/windows_prozess.h"
#include "plattform/windows/windows_text.h"

int main(int argc, char** argv) {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::wstring rolle = n > 1 ? w[1] : L"";
  if (rolle == L"--zweite-instanz") {
    // A second start of the program: hands its link over and must be told to end (exit code 0).
    tandril::plattform::win::WinProzess p;
    std::string link = n > 2 ? tandril::plattform::win::Utf8(w[2]) : std::string();
    return p.Einzig(link, {}) ? 1 : 0;
  }
  if (rolle == L"--ablage-halten" && n > 2) {
    // Another program that holds the clipboard open for a while; tells the test once it is open.
    // With a window: Wine lets a second opener without window in while the first has none either.
    HWND fenster = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!OpenClipboard(fenster)) return 2;
    HANDLE offen = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\TandrilTestAblageOffen");
    if (offen) SetEvent(offen);
    Sleep(static_cast<DWORD>(_wtoi(w[2])));
    CloseClipboard();
    return 0;
  }
  LocalFree(w);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
