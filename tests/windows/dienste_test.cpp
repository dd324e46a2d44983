// Identity, clipboard, keep-awake, the Downloads folder and the program's resources.
#include <windows.h>
#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <regex>
#include <thread>

#include "hilfe.h"
#include "plattform/windows/windows_system.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {
namespace {

// Compares what WinSystem returns with what direct Windows calls and fixed expectations say, and
// inspects the resources linked into the test executable. Clipboard, registry, environment and
// temp folder belong to the whole session, so the order of steps within a test matters, and the
// changed Downloads entry and USERPROFILE are put back. Umleitung does this for the registry
// through its lifetime. WaehleDatei blocks its caller, so Kunde works the dialog from a second
// thread, while the clipboard test uses a second process to get in the way.
TEST(WinDienste, Identitaet) {
  WinSystem s;
  EXPECT_EQ(s.Name(), "windows");
  // The test prefix reports Windows 10 (winecfg -v win10): major, minor and build joined by points.
  EXPECT_TRUE(std::regex_match(s.Version(), std::regex(R"(10\.0\.[0-9]+)"))) << s.Version();
  wchar_t name[256];
  DWORD n = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &n));
  // On success n changes from the buffer's capacity to the length without the terminator, so the
  // view covers exactly the name.
  EXPECT_EQ(s.Rechnername(), Utf8(std::wstring_view(name, n)));
  EXPECT_FALSE(s.Rechnername().empty());
  EXPECT_EQ(s.Rechte(), (plattform::Rechte{.Bildschirm = true, .Steuern = true}));
}

TEST(WinDienste, ZwischenablageHinUndZurueck) {
  WinSystem s;
  s.SetzeZwischenablage("Grüße 😀");
  EXPECT_EQ(s.Zwischenablage(), "Grüße 😀");
  // The byte FF cannot occur in UTF-8. It becomes one U+FFFD, whose UTF-8 form is EF BF BD, and
  // the full stop after it survives.
  s.SetzeZwischenablage("kaputt \xFF.");
  EXPECT_EQ(s.Zwischenablage(), "kaputt \xEF\xBF\xBD.");

  // Only a format that is not text: reads as empty.
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Without this the text from the step above would still be on the clipboard and would be read
  // back.
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 4);
  // Once the clipboard accepts the handle, the memory belongs to the system, so it is not freed
  // here.
  SetClipboardData(RegisterClipboardFormatW(L"Tandril-Testformat"), g);
  CloseClipboard();
  EXPECT_EQ(s.Zwischenablage(), "");
}

TEST(WinDienste, BesetzteZwischenablage) {
  WinSystem s;
  EXPECT_EQ(s.SetzeZwischenablage("vorher"), Ablage::Gelegt);
  // Another program keeps the clipboard open for longer than the half second of retries.
  HANDLE offen = CreateEventW(nullptr, TRUE, FALSE, L"Local\\TandrilTestAblageOffen");
  // The event exists before the child starts, and manual reset keeps it signalled, so a signal
  // that comes before the wait is not lost.
  HANDLE halter = test::StarteRolle(L"--ablage-halten 3000");
  ASSERT_NE(halter, nullptr);
  ASSERT_EQ(WaitForSingleObject(offen, 10000), WAIT_OBJECT_0);
  CloseHandle(offen);
  // This read and the write below must both return within the 3000 ms of holding; a later write
  // would find the clipboard free and succeed.
  EXPECT_EQ(s.Zwischenablage(), "");
  EXPECT_EQ(s.SetzeZwischenablage("nachher"), Ablage::Fehlgeschlagen);  // gives up, and says so
  EXPECT_EQ(test::WarteAufProzess(halter, 10000), 0u);
  // The failed write must leave the old text in place. The wait for the holder's exit comes first,
  // since a read during the hold gives an empty string.
  EXPECT_EQ(s.Zwischenablage(), "vorher");
}

TEST(WinDienste, WachHaltenStartetUndEndetDieAufgabe) {
  // TANDRIL_TESTZEIT_WACH_TAKT shortens the 50 s between two zero moves (CTest sets it).
  std::mutex mu;
  std::vector<INPUT> saetze;
  // The task calls this recorder while the test thread reads the list, hence the mutex. s is
  // declared after mu and saetze and so is destroyed before them, which matters because the task
  // is still on when the test ends.
  WinSystem s([&](const INPUT& in) {
    std::lock_guard l(mu);
    saetze.push_back(in);
  });
  auto anzahl = [&] {
    std::lock_guard l(mu);
    return saetze.size();
  };
  s.WachHalten(false);  // not running: nothing happens
  s.WachHalten(true);
  // Starting twice must still need only one stop: a second task left running would let the count
  // grow after WachHalten(false).
  s.WachHalten(true);
  // Two records show that the move is repeated, not just sent once at the start.
  ASSERT_TRUE(test::PumpeBis([&] { return anzahl() >= 2; }, 15000));
  {
    // The block gives the lock back before anzahl() takes the same mutex, which must not be locked
    // twice by one thread.
    std::lock_guard l(mu);
    for (const auto& in : saetze) {
      EXPECT_EQ(in.type, static_cast<DWORD>(INPUT_MOUSE));
      EXPECT_EQ(in.mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_MOVE));
      EXPECT_EQ(in.mi.dx, 0);
      EXPECT_EQ(in.mi.dy, 0);
    }
  }
  s.WachHalten(false);
  // Counted after the stop has returned, so a record that arrives later than that fails the test.
  auto nachEnde = anzahl();
  Sleep(300);
  EXPECT_EQ(anzahl(), nachEnde) << "the task has ended";
  s.WachHalten(true);  // a fresh task
  EXPECT_TRUE(test::PumpeBis([&] { return anzahl() > nachEnde; }, 15000));
}

