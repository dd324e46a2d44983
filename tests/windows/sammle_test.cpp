// The survey's PowerShell run, with a stand-in powershell.exe on the search path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hilfe.h"
#include "plattform/windows/windows_sammle.h"
#include "plattform/windows/windows_system.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {
namespace {

// PATH with the stand-in's folder only (or an empty one), and its behaviour; restored afterwards.
class MitErsatz : public ::testing::Test {
 protected:
  void SetUp() override { altPfad_ = UmgebungW(L"PATH"); }
  void TearDown() override {
    test::SetzeUmgebung(L"PATH", altPfad_);
    for (auto* n : {L"TANDRIL_ERSATZ", L"TANDRIL_ERSATZ_DATEI", L"TANDRIL_ERSATZ_ARGUMENTE"})
      test::SetzeUmgebung(n, L"");
  }
  // Builds PATH from the saved altPfad_ and not from the current one, so repeated calls don't pile
  // up folders and a PATH replaced by the test comes back. Without `datei` the file variable is
  // deleted.
  void ersatz(const std::wstring& art, const std::wstring& datei = L"") {
    test::SetzeUmgebung(L"PATH", test::Bauordner(L"/tests/windows/ersatz") + L";" + altPfad_);
    test::SetzeUmgebung(L"TANDRIL_ERSATZ", art);
    test::SetzeUmgebung(L"TANDRIL_ERSATZ_DATEI", datei);
  }
  std::wstring altPfad_;
};

std::wstring fixtur(const char* name) {
  const char* quelle = std::getenv("TANDRIL_QUELLE");
  return Utf16(std::string(quelle ? quelle : ".") + "/tests/hardware/windows/" + name);
}

TEST_F(MitErsatz, BerichtAusDerAusgabe) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring argumente = std::wstring(temp) + L"tandril-ersatz-argumente";
  ersatz(L"bericht", fixtur("desktop.json"));
  test::SetzeUmgebung(L"TANDRIL_ERSATZ_ARGUMENTE", argumente);

  WinSystem s;
  auto r = s.Hardware(basis::Kontext());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["system"]["name"], "Windows 11 Pro (10.0.22631)");
  EXPECT_EQ((*r)["datentraeger"].size(), 2u) << "the USB disk and the card reader are left out";
  EXPECT_TRUE((*r)["akku"].is_null());

  // Six arguments, the script whole as the last one.
  std::ifstream f(std::filesystem::path(argumente), std::ios::binary);
  std::stringstream roh;
  roh << f.rdbuf();
  std::wstring alle(reinterpret_cast<const wchar_t*>(roh.str().data()), roh.str().size() / sizeof(wchar_t));
  std::vector<std::wstring> teile;
  // Each argument ends with its own NUL, so the loop cuts at every NUL and needs no step for a
  // rest: "a\0b\0" gives "a" (a=0, e=1), then "b" (a=2, e=3), and the search from 4 finds nothing.
  // An empty argument would stay as an empty part.
  for (std::size_t a = 0, e; (e = alle.find(L'\0', a)) != std::wstring::npos; a = e + 1)
    teile.push_back(alle.substr(a, e - a));
  EXPECT_EQ(teile, (std::vector<std::wstring>{L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass",
                                              L"-Command", SammelSkript()}));
  DeleteFileW(argumente.c_str());
}

TEST_F(MitErsatz, UnlesbareAusgabe) {
  ersatz(L"bericht", fixtur("gibt-es-nicht.json"));  // prints nothing
  auto r = Sammle();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("Systembericht nicht lesbar: ", 0), 0u) << r.error();
}

TEST_F(MitErsatz, StartStatusUndFrist) {
  test::SetzeUmgebung(L"PATH", test::Bauordner(L"/tests/windows"));  // no powershell.exe there
  auto start = Sammle();
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().rfind("PowerShell ließ sich nicht starten: ", 0), 0u) << start.error();

  ersatz(L"fehler");
  auto status = Sammle();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "PowerShell endete mit Status 3.");

  // CTest shortens the limit of 60 s to 3 s (TANDRIL_TESTZEIT_SAMMLE).
  ersatz(L"haengt");
  auto frist = Sammle();
  ASSERT_FALSE(frist.has_value());
  EXPECT_EQ(frist.error(), "PowerShell brauchte länger als 3 Sekunden und wurde beendet.");

  // The session's end stops a hanging run at once, well before the limit.
  basis::Kontext abbruch;
  auto beginn = basis::Uhr::now();
  std::thread ende([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    abbruch.Abbrechen();
  });
  auto abgebrochen = Sammle(abbruch);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  ende.join();
  ASSERT_FALSE(abgebrochen.has_value());
  EXPECT_EQ(abgebrochen.error(), "Die Erhebung wurde abgebrochen.");
  // Cancelled after 500 ms; the bound lies below the 3 s limit, so a run ended by the limit would
  // fail here.
  EXPECT_LT(basis::Uhr::now() - beginn, std::chrono::milliseconds(2500));
}

// Backslashes are doubled only in front of a quote: two before an inner quote become five (2 * 2,
// plus one for the quote itself), a last one becomes two before the closing quote, and the one in
// a\b c stays single.
TEST(WinSammle, ArgumenteZitieren) {
  const struct {
    std::wstring roh, zitiert;
  } faelle[] = {
      {L"einfach", L"einfach"},
      {L"", L"\"\""},
      {L"mit Blank", L"\"mit Blank\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"C:\\Pfad mit\\", L"\"C:\\Pfad mit\\\\\""},
      {L"x\\\\\"y z", L"\"x\\\\\\\\\\\"y z\""},
      {L"a\\b c", L"\"a\\b c\""},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ZitiereArgument(f.roh), f.zitiert);
    // and the system's parser gets the argument back
    std::wstring zeile = L"prog " + ZitiereArgument(f.roh);
    int n = 0;
    // "prog" fills argv[0], which the parser reads by simpler rules without backslash escapes. A
    // count other than 2 means that the argument was split or lost.
    LPWSTR* argv = CommandLineToArgvW(zeile.c_str(), &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::wstring(argv[1]), f.roh);
    LocalFree(argv);
  }
}

}  // namespace
}  // namespace tandril::plattform::win
