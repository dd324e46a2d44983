// The Windows platform object: identity, rights, keep-awake and clipboard; the factory.
#include "plattform/windows/windows_system.h"

#include <cstdio>

#include "basis/umgebung.h"
#include "plattform/windows/windows.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform {

std::unique_ptr<System> NeuesWindowsSystem() { return std::make_unique<win::WinSystem>(); }

void WindowsDpiBewusst() {
  // Looked up at run time: the function exists from Windows 10 1703 on. The result does not matter.
  using Setze = BOOL(WINAPI*)(HANDLE);
  if (HMODULE u = GetModuleHandleW(L"user32.dll"))
    if (auto f = reinterpret_cast<Setze>(reinterpret_cast<void*>(GetProcAddress(u, "SetProcessDpiAwarenessContext"))))
      f(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
}

}  // namespace tandril::plattform

namespace tandril::plattform::win {

WinSystem::WinSystem(Senden senden) : senden_(std::move(senden)) {}

WinSystem::~WinSystem() { WachHalten(false); }

std::string WinSystem::Version() {
  // RtlGetVersion tells the true version; GetVersionEx would follow the manifest's compatibility list.
  using Frage = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto f = ntdll ? reinterpret_cast<Frage>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
  if (f) f(&v);
  char b[48];
  std::snprintf(b, sizeof b, "%d.%d.%d", static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion),
                static_cast<int>(v.dwBuildNumber));
  return b;
}

std::string WinSystem::Rechnername() {
  wchar_t name[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &n)) return {};
  return Utf8(std::wstring_view(name, n));
}

void WinSystem::WachHalten(bool an) {
  std::lock_guard l(wachMu_);
  if (an == wachStopp_.has_value()) return;
  if (!an) {
    wachStopp_->Schliesse();
    wachStopp_.reset();
    if (wachTask_.joinable()) wachTask_.join();
    return;
  }
  if (wachTask_.joinable()) wachTask_.join();
  wachStopp_.emplace();
  // The execution state belongs to the thread that set it: the task keeps one thread for its whole life.
  wachTask_ = std::thread([this, stopp = *wachStopp_] {
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    basis::Ticker takt(basis::Zeitwert("WACH_TAKT", basis::Dauer(50000)));
    while (takt.Warte(stopp.AlsKontext())) {
      // A relative move by zero counts as user input: the screen saver does not start.
      INPUT in{};
      in.type = INPUT_MOUSE;
      in.mi.dwFlags = MOUSEEVENTF_MOVE;
      sende(in);
    }
    SetThreadExecutionState(ES_CONTINUOUS);
  });
}

namespace {

// The clipboard belongs to one opener at a time: try for up to half a second.
bool oeffneAblage() {
  for (int i = 0; i < 20; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(25);
  }
  return false;
}

}  // namespace

// Both clipboard operations run start to end on the calling thread, which the open clipboard belongs to.
Ablage WinSystem::SetzeZwischenablage(const std::string& text) {
  std::wstring w = Utf16(text);
  if (!oeffneAblage()) return Ablage::Fehlgeschlagen;
  EmptyClipboard();
  bool gelegt = false;
  const std::size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(g)) {
      std::memcpy(p, w.c_str(), bytes);
      GlobalUnlock(g);
      gelegt = SetClipboardData(CF_UNICODETEXT, g) != nullptr;
      if (!gelegt) GlobalFree(g);  // on success the clipboard owns it
    } else {
      GlobalFree(g);
    }
  }
  CloseClipboard();
  return gelegt ? Ablage::Gelegt : Ablage::Fehlgeschlagen;
}

std::string WinSystem::Zwischenablage() {
  if (!oeffneAblage()) return {};
  std::string text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      // Bounded by the block's size: a block without its terminating zero must not be read past its end.
      std::size_t max = GlobalSize(h) / sizeof(wchar_t);
      text = Utf8(std::wstring_view(p, wcsnlen(p, max)));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

std::expected<basis::Objekt, std::string> WinSystem::Hardware(const basis::Kontext& abbruch) {
  return Sammle(abbruch);
}

}  // namespace tandril::plattform::win
