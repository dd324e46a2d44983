/*
 * Exercises the reception of a file into a downloads folder: NeuerEmpfang opens a ".teil" file,
 * Schreibe appends pieces, and Abschliessen checks size and SHA-256 before the file gets its final
 * name, while Verwirf or destruction removes the partial file. Each test works in its own
 * temporary folder and compares the returned path or error with what is really on disk. The
 * recurring rule is that nothing already in the folder, be it a file, a symbolic link or another
 * reception's partial file, is overwritten or followed; a numbered name is taken instead. The
 * hard-link function is a replaceable global, which the fixture restores after each test.
 */
#include "datei/empfang.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "basis/log.h"
#include "datei/name.h"
#include "datei/verknuepfung.h"

namespace tandril::datei {
namespace {

namespace fs = std::filesystem;

// Digests of "", "abc" and "abcde" in lower-case hex. The tests hand them to Abschliessen as the
// checksum announced by the sender, so content and digest must be changed together.
const std::string shaLeer = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string shaAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string shaAbcde = "36bbe50ed96841d10443bcb670d6554f0a34b761be67ec9c4a8ad2c0c44ca42c";

const std::string zuGross = "Die Datei ist zu groß.";
const std::string keinName = "Im Ordner Downloads ist kein freier Name zu finden.";

class EmpfangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs this writable string and not a
    // temporary; afterwards vorlage holds the real folder name.
    std::string vorlage = (fs::temp_directory_path() / "tandril-datei-XXXXXX").string();
    ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
    wurzel = vorlage;
    downloads = (wurzel / "Downloads").string();
    fs::create_directory(downloads);
  }
  void TearDown() override {
    // The hook is global to the process. Left replaced, it would send the tests that follow down
    // the path without hard links.
    intern::verknuepfe = echt;
    fs::remove_all(wurzel);
  }

  std::string pfad(const std::string& name) const { return (fs::path(downloads) / name).string(); }

  // The folder's entries, sorted.
  std::vector<std::string> inhalt() const {
    std::vector<std::string> r;
    // directory_iterator promises no order, so the sort below is what makes whole-list comparisons
    // possible. It is bytewise: "bericht (2).pdf" comes before "bericht.pdf" because a blank is
    // smaller than a dot.
    for (const auto& e : fs::directory_iterator(downloads)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }

  // A file that cannot be opened reads as "", so this helper alone does not tell an empty file
  // from an absent one.
  static std::string lies(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Truncates an existing file. The temporary stream closes at the end of the statement, so the
  // text is in the file before the next line of a test runs.
  static void lege(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  // One whole reception: returns the final path or the error.
  std::expected<std::string, std::string> empfange(const std::string& name, const std::string& daten,
                                                   const std::string& sha) {
    // The announced size is taken from the data itself, so this helper cannot produce a size
    // mismatch; tests that need one call NeuerEmpfang directly. On an early return the Empfang is
    // destroyed and takes its partial file with it.
    auto e = NeuerEmpfang(downloads, name, static_cast<std::int64_t>(daten.size()));
    if (!e) return std::unexpected(e.error());
    if (auto ok = e->Schreibe(daten); !ok) return std::unexpected(ok.error());
    return e->Abschliessen(sha);
  }

  fs::path wurzel;
  std::string downloads;
  // Read when the fixture is constructed, before a test body can replace the hook. Each test gets
  // a new fixture, and TearDown has already put the original back by then.
  const intern::Verknuepfe echt = intern::verknuepfe;
};

TEST_F(EmpfangTest, StueckweiseMitFortschritt) {
  auto e = NeuerEmpfang(downloads, "bericht.pdf", 3);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->Teil(), pfad("bericht.pdf.teil"));
  EXPECT_TRUE(fs::exists(e->Teil()));
  EXPECT_EQ(e->Geschrieben(), 0);
  EXPECT_FALSE(e->Vollstaendig());
  // Both overloads of Schreibe are used, text first and bytes second. The digest must carry on
  // across the calls: "a" and then "bc" have to give the checksum of "abc".
  ASSERT_TRUE(e->Schreibe(std::string_view("a")).has_value());
  const std::vector<std::uint8_t> rest = {'b', 'c'};
  ASSERT_TRUE(e->Schreibe(rest).has_value());
  EXPECT_EQ(e->Geschrieben(), 3);
  EXPECT_TRUE(e->Vollstaendig());
  auto p = e->Abschliessen(shaAbc);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, pfad("bericht.pdf"));
  EXPECT_EQ(lies(*p), "abc");
  // The whole listing is compared, which also proves that the .teil file is gone after completion.
  EXPECT_EQ(inhalt(), std::vector<std::string>{"bericht.pdf"});
}

TEST_F(EmpfangTest, NullBytes) {
  auto e = NeuerEmpfang(downloads, "leer.txt", 0);
  ASSERT_TRUE(e.has_value());
  // With an announced size of 0 the reception is complete before anything is written, and
  // Abschliessen must still create the file.
  EXPECT_TRUE(e->Vollstaendig());
  auto p = e->Abschliessen(shaLeer);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(fs::file_size(*p), 0u);
  EXPECT_EQ(inhalt(), std::vector<std::string>{"leer.txt"});
}

TEST_F(EmpfangTest, PruefsummeGrossUndMitLeerraum) {
  std::string gross;
  for (char c : shaAbc) gross += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The checksum is accepted in upper case and with blanks, tab and line end around it.
  auto p = empfange("a.txt", "abc", " \t" + gross + "\r\n");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(lies(*p), "abc");
}

TEST_F(EmpfangTest, FehlerAmEndeLassenNichtsZurueck) {
  struct Fall {
    std::string daten;
    std::int64_t groesse;
    std::string sha, fehler;
  } faelle[] = {
      {"ab", 3, shaAbc, "Die Datei kam nicht vollständig an."},
      {"abc", 3, shaLeer, "Die Prüfsumme stimmt nicht. Die Datei wurde unterwegs beschädigt."},
      {"abc", 3, shaAbc.substr(1), "Die Prüfsumme stimmt nicht. Die Datei wurde unterwegs beschädigt."},
      {"abc", 3, "", "Die Prüfsumme stimmt nicht. Die Datei wurde unterwegs beschädigt."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.sha);
    auto e = NeuerEmpfang(downloads, "x.bin", f.groesse);
    ASSERT_TRUE(e.has_value());
    ASSERT_TRUE(e->Schreibe(f.daten).has_value());
    // The first row has two faults: two of three bytes arrived, and the checksum does not fit "ab"
    // either. The expected message is the one about missing data, so completeness is judged before
    // the checksum.
    auto p = e->Abschliessen(f.sha);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), f.fehler);
    // The Empfang is still in scope here, so the cleanup is the work of the failed Abschliessen
    // and not of the destructor. The next row can then use the same name again.
    EXPECT_TRUE(inhalt().empty());
  }
}

