#include "datei/name.h"

#include <gtest/gtest.h>

#include <string>

namespace tandril::datei {
namespace {

std::string mal(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(SaubererName, Tabelle) {
  struct Fall {
    std::string name, erwartet;
  } faelle[] = {
      // separators: only the part after the last "/" or "\"
      {"../../boot.ini", "boot.ini"},
      {"C:\\Users\\x\\bericht.pdf", "bericht.pdf"},
      {"a/b\\c", "c"},
      {"a\\b/c", "c"},
      {"ordner/", "Datei"},
      // the seven characters Windows forbids
      {"a<b>c?.txt", "a_b_c_.txt"},
      {"x:y", "x_y"},
      {"\"zitat\"|*.txt", "_zitat___.txt"},
      // control and format characters, broken UTF-8
      {"rechnung\xE2\x80\xAE" "fdp.exe", "rechnungfdp.exe"},
      {"Silben\xC2\xADtrennung.txt", "Silbentrennung.txt"},
      {"\xEF\xBB\xBF" "a\xE2\x80\x8B" "b\xE2\x80\x8F" "c\xE2\x81\xA6" "d\xD8\x80" "e\xF3\xA0\x80\x81.txt", "abcde.txt"},
      {"zeile\t1\n2\r\x7f\xC2\x85\xC2\x9F.txt", "zeile12.txt"},
      {"a\xFF" "b\xC3" "c\xED\xA0\x80" "d\xEF\xBF\xBD" "e.txt", "abcde.txt"},
      {"\x01\x02\x1f", "Datei"},
      // kept: other scripts, non-breaking space, inner blanks
      {"Grüße \xC2\xA0 файл 文件.txt", "Grüße \xC2\xA0 файл 文件.txt"},
      // blanks and dots at both ends
      {"  name.txt. . ", "name.txt"},
      {"...", "Datei"},
      {"", "Datei"},
      {" . \xE2\x80\x8B. ", "Datei"},
      {".profile", "profile"},
      // reserved device names
      {"con.txt", "_con.txt"},
      {"LPT9", "_LPT9"},
      {"Com1 .log", "_Com1 .log"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"  aux", "_aux"},
      {"..\\prn", "_prn"},
      {"CON\xC2\xA0.txt", "_CON\xC2\xA0.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"LPT0.txt", "LPT0.txt"},
      {"CONIN$", "CONIN$"},
      {"xcon.txt", "xcon.txt"},
      // the 200-character limit, in characters
      {mal("a", 196) + ".pdf", mal("a", 196) + ".pdf"},
      {mal("a", 246) + ".pdf", mal("a", 196) + ".pdf"},
      {mal("a", 219) + "." + mal("b", 30), mal("a", 200)},
      {mal("a", 197) + ". ." + mal("x", 50), mal("a", 197)},
      {mal("a", 194) + " ." + mal("b", 50) + ".pdf", mal("a", 194) + ".pdf"},
      {mal("a", 250) + "." + mal("b", 19), mal("a", 180) + "." + mal("b", 19)},
      {mal("a", 250) + "." + mal("b", 20), mal("a", 200)},
      {"CON" + mal(" ", 250) + "x", "_CON"},
      // the mark of a reserved name comes after the cut: 200 characters and the "_"
      {"CON.txt" + mal("f", 250), "_CON.txt" + mal("f", 193)},
      // within 200 characters, but more than the 243 bytes that leave room for " (9999)" and ".teil"
      {mal("文", 90) + ".pdf", mal("文", 79) + ".pdf"},
      {mal("ж", 196) + ".txt", mal("ж", 119) + ".txt"},
      {mal("😀", 70), mal("😀", 60)},
      {mal("ж", 119) + " ж" + mal("ж", 50) + ".txt", mal("ж", 119) + ".txt"},
      {mal("ä", 250) + ".txt", mal("ä", 119) + ".txt"},               // both cuts
      {mal("é", 150) + "." + mal("ü", 19), mal("é", 102) + "." + mal("ü", 19)},  // exactly 243 bytes
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(SaubererName(f.name), f.erwartet);
    EXPECT_LE(Variante(SaubererName(f.name), 9999).size() + 5, 255u);
  }
}

TEST(Variante, Tabelle) {
  struct Fall {
    std::string name;
    int n;
    std::string erwartet;
  } faelle[] = {
      {"bericht.pdf", 2, "bericht (2).pdf"},
      {"archiv.tar.gz", 3, "archiv.tar (3).gz"},
      {"README", 2, "README (2)"},
      {".profile", 2, ".profile (2)"},
      {"bericht.pdf", 9999, "bericht (9999).pdf"},
      {"bericht.pdf", 1, "bericht.pdf"},
      {"bericht.pdf", 0, "bericht.pdf"},
      {"bericht.pdf", -3, "bericht.pdf"},
      {"a.b/c", 2, "a.b/c (2)"},
      {"a.b\\c", 2, "a.b\\c (2)"},
      {"..x", 2, ". (2).x"},
      {"", 2, " (2)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name + " " + std::to_string(f.n));
    EXPECT_EQ(Variante(f.name, f.n), f.erwartet);
  }
}

}  // namespace
}  // namespace tandril::datei
