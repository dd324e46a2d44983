// The technician's process dies (SIGKILL, no goodbye) while the real program streams, receives a file,
// sends a file or collects the hardware report. The program must notice the loss ("getrennt", held input
// released), stay usable, take the technician back with a new offer, end an interrupted transfer with
// exactly one notice and nothing left in the receive folder, and end cleanly when its input closes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "dateitransfer/hilfe.h"
#include "gemeinsam/leitung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

const char* const dateiOffenUnterbrochen = "Die Übertragung von „halb.bin“ wurde unterbrochen.";
const char* const pruefdateiUnterbrochen = "Die Übertragung von „Tandril Prüfdatei.txt“ wurde unterbrochen.";
// The same end seen by the sender: its frames could no longer go out once the connection closed.
const char* const pruefdateiNichtGesendet = "„Tandril Prüfdatei.txt“ wurde nicht gesendet. Die Verbindung wurde unterbrochen.";
const char* const hardwareUebertragen = "Die Hardwaredaten wurden an die Werkstatt übertragen.";

std::string downloads(Programm& p) { return p.Heim() + "/tmp/tandril-pruefmodus-downloads"; }

// Chat lines with exactly this text in the newest view.
int zeilenMit(Programm& p, const std::string& text) {
  const basis::Objekt v = neuesteAnsicht(p);
  if (!v.contains("chat")) return 0;
  return static_cast<int>(std::count_if(v["chat"].begin(), v["chat"].end(),
                                        [&](const basis::Objekt& z) { return z.value("text", "") == text; }));
}

bool hatZeile(const basis::Objekt& v, const std::string& text) {
  if (!v.contains("chat")) return false;
  for (auto& z : v["chat"])
    if (z.value("text", "") == text) return true;
  return false;
}

// One "datei" event at the service with these details, and no other.
void einDateiEreignis(Sitzung& s, const basis::Objekt& erwartet) {
  ASSERT_TRUE(s.WarteAufEreignis("datei", 1));
  std::this_thread::sleep_for(300ms);  // a second report would come right after the first
  auto e = dateiEreignisse(s);
  ASSERT_EQ(e.size(), 1u) << basis::Objekt(e).dump();
  EXPECT_EQ(e[0], erwartet);
}

std::int64_t groesse(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 ? st.st_size : -1;
}

// Stand-in for dmidecode that takes its time: the survey of the test platform runs for seconds.
struct LangsameErhebung {
  explicit LangsameErhebung(int sekunden) {
    std::ofstream(ordner.Pfad() + "/dmidecode") << "#!/bin/sh\nsleep " << sekunden << "\nexit 1\n";
    ::chmod((ordner.Pfad() + "/dmidecode").c_str(), 0755);
  }
  std::string pfad() const {
    const char* alt = std::getenv("PATH");
    return ordner.Pfad() + ":" + (alt ? alt : "/usr/bin:/bin");
  }
  TempOrdner ordner;
};

struct Fall {
  std::string name;
  std::map<std::string, std::string> umgebung;
  std::vector<std::string> schritte;  // the dying technician's script after connecting
  // Starts the activity (besides the script) and waits until it is under way.
  std::function<bool(Sitzung&, Kind&)> laeuft;
  // Checks while the technician is gone ("getrennt").
  std::function<void(Sitzung&)> getrennt = [](Sitzung&) {};
  // Checks once the program has a new connection (or, without `zurueck`, once it has ended).
  std::function<void(Sitzung&)> danach;
  bool zurueck = true;  // the technician comes back; otherwise the customer closes the program
};

// The technician comes back with a new offer: the session is active again, with every channel.
bool kommtZurueck(Sitzung& s) {
  const auto ab = s.programm->kind->Ausgabe().size();
  const auto n = s.techniker->Anzahl();
  if (!s.techniker->Biete()) return false;
  if (!s.programm->WarteAufAnsicht([](const basis::Objekt& v) { return v.value("zustand", "") == "aktiv"; }, 30s, ab))
    return false;
  if (!s.techniker->WarteSteuer("hallo", 20s, n)) return false;
  std::this_thread::sleep_for(500ms);  // the file channel opens in the same round as "steuer"
  return true;
}

