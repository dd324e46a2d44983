// Process integration: data folder, link scheme, single instance with hand-over, elevated restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "hilfe.h"
#include "plattform/windows/windows_prozess.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {
namespace {

namespace fs = std::filesystem;

// A data folder of the test's own: LOCALAPPDATA points into a fresh temporary folder.
class MitDatenordner : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    basis_ = fs::path(temp) / (L"tandril-test-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(basis_);
    fs::create_directories(basis_);
    alt_ = UmgebungW(L"LOCALAPPDATA");
    test::SetzeUmgebung(L"LOCALAPPDATA", basis_.wstring());
  }
  void TearDown() override {
    test::SetzeUmgebung(L"LOCALAPPDATA", alt_);
    std::error_code f;
    fs::remove_all(basis_, f);
  }
  fs::path ordner() const { return basis_ / L"Velkor Tandril"; }
  fs::path basis_;
  std::wstring alt_;
};

std::wstring lies(const wchar_t* schluessel, const wchar_t* name) {
  wchar_t puffer[2048];
  DWORD groesse = sizeof puffer;
  if (RegGetValueW(HKEY_CURRENT_USER, schluessel, name, RRF_RT_REG_SZ, nullptr, puffer, &groesse) != ERROR_SUCCESS)
    return L"<fehlt>";
  return puffer;
}

TEST_F(MitDatenordner, DatenOrdnerWirdAngelegt) {
  WinProzess p;
  EXPECT_EQ(p.DatenOrdner(), Utf8(ordner().wstring()));
  EXPECT_TRUE(fs::is_directory(ordner()));
  EXPECT_TRUE(p.KannAdmin());
  EXPECT_TRUE(p.IstAdmin()) << "Wine runs every program elevated";
}

TEST(WinProzess, LinkSchemaInDerRegistry) {
  WinProzess p;
  auto r = p.RegistriereLinks();
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::wstring programm = ProgrammPfad();
  // Read from the user's own hive: Wine does not merge it into HKEY_CLASSES_ROOT.
  EXPECT_EQ(lies(L"Software\\Classes\\vl-tandril", nullptr), L"URL:Velkor Tandril");
  EXPECT_EQ(lies(L"Software\\Classes\\vl-tandril", L"URL Protocol"), L"");
  EXPECT_EQ(lies(L"Software\\Classes\\vl-tandril\\DefaultIcon", nullptr), L"\"" + programm + L"\",0");
  EXPECT_EQ(lies(L"Software\\Classes\\vl-tandril\\shell\\open\\command", nullptr),
            L"\"" + programm + L"\" \"%1\"");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\vl-tandril");
}

// Starts this test program as a second instance (see haupt.cpp); its exit code.
DWORD zweiteInstanz(const std::wstring& link) {
  return test::WarteAufProzess(test::StarteRolle(L"--zweite-instanz \"" + link + L"\""), 30000);
}

TEST_F(MitDatenordner, ZweiteInstanzGibtIhrenLinkAb) {
  // A hand-over file from an earlier run is deleted at start and not acted on.
  fs::create_directories(ordner());
  std::ofstream(ordner() / L"weiter.txt") << "vl-tandril:alt";

  std::mutex mu;
  std::vector<std::string> erhalten;
  WinProzess erste;
  ASSERT_TRUE(erste.Einzig("", [&](const std::string& l) {
    std::lock_guard lk(mu);
    erhalten.push_back(l);
  }));
  EXPECT_FALSE(fs::exists(ordner() / L"weiter.txt"));

  // The first instance's window, minimised: the second start restores it.
  test::Testfenster fenster(L"Velkor Tandril", RECT{50, 50, 250, 150}, RGB(1, 2, 3), RGB(1, 2, 3));
  ShowWindow(fenster.Griff(), SW_MINIMIZE);
  test::Pumpe(100);
  ASSERT_TRUE(IsIconic(fenster.Griff()));

  EXPECT_EQ(zweiteInstanz(L"vl-tandril:k/Grüße"), 0u) << "the second instance saw the guard and ended";
  auto anzahl = [&] {
    std::lock_guard lk(mu);
    return erhalten.size();
  };
  ASSERT_TRUE(test::PumpeBis([&] { return anzahl() >= 1; }, 15000));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(erhalten, std::vector<std::string>{"vl-tandril:k/Grüße"});
  }
  EXPECT_FALSE(IsIconic(fenster.Griff()));
  EXPECT_FALSE(fs::exists(ordner() / L"weiter.txt"));

  // Blanks only: deleted and ignored.
  std::ofstream(ordner() / L"weiter.txt") << "  \r\n";
  test::PumpeBis([&] { return !fs::exists(ordner() / L"weiter.txt"); }, 15000);
  EXPECT_FALSE(fs::exists(ordner() / L"weiter.txt"));
  // A start without link only raises the first instance.
  EXPECT_EQ(zweiteInstanz(L""), 0u);
  Sleep(1000);
  EXPECT_EQ(anzahl(), 1u);
  erste.Stopp();
}

// Wine starts "runas" without a prompt: the new instance gets the link without its double quotes and
// finds the guard free.
TEST_F(MitDatenordner, AdminNeustartGibtDenLinkWeiter) {
  WinProzess p;
  ASSERT_TRUE(p.Einzig("", {}));
  const fs::path echo = basis_ / L"echo.txt";
  test::SetzeUmgebung(L"TANDRIL_TEST_ECHO", echo.wstring());
  auto r = p.AlsAdminNeuStarten("vl-tandril:k\"x\"/Grüße");
  ASSERT_TRUE(r.has_value()) << r.error().grund;
  EXPECT_TRUE(test::PumpeBis([&] { return fs::exists(echo); }, 10000));
  std::ifstream f(echo, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "vl-tandril:kx/Grüße erste=1");
  test::SetzeUmgebung(L"TANDRIL_TEST_ECHO", L"");
}

TEST(WinProzess, AdminParameter) {
  EXPECT_EQ(AdminParameter(""), L"");
  EXPECT_EQ(AdminParameter("vl-tandril:abc"), L"\"vl-tandril:abc\"");
  EXPECT_EQ(AdminParameter("vl-tandril:a\"b\" c\""), L"\"vl-tandril:ab c\"");
}

}  // namespace
}  // namespace tandril::plattform::win