TEST_F(EmpfangTest, ZuVieleDatenWerdenGanzAbgewiesen) {
  auto e = NeuerEmpfang(downloads, "x.bin", 5);
  ASSERT_TRUE(e.has_value());
  ASSERT_TRUE(e->Schreibe(std::string_view("abc")).has_value());
  auto zuviel = e->Schreibe(std::string_view("def"));  // "de" would still fit
  ASSERT_FALSE(zuviel.has_value());
  EXPECT_EQ(zuviel.error(), "Es kamen mehr Daten an als angekündigt.");
  // 3 + 3 exceeds 5, so the piece is refused whole and the count stays at 3. The file size agrees
  // at once, so written data does not wait for Abschliessen to reach the file.
  EXPECT_EQ(e->Geschrieben(), 3);
  EXPECT_EQ(fs::file_size(e->Teil()), 3u);
  // file and digest are untouched by the refused piece
  ASSERT_TRUE(e->Schreibe(std::string_view("de")).has_value());
  // At 5 of 5 even one byte is too many. A refusal does not end the reception: Abschliessen below
  // still succeeds.
  EXPECT_FALSE(e->Schreibe(std::string_view("f")).has_value());
  auto p = e->Abschliessen(shaAbcde);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(lies(*p), "abcde");
}

TEST_F(EmpfangTest, Groessengrenzen) {
  const std::string neu = (wurzel / "neu" / "Downloads").string();
  // One byte above the limit of 2^31, a negative size and a huge one all get the same message.
  for (std::int64_t g : {std::int64_t{2147483649}, std::int64_t{-1}, std::int64_t{1} << 62}) {
    auto e = NeuerEmpfang(neu, "x.bin", g);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), zuGross);
  }
  // The size is judged before the disk is touched; otherwise a refused offer would leave empty
  // folders behind.
  EXPECT_FALSE(fs::exists(neu));
  // Exactly 2^31 bytes is still allowed.
  auto e = NeuerEmpfang(neu, "x.bin", 2147483648);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_TRUE(fs::exists(e->Teil()));
  e->Verwirf();
  // Verwirf removes the partial file but keeps the folders created for it.
  EXPECT_TRUE(fs::is_empty(neu));
}