void lauf(const Fall& f) {
  SCOPED_TRACE(f.name);
  Sitzung s({.umgebung = f.umgebung});
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  Programm& p = *s.programm;
  {
    Kind weg({Gebaut("tools/techniker/tandril-techniker"), "--dienst", s.dienst.Basis(), "--schluessel", s.schluessel});
    for (const char* z : {R"({"schritt":"angebot"})", R"({"schritt":"warte","zustand":"connected","ms":30000})",
                          R"({"schritt":"warte","t":"hallo","ms":20000})",
                          R"({"schritt":"eingabe","nachricht":{"t":"taste","code":"KeyA","unten":true}})"})
      weg.Schreibe(z);
    for (auto& z : f.schritte) weg.Schreibe(z);
    weg.Schreibe(R"({"schritt":"schlafe","ms":600000})");
    ASSERT_TRUE(p.WarteAufZustand("aktiv", 30s));
    ASSERT_TRUE(p.WarteAufLog("Testeingabe: taste KeyA true"));
    ASSERT_TRUE(f.laeuft(s, weg)) << "the activity did not start";
    weg.Toete();
  }
  const auto ansichtenVorher = p.kind->Ausgabe().size();
  const auto logVorher = p.kind->Fehler().size();
  auto getrennt = p.WarteAufAnsicht([](const basis::Objekt& v) { return v.value("zustand", "") == "getrennt"; }, 30s,
                                    ansichtenVorher);
  ASSERT_TRUE(getrennt) << "the loss of the technician went unnoticed";
  // the held key is released (the log line may be read after the view that follows it)
  EXPECT_TRUE(p.WarteAufLog("Testeingabe: loslassen", 10s, logVorher));
  // the page is still handled while the technician is gone
  p.Aktion(R"({"a":"chat","text":"Sind Sie noch da?"})");
  EXPECT_TRUE(p.WarteAufAnsicht([](const basis::Objekt& v) { return hatZeile(v, "Sind Sie noch da?"); }, 10s));
  f.getrennt(s);

  if (!f.zurueck) {
    const auto zu = std::chrono::steady_clock::now();
    p.kind->SchliesseEingabe();
    EXPECT_EQ(p.kind->WarteAufEnde(20s), 0) << "the program did not end when its input closed";
    std::printf("%s: the program ended %lld ms after its input closed\n", f.name.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - zu).count()));
    f.danach(s);
    return;
  }
  ASSERT_TRUE(kommtZurueck(s));
  f.danach(s);

  // the program ends cleanly when its input closes
  p.kind->SchliesseEingabe();
  EXPECT_EQ(p.kind->WarteAufEnde(20s), 0);
}

bool zeile(Kind& k, const std::string& teil, std::chrono::milliseconds zeit = 30s) {
  return k.WarteAufAusgabe([&](const std::string& z) { return z.find(teil) != std::string::npos; }, zeit).has_value();
}

// 300,000 of 1,000,000 bytes arrive, then nothing more.
const std::string halbeDatei = R"({"schritt":"datei-senden","id":5,"name":"halb.bin","groesse":1000000,)"
                               R"("nurBytes":300000,"ohneEnde":true,"warten":false})";
bool halbeDateiLiegt(Sitzung& s, Kind&) {
  const std::string teil = downloads(*s.programm) + "/halb.bin.teil";
  for (int i = 0; i < 300 && groesse(teil) != 300000; ++i) std::this_thread::sleep_for(100ms);
  return groesse(teil) == 300000;
}

// The customer sends the test platform's file; the dying technician takes it but never confirms it.
bool pruefdateiGesendet(Sitzung& s, Kind& weg) {
  s.programm->Aktion(R"({"a":"datei-senden"})");
  return zeile(weg, R"("schritt":"datei-empfangen")");
}

bool hardwareLaeuft(Sitzung& s, Kind&) {
  return s.programm->WarteAufAnsicht([](const basis::Objekt& v) { return v.value("hardwareLaeuft", false); }, 20s)
      .has_value();
}

}  // namespace

