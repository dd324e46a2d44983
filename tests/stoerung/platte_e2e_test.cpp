// The customer's disk fails a file from the technician: the receive folder fills up during the transfer,
// cannot be created, or cannot be written. The technician learns it from the program, the customer gets
// exactly one notice, and nothing is left in the receive folder.
//
// The small or read-only file systems are mounted in a mount namespace of the program's own (unshare -m,
// private propagation), never in the test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "dateitransfer/hilfe.h"

using namespace tandril;
using namespace tandril::test;
using techniker::DateiSenden;

namespace {

// Starts the program with a tmpfs mounted (with `optionen`) on its receive folder of test mode.
std::vector<std::string> mitTmpfs(const std::string& optionen) {
  return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
          "d=\"$TMPDIR/tandril-pruefmodus-downloads\" && mkdir -p \"$d\" && "
          "mount -t tmpfs -o " + optionen + " tandril-test \"$d\" && exec \"$@\"",
          "tandril-mit-tmpfs"};
}

// The receive folder as the program sees it (through its own mount namespace).
std::string sicht(Verbunden& v) { return "/proc/" + std::to_string(v.p().kind->Pid()) + "/root" + v.downloads(); }

int anzahlZeilen(Verbunden& v, const std::string& text) { return static_cast<int>(v.zeilen(text).size()); }

// Waits for a view without a transfer whose chat has a line beginning with `anfang`; that line, or nothing.
std::optional<std::string> warteAufHinweis(Verbunden& v, const std::string& anfang) {
  std::optional<std::string> zeile;
  v.p().WarteAufAnsicht([&](const basis::Objekt& a) {
    if (a.contains("uebertragung") || !a.contains("chat")) return false;
    for (auto& z : a["chat"])
      if (z.value("text", "").starts_with(anfang)) {
        zeile = z.value("text", "");
        return true;
      }
    return false;
  });
  return zeile;
}

// One "datei" event at the service with these details, and no other.
void einDateiEreignis(Verbunden& v, const basis::Objekt& erwartet) {
  ASSERT_TRUE(v.a.WarteAufEreignis("datei", 1));
  std::this_thread::sleep_for(300ms);  // a second report would come right after the first
  auto e = v.dateiEreignisse();
  ASSERT_EQ(e.size(), 1u) << basis::Objekt(e).dump();
  EXPECT_EQ(e[0], erwartet);
}

bool alsRoot() { return ::geteuid() == 0; }

// The program's environment for a receive folder whose writes take as long as `kibProSekunde` allows
// (the preloaded stand-in of tests/stoerung/langsam.cpp).
std::map<std::string, std::string> langsamerOrdner(long kibProSekunde) {
  return {{"LD_PRELOAD", Gebaut("tests/stoerung/libtandril_langsam.so")},
          {"TANDRIL_LANGSAM_PFAD", "/tandril-pruefmodus-downloads/"},
          {"TANDRIL_LANGSAM_KIB_S", std::to_string(kibProSekunde)}};
}

}  // namespace

