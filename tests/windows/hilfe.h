// Helpers of the Windows tests: a test window on the (virtual) X screen that paints known colours and
// records the input messages it gets, and small environment helpers.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace tandril::plattform::win::test {

// Runs the messages that wait for this thread.
inline void PumpeWartende() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Runs the thread's messages for `ms` milliseconds.
inline void Pumpe(int ms) {
  auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < ende) {
    PumpeWartende();
    Sleep(5);
  }
}

// Pumps until `fertig` holds or `ms` have passed; whether it held.
template <class F>
bool PumpeBis(F fertig, int ms) {
  for (int t = 0; t < ms; t += 20) {
    if (fertig()) return true;
    Pumpe(20);
  }
  return fertig();
}

// Starts this test program again in a role of haupt.cpp; the process handle, or none.
inline HANDLE StarteRolle(const std::wstring& argumente) {
  wchar_t selbst[MAX_PATH];
  GetModuleFileNameW(nullptr, selbst, MAX_PATH);
  std::wstring zeile = L"\"" + std::wstring(selbst) + L"\" " + argumente;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Waits for a process while this thread keeps serving its windows (the other process may send to
// them); its exit code, or 999 when it did not end within `ms`.
inline DWORD WarteAufProzess(HANDLE p, int ms) {
  if (!p) return 999;
  auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  DWORD code = 999;
  while (std::chrono::steady_clock::now() < ende) {
    if (MsgWaitForMultipleObjects(1, &p, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) {
      GetExitCodeProcess(p, &code);
      break;
    }
    PumpeWartende();
  }
  CloseHandle(p);
  return code;
}

// A top-most window without frame: the left half in `links`, the right half in `rechts`.
class Testfenster {
 public:
  struct Nachricht {
    UINT art;
    WPARAM w;
    LPARAM l;
  };

  Testfenster(const wchar_t* titel, RECT r, COLORREF links, COLORREF rechts) : links_(links), rechts_(rechts) {
    static const bool angemeldet = [] {
      WNDCLASSW k{};
      k.lpfnWndProc = &Testfenster::proc;
      k.hInstance = GetModuleHandleW(nullptr);
      k.lpszClassName = L"TandrilTestfenster";
      k.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      return RegisterClassW(&k) != 0;
    }();
    (void)angemeldet;
    h_ = CreateWindowExW(WS_EX_TOPMOST, L"TandrilTestfenster", titel, WS_POPUP | WS_VISIBLE, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    ShowWindow(h_, SW_SHOW);
    UpdateWindow(h_);
    SetForegroundWindow(h_);
    SetFocus(h_);
    Pumpe(300);
  }
  ~Testfenster() { DestroyWindow(h_); }

  HWND Griff() const { return h_; }
  std::vector<Nachricht> nachrichten;

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* f = reinterpret_cast<Testfenster*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    switch (m) {
      case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(h, &r);
        RECT l2 = r, r2 = r;
        l2.right = r.right / 2;
        r2.left = r.right / 2;
        HBRUSH a = CreateSolidBrush(f->links_), b = CreateSolidBrush(f->rechts_);
        FillRect(reinterpret_cast<HDC>(w), &l2, a);
        FillRect(reinterpret_cast<HDC>(w), &r2, b);
        DeleteObject(a);
        DeleteObject(b);
        return 1;
      }
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_CHAR:
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
        if (f) f->nachrichten.push_back({m, w, l});
        if (m == WM_MOUSEWHEEL || m == WM_MOUSEHWHEEL) return 0;
        break;
    }
    return DefWindowProcW(h, m, w, l);
  }

  HWND h_ = nullptr;
  COLORREF links_, rechts_;
};

// Sets a variable in the process environment (for this process and the children it starts).
inline void SetzeUmgebung(const wchar_t* name, const std::wstring& wert) {
  SetEnvironmentVariableW(name, wert.empty() ? nullptr : wert.c_str());
}

// A folder of the build (a Unix path from CTest's environment) as Wine's Windows path on drive Z:.
inline std::wstring Bauordner(const std::wstring& unter) {
  const char* bau = std::getenv("TANDRIL_BAU");
  std::wstring p = L"Z:";
  for (const char* c = bau ? bau : "."; *c; ++c) p += (*c == '/') ? L'\\' : static_cast<wchar_t>(*c);
  for (wchar_t c : unter) p += (c == L'/') ? L'\\' : c;
  return p;
}

}  // namespace tandril::plattform::win::test