TEST_F(EmpfangTest, FehlendeOrdnerWerdenAngelegt) {
  // The umask belongs to the whole process. It is fixed at 022 to make the modes below
  // predictable, and put back before the first ASSERT that could leave the test.
  const mode_t alt = ::umask(022);
  const std::string tief = (wurzel / "a" / "b" / "c").string();
  // The lambda returns a value, and ASSERT macros only work in functions returning void, hence
  // EXPECT inside.
  auto p = [&] {
    auto e = NeuerEmpfang(tief, "x.txt", 3);
    EXPECT_TRUE(e.has_value());
    EXPECT_TRUE(e->Schreibe(std::string_view("abc")).has_value());
    return e->Abschliessen(shaAbc);
  }();
  ::umask(alt);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, tief + "/x.txt");
  EXPECT_EQ(fs::status(wurzel / "a" / "b").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(*p).permissions(), static_cast<fs::perms>(0644));
}

// Errors of the file system reach the customer and the technician as German sentences without the local
// path; the log has the details.
TEST_F(EmpfangTest, SystemfehlerAufDeutschOhnePfad) {
  std::vector<std::string> log;
  // The sink refers to the local vector, so it has to be detached before the vector goes out of
  // scope.
  basis::SetzeLogZiel([&](const std::string& z) { log.push_back(z); });
  lege(pfad("datei"), "x");
  // "datei" is a regular file, so no folder can be created beneath it.
  auto e = NeuerEmpfang(pfad("datei") + "/unter", "x.txt", 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "An der Stelle des Ordners Downloads liegt eine Datei.");
  EXPECT_EQ(lies(pfad("datei")), "x");
  // a name the caller did not make safe
  e = NeuerEmpfang(downloads, std::string(300, 'a'), 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Der Dateiname ist für den Ordner Downloads zu lang.");
  basis::SetzeLogZiel(nullptr);
  ASSERT_EQ(log.size(), 2u);
  // The log names the path element that is in the way, not the full folder that was asked for.
  EXPECT_NE(log[0].find("Tandril: Empfang: mkdir " + pfad("datei") + ": Not a directory"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("Tandril: Empfang: open " + pfad(std::string(300, 'a'))), std::string::npos) << log[1];
}

TEST_F(EmpfangTest, UebriggebliebeneTeildateiBleibtUnberuehrt) {
  lege(pfad("bericht.pdf.teil"), "alt");
  auto e = NeuerEmpfang(downloads, "bericht.pdf", 3);
  ASSERT_TRUE(e.has_value());
  // The number goes before the extension and ".teil" after the whole name.
  EXPECT_EQ(e->Teil(), pfad("bericht (2).pdf.teil"));
  ASSERT_TRUE(e->Schreibe(std::string_view("abc")).has_value());
  auto p = e->Abschliessen(shaAbc);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, pfad("bericht.pdf"));  // partial and final numbering are independent
  EXPECT_EQ(lies(pfad("bericht.pdf.teil")), "alt");
  EXPECT_EQ(inhalt(), (std::vector<std::string>{"bericht.pdf", "bericht.pdf.teil"}));
}

TEST_F(EmpfangTest, VorhandeneDateienWerdenNieUeberschrieben) {
  lege(pfad("bericht.pdf"), "eins");
  lege(pfad("bericht (2).pdf"), "zwei");
  // The plain name and number 2 are taken, so the search ends at 3. Both older files must keep
  // their content.
  auto p = empfange("bericht.pdf", "abc", shaAbc);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, pfad("bericht (3).pdf"));
  EXPECT_EQ(lies(*p), "abc");
  EXPECT_EQ(lies(pfad("bericht.pdf")), "eins");
  EXPECT_EQ(lies(pfad("bericht (2).pdf")), "zwei");
  EXPECT_EQ(inhalt().size(), 3u);
}

// Long names in scripts of two and three bytes a character: the safe name, its numbered variants and
// the partial file all fit the file system.
TEST_F(EmpfangTest, LangeNamenPassenMitVariantenInsDateisystem) {
  // The raw names have 90 * 3 + 4 = 274 and 196 * 2 + 4 = 396 bytes, too long for one name until
  // SaubererName shortens them.
  std::string japanisch, kyrillisch;
  for (int i = 0; i < 90; ++i) japanisch += "文";
  for (int i = 0; i < 196; ++i) kyrillisch += "ж";
  for (const std::string& name : {japanisch + ".pdf", kyrillisch + ".txt"}) {
    const std::string sicher = SaubererName(name);
    // Variante with 1 is the name itself, so the plain partial name and numbers 2 and 3 are
    // blocked. Each reception has to use number 4 for its partial file, while its final names 1 to
    // 3 are still free.
    for (int i = 1; i <= 3; ++i) lege(pfad(Variante(sicher, i) + ".teil"), "alt");  // partial names taken
    for (int i = 1; i <= 3; ++i) {
      auto p = empfange(sicher, "abc", shaAbc);
      ASSERT_TRUE(p.has_value()) << p.error();
      EXPECT_EQ(*p, pfad(Variante(sicher, i)));
    }
  }
}