TEST(Platte, EmpfangsordnerLaeuftVoll) {
  if (!alsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root (in its own mount namespace)";
  Verbunden v(true, {}, mitTmpfs("size=256k"));
  ASSERT_TRUE(v.bereit);
  auto r = v.t().SendeDatei({.id = 3, .name = "gross.bin", .inhalt = zufall(1'000'000)});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->angenommen);
  ASSERT_TRUE(r->fertig) << "no datei-fertig";
  EXPECT_EQ((*r->fertig)["ok"], false);
  const std::string grund = (*r->fertig).value("grund", "");
  EXPECT_EQ(grund, "Im Ordner Downloads ist nicht genug Platz frei.");
  EXPECT_EQ(v.nachrichten("datei-fertig", 3).size(), 1u);

  const std::string anfang = "„gross.bin“ wurde nicht gespeichert. ";
  auto zeile = warteAufHinweis(v, anfang);
  ASSERT_TRUE(zeile);
  EXPECT_EQ(*zeile, anfang + grund);  // the customer reads the reason the technician got
  std::printf("notice: %s\n", zeile->c_str());
  EXPECT_EQ(anzahlZeilen(v, *zeile), 1);
  EXPECT_EQ(namenIn(sicht(v)), std::vector<std::string>{}) << "partial file left behind";
  einDateiEreignis(v, {{"groesse", 1'000'000}, {"name", "gross.bin"}, {"ok", false}, {"richtung", "zum-kunden"}});

  // the space of the partial file is free again: a file that fits is saved
  auto klein = v.t().SendeDatei({.id = 4, .name = "klein.bin", .inhalt = zufall(100'000, 3)});
  ASSERT_TRUE(klein) << klein.error();
  ASSERT_TRUE(klein->fertig);
  EXPECT_EQ((*klein->fertig)["ok"], true);
  EXPECT_EQ(namenIn(sicht(v)), std::vector<std::string>{"klein.bin"});
}

// The partial file cannot be created: the offer is answered with a refusal, the customer reads the
// system's reason.
TEST(Platte, EmpfangsordnerNichtAnlegbar) {
  struct Fall {
    std::string name;
    std::vector<std::string> vorsatz;
    bool dateiStattOrdner;  // a plain file where the folder should be
    std::string grund;      // what the customer reads after the colon
  };
  std::vector<Fall> faelle = {{"eine Datei statt des Ordners", {}, true,
                               "An der Stelle des Ordners Downloads liegt eine Datei."}};
  if (alsRoot())
    faelle.push_back({"schreibgeschützter Ordner", mitTmpfs("ro,size=64k"), false,
                      "Der Ordner Downloads ist schreibgeschützt."});
  else std::printf("read-only receive folder skipped: mounting needs root\n");
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Verbunden v(true, {}, f.vorsatz);
    ASSERT_TRUE(v.bereit);
    if (f.dateiStattOrdner) {
      ASSERT_FALSE(fs::exists(v.downloads()));
      std::ofstream(v.downloads()) << "kein Ordner";
    }
    auto r = v.t().SendeDatei({.id = 8, .name = "bericht.pdf", .inhalt = zufall(10'000), .zeit = 20s});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->beantwortet);
    EXPECT_FALSE(r->angenommen);
    EXPECT_EQ(r->grund, "Die Datei ließ sich beim Kunden nicht anlegen.");
    EXPECT_FALSE(r->fertig);

    const std::string anfang = "Die Datei ließ sich im Ordner Downloads nicht anlegen: ";
    auto zeile = warteAufHinweis(v, anfang);
    ASSERT_TRUE(zeile);
    EXPECT_EQ(*zeile, anfang + f.grund);
    std::printf("notice: %s\n", zeile->c_str());
    EXPECT_EQ(anzahlZeilen(v, *zeile), 1);
    einDateiEreignis(v, {{"groesse", 10'000}, {"name", "bericht.pdf"}, {"ok", false}, {"richtung", "zum-kunden"}});
    if (f.dateiStattOrdner) EXPECT_EQ(lies(v.downloads()), "kein Ordner");  // left as it was
    else EXPECT_EQ(namenIn(sicht(v)), std::vector<std::string>{});
    // the session goes on
    EXPECT_EQ(v.p().Ansichten().back().value("zustand", ""), "aktiv");
  }
}

// A slow receive folder: the whole file reaches the program long before the disk has taken it. The limit
// for data that did not arrive does not count what waits for the disk, so the file is saved. What may
// wait is bounded: a file that outruns the disk by more fails with a clear text, and nothing is left.
TEST(Platte, LangsamerOrdnerVerliertKeineVollstaendigeDatei) {
  TempOrdner ort;
  const std::string halt = ort.Pfad() + "/halt";
  auto umgebung = langsamerOrdner(1024);
  umgebung["TANDRIL_LANGSAM_HALT"] = halt;
  umgebung["TANDRIL_TESTZEIT_DATEI_DATEN"] = "1500";
  Verbunden v(true, umgebung);
  ASSERT_TRUE(v.bereit);
  const std::string inhalt = zufall(6 << 20, 11);
  const auto start = std::chrono::steady_clock::now();
  auto r = v.t().SendeDatei({.id = 5, .name = "langsam.bin", .inhalt = inhalt});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->fertig) << "no datei-fertig";
  EXPECT_EQ((*r->fertig)["ok"], true) << r->fertig->dump();
  const auto dauer = std::chrono::steady_clock::now() - start;
  std::printf("6 MiB to a folder writing 1 MiB/s: saved after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count()));
  EXPECT_GE(dauer, 5s) << "the writes were not slowed";
  EXPECT_TRUE(lies(v.downloads() + "/langsam.bin") == inhalt) << "saved file differs";

  // The disk stops taking data, so the file outruns it however slowly it is sent (a sanitizer build sends
  // slower than the disk writes); it takes up again once the transfer has failed.
  std::ofstream{halt};
  auto gross = v.t().SendeDatei({.id = 6, .name = "gross.bin", .inhalt = zufall(80 << 20, 12)});
  fs::remove(halt);
  ASSERT_TRUE(gross) << gross.error();
  ASSERT_TRUE(gross->fertig) << "no datei-fertig";
  const std::string grund = "Die Daten kamen schneller an, als sie sich im Ordner Downloads speichern ließen.";
  EXPECT_EQ((*gross->fertig).value("grund", ""), grund);
  ASSERT_TRUE(v.warteEnde("„gross.bin“ wurde nicht gespeichert. " + grund));
  EXPECT_EQ(namenIn(v.downloads()), std::vector<std::string>{"langsam.bin"});
}

namespace {

std::chrono::milliseconds seit(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
}

}  // namespace

// A receive folder that takes 4 KiB a second: each 64 KiB piece of a file takes 16 s to write. Meanwhile
// the control channel is answered at once, and whatever ends the transfer removes the partial file at
// once, without waiting for the piece under way.
TEST(Platte, LangsamerOrdnerHaeltDieSteuerungNichtAuf) {
  struct Fall {
    std::string name;
    std::function<void(Verbunden&)> beende;
    // Waits until the customer's side shows the end.
    std::function<bool(Verbunden&)> beendet;
  };
  const std::vector<Fall> faelle = {
      {"Abbruch der Werkstatt",
       [](Verbunden& v) { ASSERT_TRUE(v.t().Steuer({{"t", "datei-abbruch"}, {"id", 5}})); },
       [](Verbunden& v) {
         return v.warteEnde("Die Werkstatt hat die Übertragung von „langsam.bin“ abgebrochen.", 70s);
       }},
      {"Abbruch des Kunden", [](Verbunden& v) { v.p().Aktion(R"({"a":"datei-abbrechen"})"); },
       [](Verbunden& v) {
         return v.warteEnde("Sie haben die Übertragung von „langsam.bin“ abgebrochen.", 70s) &&
                v.t().Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-abbruch", 5); }, 70s);
       }},
      {"Ende durch die Werkstatt", [](Verbunden& v) { ASSERT_TRUE(v.t().Steuer({{"t", "ende"}})); },
       [](Verbunden& v) { return v.p().WarteAufZustand("beendet", 70s).has_value(); }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Verbunden v(true, langsamerOrdner(4));
    ASSERT_TRUE(v.bereit);
    const std::string teil = v.downloads() + "/langsam.bin.teil";
    auto r = v.t().SendeDatei(
        {.id = 5, .name = "langsam.bin", .inhalt = zufall(4 * 65536, 5), .aufFertigWarten = false});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->angenommen);
    std::this_thread::sleep_for(500ms);  // the first piece is being written
    ASSERT_TRUE(fs::exists(teil));

    auto ab = v.t().Anzahl();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(v.t().Steuer({{"t", "ping"}, {"ts", 7}}));
    // Waiting for the disk, each of these would take up to four writes (64 s).
    EXPECT_TRUE(v.t().WarteSteuer("pong", 70s, ab)) << "no pong";
    const auto ping = seit(start);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(v.t().Steuer({{"t", "chat"}, {"text", "Kommt die Datei an?"}}));
    EXPECT_TRUE(v.warteAufZeile("Kommt die Datei an?", 70s));
    const auto chat = seit(start);

    start = std::chrono::steady_clock::now();
    f.beende(v);
    EXPECT_TRUE(f.beendet(v)) << "the end was not shown";
    for (int i = 0; i < 1400 && fs::exists(teil); ++i) std::this_thread::sleep_for(50ms);
    const auto weg = seit(start);
    EXPECT_FALSE(fs::exists(teil)) << "partial file left behind";
    std::printf("%s: a 64 KiB write takes 16 s; ping answered after %lld ms, chat shown after %lld ms, "
                "partial file gone %lld ms after the end\n",
                f.name.c_str(), static_cast<long long>(ping.count()), static_cast<long long>(chat.count()),
                static_cast<long long>(weg.count()));
    EXPECT_LT(ping, 4s);
    EXPECT_LT(chat, 4s);
    EXPECT_LT(weg, 4s);

    if (f.name == "Abbruch der Werkstatt") {
      // the next file under the same name is saved whole, though the piece of the old one is still being
      // written into the deleted partial file and that file is let go of afterwards
      const std::string inhalt = zufall(3000, 6);
      auto n = v.t().SendeDatei({.id = 6, .name = "langsam.bin", .inhalt = inhalt});
      ASSERT_TRUE(n) << n.error();
      ASSERT_TRUE(n->fertig) << "no datei-fertig";
      EXPECT_EQ((*n->fertig)["ok"], true) << n->fertig->dump();
      EXPECT_TRUE(lies(v.downloads() + "/langsam.bin") == inhalt);
      EXPECT_EQ(namenIn(v.downloads()), std::vector<std::string>{"langsam.bin"});
    }
  }
}
