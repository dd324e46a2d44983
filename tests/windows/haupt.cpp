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
  if (rolle.starts_with(L"vl-tandril:")) {
    // Started by the elevated restart with the link: reports the link it got and whether it could
    // take the single-instance guard, into the file TANDRIL_TEST_ECHO (written beside, then renamed).
    tandril::plattform::win::WinProzess p;
    bool erste = p.Einzig("", {});
    std::wstring ziel = tandril::plattform::win::UmgebungW(L"TANDRIL_TEST_ECHO");
    if (ziel.empty()) return 3;
    std::string text = tandril::plattform::win::Utf8(rolle) + (erste ? " erste=1" : " erste=0");
    std::wstring neu = ziel + L".neu";
    HANDLE f = CreateFileW(neu.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD geschrieben = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &geschrieben, nullptr);
    CloseHandle(f);
    MoveFileExW(neu.c_str(), ziel.c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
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