TEST_F(EmpfangTest, SymbolischeVerknuepfungenWerdenNichtBenutzt) {
  const fs::path aussen = wurzel / "aussen";
  fs::create_directory(aussen);
  lege((aussen / "ziel.txt").string(), "unberührt");
  fs::create_symlink(aussen / "ziel.txt", pfad("bericht.pdf"));
  fs::create_symlink(aussen / "neu.txt", pfad("bericht.pdf.teil"));  // dangling: would create a file outside
  auto e = NeuerEmpfang(downloads, "bericht.pdf", 3);
  ASSERT_TRUE(e.has_value()) << e.error();
  // A dangling link counts as an occupied name although fs::exists would deny it. Opening through
  // it would create neu.txt outside the folder.
  EXPECT_EQ(e->Teil(), pfad("bericht (2).pdf.teil"));
  ASSERT_TRUE(e->Schreibe(std::string_view("abc")).has_value());
  auto p = e->Abschliessen(shaAbc);
  ASSERT_TRUE(p.has_value()) << p.error();
  // The final name is skipped for the same reason: a link sits at "bericht.pdf", so number 2 is
  // taken, and the file it points to keeps its text.
  EXPECT_EQ(*p, pfad("bericht (2).pdf"));
  EXPECT_EQ(fs::read_symlink(pfad("bericht.pdf")), aussen / "ziel.txt");
  EXPECT_EQ(fs::read_symlink(pfad("bericht.pdf.teil")), aussen / "neu.txt");
  EXPECT_EQ(lies((aussen / "ziel.txt").string()), "unberührt");
  EXPECT_FALSE(fs::exists(aussen / "neu.txt"));
}

// A file system without hard links: the final name is taken by a rename that never replaces.
TEST_F(EmpfangTest, OhneHardLinksPerUmbenennung) {
  // Fails the way link() does on Linux where hard links are not supported: -1 with EPERM in errno.
  intern::verknuepfe = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  const fs::path aussen = wurzel / "aussen.txt";
  lege(aussen.string(), "unberührt");
  auto p = empfange("bericht.pdf", "abc", shaAbc);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, pfad("bericht.pdf"));
  EXPECT_EQ(inhalt(), std::vector<std::string>{"bericht.pdf"});

  // The fallback must also step over links. "bericht.pdf" exists from the first reception and
  // number 2 is this link, so the second one ends at 3.
  fs::create_symlink(aussen, pfad("bericht (2).pdf"));
  p = empfange("bericht.pdf", "abcde", shaAbcde);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p, pfad("bericht (3).pdf"));
  EXPECT_EQ(lies(*p), "abcde");
  EXPECT_EQ(lies(pfad("bericht.pdf")), "abc");
  EXPECT_EQ(fs::read_symlink(pfad("bericht (2).pdf")), aussen);
  EXPECT_EQ(lies(aussen.string()), "unberührt");
  EXPECT_EQ(inhalt().size(), 3u);
}

TEST_F(EmpfangTest, ZweiGleichnamigeEmpfaengeZugleich) {
  // Both receptions are open at the same time before either finishes.
  std::mutex m;
  std::condition_variable cv;
  int offen = 0;
  std::string ergebnis[2];
  auto lauf = [&](int i, std::string daten, std::string sha) {
    auto e = NeuerEmpfang(downloads, "bericht.pdf", static_cast<std::int64_t>(daten.size()));
    {
      std::unique_lock l(m);
      ++offen;
      cv.notify_all();
      // Acts as a barrier: each thread has opened its partial file before either goes on to write,
      // so the two must have received different partial names.
      cv.wait(l, [&] { return offen == 2; });
    }
    // Checked only after the barrier. Returning earlier would leave the other thread waiting for a
    // count of 2 that never comes.
    ASSERT_TRUE(e.has_value());
    ASSERT_TRUE(e->Schreibe(daten).has_value());
    // Nothing orders the two calls, so both may try for "bericht.pdf" at once; the loser must move
    // on to number 2 instead of replacing the winner's file.
    auto p = e->Abschliessen(sha);
    ASSERT_TRUE(p.has_value()) << p.error();
    // Each thread writes its own slot and the main thread reads after join, so no lock is needed.
    ergebnis[i] = *p;
  };
  std::thread a(lauf, 0, "erste Datei", "61fc6fa1248b43363479e792b10e81e20a6bee87ad7d2b6c3528713229029f42");
  std::thread b(lauf, 1, "zweite Datei", "f1769a91f4a9222c0d420f9659c2b7487f8d3c0f66ce565b7995b77e43f52d88");
  a.join();
  b.join();
  EXPECT_NE(ergebnis[0], ergebnis[1]);
  EXPECT_EQ(lies(ergebnis[0]), "erste Datei");
  EXPECT_EQ(lies(ergebnis[1]), "zweite Datei");
  EXPECT_EQ(inhalt(), (std::vector<std::string>{"bericht (2).pdf", "bericht.pdf"}));
}