TEST(TechnikerWeg, WaehrendStreamingUebertragungUndHardwareerhebung) {
  LangsameErhebung langsam(12), sehrLangsam(45);
  long speicherVorher = 0;
  const std::vector<Fall> faelle = {
      {.name = "streaming",
       // every tile of a 1080p picture changes every 50 ms: the stream fills the dead channel fast
       .umgebung = {{"TANDRIL_PRUEF_VOLLBILD", "1"}},
       .laeuft = [&speicherVorher](Sitzung& s, Kind& weg) {
         int bilder = 0;
         auto da = weg.WarteAufAusgabe([&](const std::string& z) {
           return z.find(R"("art":"bild")") != std::string::npos && ++bilder >= 3;
         }, 30s);
         speicherVorher = s.programm->kind->SpeicherKiB();
         return da.has_value();
       },
       .getrennt = [&speicherVorher](Sitzung& s) {
         ASSERT_GT(speicherVorher, 0);
         long hoechstens = speicherVorher;
         for (int i = 0; i < 25; ++i, std::this_thread::sleep_for(200ms))
           hoechstens = std::max(hoechstens, s.programm->kind->SpeicherKiB());
         std::printf("streaming: memory %ld KiB before, at most %ld KiB while the technician was gone\n",
                     speicherVorher, hoechstens);
         EXPECT_LT(hoechstens - speicherVorher, 64 * 1024) << "KiB more while streaming into a dead connection";
       },
       .danach = [](Sitzung& s) {
         // the stream starts afresh on the new connection
         EXPECT_TRUE(s.techniker->WarteBild([](const techniker::BildStand& b) { return b.frames >= 3; }, 30s));
       }},
      {.name = "datei zum kunden",
       .schritte = {halbeDatei},
       .laeuft = halbeDateiLiegt,
       .danach = [](Sitzung& s) {
         Programm& p = *s.programm;
         EXPECT_TRUE(p.WarteAufAnsicht(
             [](const basis::Objekt& v) { return !v.contains("uebertragung") && hatZeile(v, dateiOffenUnterbrochen); }));
         EXPECT_EQ(zeilenMit(p, dateiOffenUnterbrochen), 1);
         EXPECT_EQ(namenIn(downloads(p)), std::vector<std::string>{}) << "partial file left behind";
         einDateiEreignis(s, {{"groesse", 1000000}, {"name", "halb.bin"}, {"ok", false}, {"richtung", "zum-kunden"}});
         // nothing of the old transfer reaches the new technician, and the next transfer works
         for (auto& e : s.techniker->Ereignisse())
           EXPECT_FALSE(istNachricht(e, "", 5)) << e.dump();
         auto r = s.techniker->SendeDatei({.id = 6, .name = "ganz.bin", .inhalt = zufall(200'000)});
         ASSERT_TRUE(r) << r.error();
         ASSERT_TRUE(r->fertig);
         EXPECT_EQ((*r->fertig)["ok"], true);
         EXPECT_EQ(namenIn(downloads(p)), std::vector<std::string>{"ganz.bin"});
       }},
      {.name = "datei zum kunden, dann Programm geschlossen",
       .schritte = {halbeDatei},
       .laeuft = halbeDateiLiegt,
       .danach = [](Sitzung& s) {
         EXPECT_EQ(zeilenMit(*s.programm, dateiOffenUnterbrochen), 1);
         EXPECT_EQ(namenIn(downloads(*s.programm)), std::vector<std::string>{}) << "partial file left behind";
       },
       .zurueck = false},
      {.name = "datei zum techniker",
       // the technician takes the file but never confirms it
       .schritte = {R"({"schritt":"datei-empfangen","fertig":false,"ms":30000})"},
       .laeuft = pruefdateiGesendet,
       .danach = [](Sitzung& s) {
         Programm& p = *s.programm;
         EXPECT_TRUE(p.WarteAufAnsicht(
             [](const basis::Objekt& v) { return !v.contains("uebertragung") && hatZeile(v, pruefdateiUnterbrochen); }));
         EXPECT_EQ(zeilenMit(p, pruefdateiUnterbrochen), 1);
         auto gewaehlt = p.WarteAufLog("Testeingabe: datei gewählt ");
         ASSERT_TRUE(gewaehlt);
         const std::string pfad = gewaehlt->substr(gewaehlt->find("datei gewählt ") + std::string("datei gewählt ").size());
         einDateiEreignis(s, {{"groesse", groesse(pfad)},
                              {"name", "Tandril Prüfdatei.txt"},
                              {"ok", false},
                              {"richtung", "zum-techniker"}});
         // the next file goes through
         const auto ab = s.techniker->Anzahl();
         p.Aktion(R"({"a":"datei-senden"})");
         auto r = s.techniker->EmpfangeDatei({}, ab);
         ASSERT_TRUE(r) << r.error();
         EXPECT_TRUE(r->hashStimmt);
         EXPECT_TRUE(p.WarteAufAnsicht([](const basis::Objekt& v) {
           return hatZeile(v, "Datei gesendet: „Tandril Prüfdatei.txt“.");
         }));
       }},
      {.name = "datei zum techniker, dann Programm geschlossen",
       .schritte = {R"({"schritt":"datei-empfangen","fertig":false,"ms":30000})"},
       .laeuft = pruefdateiGesendet,
       // closing ends the transfer once, through whichever notices it first: the end of the connection or the
       // sender finding its channel closed
       .danach = [](Sitzung& s) {
         EXPECT_EQ(zeilenMit(*s.programm, pruefdateiUnterbrochen) + zeilenMit(*s.programm, pruefdateiNichtGesendet), 1);
       },
       .zurueck = false},
      {.name = "hardwareerhebung",
       .umgebung = {{"PATH", langsam.pfad()}},
       .schritte = {R"({"schritt":"steuer","nachricht":{"t":"hardware-start"}})"},
       .laeuft = hardwareLaeuft,
       .danach = [](Sitzung& s) {
         Programm& p = *s.programm;
         // the survey finishes, the report is stored at the service, the banner goes
         EXPECT_TRUE(p.WarteAufAnsicht([](const basis::Objekt& v) { return hatZeile(v, hardwareUebertragen); }, 60s));
         EXPECT_EQ(p.Ansichten().back().value("hardwareLaeuft", true), false);
         EXPECT_EQ(zeilenMit(p, hardwareUebertragen), 1);
         auto berichte = s.dienst.Rufe("GET", "/api/techniker/einladungen/" + s.schluessel + "/hardware")["berichte"];
         EXPECT_EQ(berichte.size(), 1u);
       }},
      {.name = "hardwareerhebung, dann Programm geschlossen",
       .umgebung = {{"PATH", sehrLangsam.pfad()}},
       .schritte = {R"({"schritt":"steuer","nachricht":{"t":"hardware-start"}})"},
       .laeuft = hardwareLaeuft,
       .danach = [](Sitzung& s) {
         // a report collected after the end is neither sent nor stored
         auto berichte = s.dienst.Rufe("GET", "/api/techniker/einladungen/" + s.schluessel + "/hardware")["berichte"];
         EXPECT_EQ(berichte.size(), 0u);
       },
       .zurueck = false},
  };
  for (const auto& f : faelle) lauf(f);
}

// The technician dies while the customer's file is on its way over a 128 kbit/s link: the file channel
// takes nothing more off its buffer, and it stays open. The sending ends after a bounded time with a
// clear notice, and once the technician is back the customer sends the file again.
TEST(TechnikerWeg, SendenAnEinenTotenEndet) {
  const std::string steht =
      "„Tandril Prüfdatei.txt“ wurde nicht gesendet. Die Verbindung zur Werkstatt ist stehen geblieben.";
  Sitzung s({.umgebung = {{"TANDRIL_TESTZEIT_DATEI_STILLSTAND", "10000"}}});
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  Programm& p = *s.programm;
  std::chrono::steady_clock::time_point tot;
  {
    // Without the picture channel: on this link the picture would leave the file only what is left over.
    Kind weg({Gebaut("tools/techniker/tandril-techniker"), "--dienst", s.dienst.Basis(), "--schluessel", s.schluessel,
              "--kanaele", "steuer,eingabe,datei"});
    for (const char* z : {R"({"schritt":"angebot"})", R"({"schritt":"warte","zustand":"connected","ms":30000})",
                          R"({"schritt":"warte","t":"hallo","ms":20000})",
                          R"({"schritt":"datei-empfangen","fertig":false,"ms":120000})"})
      weg.Schreibe(z);
    ASSERT_TRUE(p.WarteAufZustand("aktiv", 30s));
    ASSERT_TRUE(zeile(weg, R"("nr":3,"ok":true)"));  // "hallo" came
    std::this_thread::sleep_for(500ms);             // the file channel opens in the same round as "steuer"
    LangsameLeitung leitung("128kbit");
    if (!leitung.Ok()) GTEST_SKIP() << "tc … tbf failed (root in the test's own network namespace?)";
    p.Aktion(R"({"a":"datei-senden"})");
    ASSERT_TRUE(zeile(weg, R"("art":"datei-rahmen")", 60s)) << "no frame reached the technician";
    weg.Toete();
    tot = std::chrono::steady_clock::now();
    auto ende = p.WarteAufAnsicht(
        [&](const basis::Objekt& v) { return !v.contains("uebertragung") && hatZeile(v, steht); }, 120s);
    ASSERT_TRUE(ende) << "the sending did not end";
  }
  const auto bisEnde = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tot);
  std::printf("sending to a dead technician ended %lld ms after its death (limit without progress: 10 s)\n",
              static_cast<long long>(bisEnde.count()));
  EXPECT_EQ(zeilenMit(p, steht), 1);
  auto gewaehlt = p.WarteAufLog("Testeingabe: datei gewählt ");
  ASSERT_TRUE(gewaehlt);
  const std::string pfad = gewaehlt->substr(gewaehlt->find("datei gewählt ") + std::string("datei gewählt ").size());
  einDateiEreignis(
      s, {{"groesse", groesse(pfad)}, {"name", "Tandril Prüfdatei.txt"}, {"ok", false}, {"richtung", "zum-techniker"}});

  // the technician comes back, and the file goes through
  const auto n = s.techniker->Anzahl();
  ASSERT_TRUE(kommtZurueck(s));
  p.Aktion(R"({"a":"datei-senden"})");
  auto r = s.techniker->EmpfangeDatei({}, n);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->hashStimmt);
  EXPECT_EQ(static_cast<std::int64_t>(r->daten.size()), groesse(pfad));
  EXPECT_TRUE(p.WarteAufAnsicht(
      [](const basis::Objekt& v) { return hatZeile(v, "Datei gesendet: „Tandril Prüfdatei.txt“."); }));
}