// The arguments are tried in order: known folder, profile, temp folder. Only the profile gets
// \Downloads appended; the other two are returned as they are.
TEST(WinDienste, DownloadsReihenfolge) {
  EXPECT_EQ(DownloadsAus(L"D:\\Umgeleitet\\Downloads", L"C:\\Users\\Kunde", L"C:\\Temp"), L"D:\\Umgeleitet\\Downloads");
  EXPECT_EQ(DownloadsAus(L"", L"C:\\Users\\Kunde", L"C:\\Temp"), L"C:\\Users\\Kunde\\Downloads");
  EXPECT_EQ(DownloadsAus(L"", L"", L"C:\\Temp"), L"C:\\Temp");
}

// The Downloads entry of the user's shell folders, set for one test and restored after it.
class Umleitung {
 public:
  static constexpr const wchar_t* kOrt = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kName = L"{374DE290-123F-4565-9164-39C4925E467B}";
  explicit Umleitung(const std::wstring& ziel) {
    wchar_t puffer[1024];
    DWORD groesse = sizeof puffer;
    // RRF_NOEXPAND reads variables such as %USERPROFILE% as written, so the destructor can put
    // back the same text instead of its expansion. If there is no entry, alt_ stays empty.
    if (RegGetValueW(HKEY_CURRENT_USER, kOrt, kName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     puffer, &groesse) == ERROR_SUCCESS)
      alt_ = puffer;
    setze(ziel);
  }
  // An entry that was not there before is deleted rather than written empty, so that Windows goes
  // back to its default.
  ~Umleitung() {
    if (alt_) setze(*alt_);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, kOrt, kName);
  }

 private:
  static void setze(const std::wstring& wert) {
    // The size is in bytes and includes the terminator: a path of 4 characters gives (4 + 1) * 2 =
    // 10.
    RegSetKeyValueW(HKEY_CURRENT_USER, kOrt, kName, REG_EXPAND_SZ, wert.c_str(),
                    static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t)));
  }
  std::optional<std::wstring> alt_;
};

TEST(WinDienste, DownloadsMitBekanntemOrdnerUndProfil) {
  WinSystem s;
  PWSTR pfad = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &pfad)));
  std::wstring bekannt = pfad;
  // The caller owns the string from SHGetKnownFolderPath, so it is copied first and then freed.
  CoTaskMemFree(pfad);
  EXPECT_EQ(s.Downloads(), Utf8(bekannt));

  // A redirected folder is honoured.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring anders = std::wstring(temp) + L"tandril-umgeleitet";
  // The folder has to exist, because SHGetKnownFolderPath with flags 0 fails for a missing one.
  // The next case relies on that failure.
  CreateDirectoryW(anders.c_str(), nullptr);
  {
    Umleitung u(anders);
    EXPECT_EQ(s.Downloads(), Utf8(anders));
  }
  // A folder that Windows cannot confirm: USERPROFILE's Downloads.
  std::wstring altesProfil = UmgebungW(L"USERPROFILE");
  {
    Umleitung u(L"C:\\gibt\\es\\nicht");
    test::SetzeUmgebung(L"USERPROFILE", L"C:\\Users\\Kunde");
    EXPECT_EQ(s.Downloads(), "C:\\Users\\Kunde\\Downloads");
    test::SetzeUmgebung(L"USERPROFILE", L"");
    std::string tempOhneStrich = Utf8(temp);
    tempOhneStrich.pop_back();
    EXPECT_EQ(s.Downloads(), tempOhneStrich);
  }
  test::SetzeUmgebung(L"USERPROFILE", altesProfil);
  RemoveDirectoryW(anders.c_str());
}