TEST_F(EmpfangTest, VerwerfenUndBeendeterEmpfang) {
  auto e = NeuerEmpfang(downloads, "x.txt", 3);
  ASSERT_TRUE(e.has_value());
  ASSERT_TRUE(e->Schreibe(std::string_view("ab")).has_value());
  e->Verwirf();
  EXPECT_TRUE(inhalt().empty());
  // Discarding twice is allowed and has no further effect.
  e->Verwirf();
  EXPECT_FALSE(e->Schreibe(std::string_view("c")).has_value());

  // A later reception takes the same partial name; the finished record must not touch it.
  auto zweite = NeuerEmpfang(downloads, "x.txt", 3);
  ASSERT_TRUE(zweite.has_value());
  ASSERT_EQ(zweite->Teil(), pfad("x.txt.teil"));
  // An ended reception has to report an error without cleaning up by name, since the path now
  // belongs to zweite.
  EXPECT_FALSE(e->Abschliessen(shaAbc).has_value());
  EXPECT_TRUE(fs::exists(pfad("x.txt.teil")));

  // An Empfang dropped unfinished is discarded.
  { auto verlassen = std::move(*zweite); }
  EXPECT_TRUE(inhalt().empty());
}

// The partial file is deleted by its name first (a cancel while a slow write still holds it), and a new
// reception takes the name: discarding the old one afterwards leaves the new partial file alone.
TEST_F(EmpfangTest, VerwerfenNachFremdemLoeschenLaesstDenNeuenTeilStehen) {
  auto alt = NeuerEmpfang(downloads, "x.txt", 3);
  ASSERT_TRUE(alt.has_value());
  ASSERT_TRUE(alt->Schreibe(std::string_view("ab")).has_value());
  ASSERT_TRUE(fs::remove(alt->Teil()));
  auto neu = NeuerEmpfang(downloads, "x.txt", 3);
  ASSERT_TRUE(neu.has_value());
  // Same path but a different file, so the name alone cannot tell alt whose file it would be
  // deleting.
  ASSERT_EQ(neu->Teil(), alt->Teil());
  ASSERT_TRUE(neu->Schreibe(std::string_view("abc")).has_value());

  alt->Verwirf();
  EXPECT_EQ(inhalt(), std::vector<std::string>{"x.txt.teil"});
  auto p = neu->Abschliessen(shaAbc);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(lies(*p), "abc");

  // Dropped unfinished after its name was removed: nothing else goes.
  auto dritte = NeuerEmpfang(downloads, "y.txt", 1);
  ASSERT_TRUE(dritte.has_value());
  ASSERT_TRUE(fs::remove(dritte->Teil()));
  // The destructor has to make the same distinction as Verwirf: this file only shares the name.
  lege(dritte->Teil(), "fremd");
  { auto verlassen = std::move(*dritte); }
  EXPECT_EQ(lies(pfad("y.txt.teil")), "fremd");
}

TEST_F(EmpfangTest, HoechstensNeuntausendNeunhundertNeunundneunzigTeilnamen) {
  lege(pfad("x.txt.teil"), "");
  // The plain name and numbers 2 to 9998 are taken, which leaves 9999 as the last one to try.
  for (int i = 2; i < 9999; ++i) lege(pfad(Variante("x.txt", i) + ".teil"), "");
  auto e = NeuerEmpfang(downloads, "x.txt", 1);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->Teil(), pfad("x (9999).txt.teil"));
  // e is still open and holds number 9999, so the search runs out and must end in an error.
  auto voll = NeuerEmpfang(downloads, "x.txt", 1);
  ASSERT_FALSE(voll.has_value());
  EXPECT_EQ(voll.error(), keinName);
}

}  // namespace
}  // namespace tandril::datei