// The test program carries the program's resources: manifest, version record and icon.
TEST(WinRessourcen, ManifestVersionUndSymbol) {
  HRSRC m = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(m, nullptr);
  // Resource data has no terminator, so the length must come from SizeofResource. The null module
  // stands for the running executable.
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, m))), SizeofResource(nullptr, m));
  for (const char* teil : {"level=\"asInvoker\" uiAccess=\"false\"", ">permonitorv2,system<", ">true</dpiAware>",
                           ">true</longPathAware>", ">true</highResolutionScrollingAware>",
                           "Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(manifest.find(teil), std::string::npos) << teil;

  std::wstring datei = ProgrammPfad();
  DWORD griff = 0;
  DWORD groesse = GetFileVersionInfoSizeW(datei.c_str(), &griff);
  ASSERT_GT(groesse, 0u);
  std::vector<char> info(groesse);
  ASSERT_TRUE(GetFileVersionInfoW(datei.c_str(), 0, groesse, info.data()));
  // VerQueryValueW returns pointers into info, here and for the texts below, so info must stay
  // alive and nothing is freed.
  VS_FIXEDFILEINFO* fest = nullptr;
  UINT laenge = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fest), &laenge));
  // Each half packs two 16-bit numbers: 0x00010000 is 1.0 and 0x00000008 is 0.8, together 1.0.0.8.
  // The text fields further down carry only 1.0.0.
  EXPECT_EQ(fest->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fest->dwFileVersionLS, 0x00000008u);
  EXPECT_EQ(fest->dwProductVersionLS, 0x00000008u);
  wchar_t* text = nullptr;
  // The table is addressed by language 0407 (German) and code page 04B0 (1200, Unicode), so a
  // change of the record's language needs a change here.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040704B0\\FileVersion", reinterpret_cast<void**>(&text),
                             &laenge));
  EXPECT_EQ(std::wstring(text), L"1.0.0");
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040704B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &laenge));
  EXPECT_EQ(std::wstring(text), L"1.0.0");

  // Icon 1 in four sizes.
  HRSRC gruppe = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(gruppe, nullptr);
  auto* kopf = static_cast<const WORD*>(LockResource(LoadResource(nullptr, gruppe)));
  EXPECT_EQ(kopf[2], 4);  // idReserved, idType, idCount
  for (int n : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, n, n, 0);
    EXPECT_NE(icon, nullptr) << n;
    // Loaded without LR_SHARED, the icon belongs to the test and has to be destroyed.
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
}

}  // namespace
}  // namespace tandril::plattform::win

namespace tandril::plattform::win {
namespace {

// Another thread plays the customer in front of the open-file dialog: it waits for the dialog, then
// either types a file name and confirms, or cancels.
class Kunde {
 public:
  explicit Kunde(std::wstring datei) : datei_(std::move(datei)), t_([this] { lauf(); }) {}
  // Waits for the thread, which gives up after 500 tries of 20 ms, about 10 s, if no dialog
  // appears.
  ~Kunde() { t_.join(); }
  bool DialogGesehen() const { return gesehen_; }

 private:
  void lauf() {
    HWND d = nullptr;
    for (int i = 0; i < 500 && !d; ++i) {
      // Found by the system's dialog class and the exact title, so a new title in the program must
      // be repeated here.
      d = FindWindowW(L"#32770", L"Datei für die Werkstatt auswählen");
      if (!d) Sleep(20);
    }
    if (!d) return;
    gesehen_ = true;
    Sleep(300);
    if (datei_.empty()) {
      PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    // The file name field of the Explorer-style dialog (cmb13, or edt1 in older layouts).
    HWND feld = GetDlgItem(d, 0x47C);
    if (!feld) feld = GetDlgItem(d, 0x480);
    // The call returns after the dialog has handled the text, so the OK posted next finds the
    // complete name.
    SetWindowTextW(feld, datei_.c_str());
    PostMessageW(d, WM_COMMAND, IDOK, 0);
  }
  std::wstring datei_;
  std::atomic<bool> gesehen_{false};
  // Must stay the last member: the thread starts during construction and uses datei_ and gesehen_
  // at once.
  std::thread t_;
};

TEST(WinDateien, DialogOhneFensterAbbrechenUndWaehlen) {
  WinSystem s;
  {
    // The helper has to be running before WaehleDatei, which does not return until the dialog is
    // closed.
    Kunde k(L"");
    Wahl w = s.WaehleDatei();
    EXPECT_FALSE(w.gewaehlt);
    EXPECT_EQ(w.pfad, "");
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring datei = std::wstring(temp) + L"Prüfung für die Werkstatt.txt";
  HANDLE f = CreateFileW(datei.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Opened with share mode 0, the file could not be opened by others until this handle is closed.
  CloseHandle(f);
  {
    Kunde k(datei);
    Wahl w = s.WaehleDatei();
    EXPECT_TRUE(k.DialogGesehen());
    EXPECT_TRUE(w.gewaehlt);
    EXPECT_EQ(w.pfad, Utf8(datei));
  }
  DeleteFileW(datei.c_str());
}

}  // namespace
}  // namespace tandril::plattform::win
