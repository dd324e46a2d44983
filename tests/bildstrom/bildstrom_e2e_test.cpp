// Screen streaming and remote input, end to end with the test platform's picture and its record.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "gemeinsam/sitzung.h"
#include "gemeinsam/sanitizer.h"

using namespace tandril;
using namespace tandril::test;

namespace {

struct Farbe {
  int b, g, r;
};
Farbe bei(const plattform::Bild& b, int i, int j) {
  const auto* p = b.Daten() + static_cast<std::size_t>(i) * b.Zeile + j * 4;
  return {p[0], p[1], p[2]};
}
bool nahe(Farbe a, Farbe e, int toleranz = 14) {
  return std::abs(a.b - e.b) <= toleranz && std::abs(a.g - e.g) <= toleranz && std::abs(a.r - e.r) <= toleranz;
}
// Where the bar starts in row `i` (its blue 212, green 182, red 6), or -1.
int balken(const plattform::Bild& b, int i) {
  for (int j = 0; j < b.Breite; ++j)
    if (nahe(bei(b, i, j), {212, 182, 6}, 30)) return j;
  return -1;
}

// The marker's colour after `n` recorded inputs of the test platform.
Farbe marker(int n) { return {(40 * n) % 256, 255, ((255 - 30 * n) % 256 + 256) % 256}; }
int eintraege(Programm& p) {
  int n = 0;
  for (auto& z : p.kind->Fehler())
    if (z.find("Tandril: Testeingabe: ") != std::string::npos) ++n;
  return n;
}
int zaehle(Programm& p, const std::string& eintrag) {
  int n = 0;
  for (auto& z : p.kind->Fehler())
    if (z.ends_with("Tandril: Testeingabe: " + eintrag)) ++n;
  return n;
}

// Waits for `n` more completed frames; the state after them.
std::optional<techniker::BildStand> weitere(techniker::Techniker& t, std::uint64_t n, std::chrono::milliseconds zeit = 20s) {
  auto start = t.Bild().frames;
  if (!t.WarteBild([&](const techniker::BildStand& s) { return s.frames >= start + n; }, zeit)) return std::nullopt;
  return t.Bild();
}

}  // namespace

TEST(Bildstrom, TestbildKommtAnUndDerBalkenWandert) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto stand = weitere(*s.techniker, 3);
  ASSERT_TRUE(stand);
  EXPECT_EQ(stand->breite, 1280);
  EXPECT_EQ(stand->hoehe, 800);
  auto inhalt = s.techniker->Bildinhalt();
  ASSERT_TRUE(inhalt);
  const plattform::Bild& b = *inhalt;
  const int W = 1280, H = 800;
  for (auto [i, j] : {std::pair{100, 900}, {700, 200}, {799, 1279}, {50, 640}})
    EXPECT_TRUE(nahe(bei(b, i, j), {40 + 60 * i / H, 30 + 40 * j / W, 20})) << i << "," << j;
  EXPECT_TRUE(nahe(bei(b, 5, 5), marker(eintraege(*s.programm))));  // the marker in the corner, no pointer input yet
  int vorher = balken(b, 400);
  ASSERT_GE(vorher, 0);
  ASSERT_TRUE(weitere(*s.techniker, 4));
  int nachher = balken(s.techniker->Bildinhalt().value(), 400);
  EXPECT_NE(nachher, vorher);
}

TEST(Bildstrom, NeustartsBeginnenMitSchluesselbildEins) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(weitere(*s.techniker, 3));
  // each restart: a new encoder, whose first frame is number 1
  auto neustart = [&](const basis::Objekt& nachricht) {
    auto ab = s.techniker->Anzahl();
    EXPECT_TRUE(s.techniker->Steuer(nachricht));
    auto erstes = s.techniker->Warte(
        [](const basis::Objekt& e) { return e.value("art", "") == "bild" && e.value("nr", 0) == 1; }, 20s, ab);
    EXPECT_TRUE(erstes) << nachricht.dump();
    return erstes ? erstes->ereignis : basis::Objekt();
  };
  auto q = neustart({{"t", "qualitaet"}, {"stufe", "auto"}});  // the level in force still restarts
  auto schirm2 = neustart({{"t", "bildschirm"}, {"id", "test2"}});
  EXPECT_EQ(schirm2.value("breite", 0), 1024);
  EXPECT_EQ(schirm2.value("hoehe", 0), 768);
  auto schnell = neustart({{"t", "qualitaet"}, {"stufe", "schnell"}});
  EXPECT_EQ(schnell.value("breite", 0), 1024);  // narrower than the level's 1280: own size

  // The test platform captures an unknown id as its 1280 x 800 picture (a real platform answers with its
  // error, which reaches the technician as "hinweis": the x11 tests show that path).
  auto unbekannt = neustart({{"t", "bildschirm"}, {"id", "gibtsnicht"}});
  EXPECT_EQ(unbekannt.value("breite", 0), 1280);

  // a wrong level changes nothing
  auto ab = s.techniker->Anzahl();
  ASSERT_TRUE(s.techniker->Steuer({{"t", "qualitaet"}, {"stufe", "Scharf"}}));
  std::this_thread::sleep_for(500ms);
  for (const auto& e : s.techniker->Ereignisse(ab)) EXPECT_FALSE(e.value("art", "") == "bild" && e.value("nr", 0) == 1);
}

TEST(Bildstrom, VollbildSchicktAlleKacheln) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(weitere(*s.techniker, 3));
  auto ab = s.techniker->Anzahl();
  ASSERT_TRUE(s.techniker->Steuer({{"t", "vollbild"}}));
  // 1280 x 800 in 128-pixel tiles: 10 x 7 = 70
  auto voll = s.techniker->Warte(
      [](const basis::Objekt& e) { return e.value("art", "") == "bild" && e.value("kacheln", 0) == 70; }, 10s, ab);
  EXPECT_TRUE(voll);
}

TEST(Bildstrom, LangsamerLeserStautNichtAuf) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(weitere(*s.techniker, 3));
  s.techniker->PausiereBild(true);
  std::this_thread::sleep_for(3s);
  s.techniker->PausiereBild(false);
  auto vorher = s.techniker->Bild().frames;
  ASSERT_TRUE(weitere(*s.techniker, 5, 30s));
  EXPECT_GT(s.techniker->Bild().frames, vorher);
}

TEST(Bildstrom, AngehaltenerTechnikerStautNichtAuf) {
  // A full-change 1080p picture fills the channel quickly; the technician process is stopped, so nothing
  // is read or acknowledged: the program must hold back (memory bounded) and go on once it reads again.
  Sitzung s({.umgebung = {{"TANDRIL_PRUEF_VOLLBILD", "1"}}});
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  Kind t({Gebaut("tools/techniker/tandril-techniker"), "--dienst", s.dienst.Basis(), "--schluessel", s.schluessel});
  for (const char* z : {R"({"schritt":"angebot"})", R"({"schritt":"warte","zustand":"connected","ms":30000})",
                        R"({"schritt":"bilder","anzahl":5,"ms":30000})", R"({"schritt":"schlafe","ms":120000})"})
    t.Schreibe(z);
  ASSERT_TRUE(t.WarteAufAusgabe([](const std::string& z) { return z.find(R"("schritt":"bilder")") != std::string::npos; },
                                40s));
  Kind& programm = *s.programm->kind;
  const long vorher = programm.SpeicherKiB();
  ASSERT_GT(vorher, 0);
  ::kill(t.Pid(), SIGSTOP);
  long hoechstens = vorher;
  for (int i = 0; i < 25; ++i) {  // 5 s, below the 8 s after which the connection counts as lost
    std::this_thread::sleep_for(200ms);
    hoechstens = std::max(hoechstens, programm.SpeicherKiB());
  }
  const std::size_t ab = t.Ausgabe().size();
  ::kill(t.Pid(), SIGCONT);
  EXPECT_LT(hoechstens - vorher, 64 * 1024) << "KB more while the technician read nothing";
  // more frames than were waiting in the stopped process: the stream goes on (a sanitizer build encodes and
  // decodes a full-change picture several times slower)
  const int bilder = mitSanitizer ? 4 : 10;
  const auto frist = mitSanitizer ? 120s : 30s;
  int neu = 0;
  auto weiter = t.WarteAufAusgabe(
      [&](const std::string& z) { return z.find(R"("art":"bild")") != std::string::npos && ++neu > bilder; }, frist, ab);
  EXPECT_TRUE(weiter) << "no pictures after the technician read again";
  EXPECT_EQ(s.programm->Ansichten().back().value("zustand", ""), "aktiv");
  t.Toete();
}

TEST(Eingabe, JedeArtImProtokollDesPruefmodus) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
  const std::pair<basis::Objekt, std::string> faelle[] = {
      {{{"t", "maus"}, {"knopf", 2}, {"unten", true}, {"x", 0.25}, {"y", 0.5}}, "maus 2 true 0.250 0.500"},
      {{{"t", "maus"}, {"x", 0.25}, {"y", 0.5}}, "maus 0 false 0.250 0.500"},
      {{{"t", "rad"}, {"dx", -3000}, {"dy", 5000}}, "rad -2000 2000"},
      {{{"t", "taste"}, {"code", "ShiftLeft"}, {"unten", true}}, "taste ShiftLeft true"},
      {{{"t", "text"}, {"text", "Grüße"}}, "text Grüße"},
      {{{"t", "text"}, {"text", std::string(4001, 'x')}}, "text " + std::string(3999, 'x')},
      {{{"t", "kombination"}, {"name", "alt-tab"}}, "kombination alt-tab"},
      {{{"t", "loslassen"}}, "loslassen"},
  };
  for (const auto& [nachricht, eintrag] : faelle) {
    ASSERT_TRUE(s.techniker->Eingabe(nachricht));
    EXPECT_TRUE(s.programm->WarteAufLog("Testeingabe: " + eintrag, 10s)) << eintrag;
  }
  // ignored: other case, unknown kind, fractional button
  for (const char* m : {R"({"t":"Maus"})", R"({"t":"fliegen"})", R"({"t":"maus","knopf":1.5})"})
    ASSERT_TRUE(s.techniker->SendeText("eingabe", m));

  // a move: the pointer report follows, and the marker moves there
  ASSERT_TRUE(s.techniker->Eingabe({{"t", "bewegen"}, {"x", 0.5}, {"y", 0.5}}));
  auto zeiger = s.techniker->Warte([](const basis::Objekt& e) {
    return e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "zeiger" &&
           e["nachricht"].value("x", 0.0) == 0.5;
  });
  ASSERT_TRUE(zeiger);
  ASSERT_TRUE(weitere(*s.techniker, 3));
  auto b = s.techniker->Bildinhalt().value();
  EXPECT_TRUE(nahe(bei(b, 400 - 30, 640), {40 + 60 * 370 / 800, 30 + 40 * 640 / 1280, 20}));
  EXPECT_TRUE(nahe(bei(b, 395, 640), marker(eintraege(*s.programm)), 30));
}

TEST(Eingabe, OhneSteuerungKommtNichtsAnUndLoslassenZuerst) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  const int vorher = zaehle(*s.programm, "loslassen");  // opening the connection released once
  s.programm->Aktion(R"({"a":"steuerung","erlaubt":false})");
  auto st = s.techniker->WarteSteuer("steuerung");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["erlaubt"], false);
  ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) {
    return !a["chat"].empty() && a["chat"].back().value("text", "") == "Die Werkstatt kann jetzt nur noch zusehen.";
  }));
  // the release was recorded (standard error is read apart from the views, so wait for it)
  for (int i = 0; i < 100 && zaehle(*s.programm, "loslassen") < vorher + 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(zaehle(*s.programm, "loslassen"), vorher + 1);
  for (const char* m : {R"({"t":"loslassen"})", R"({"t":"text","text":"geheim"})"})
    ASSERT_TRUE(s.techniker->SendeText("eingabe", m));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "ping"}, {"ts", 2}}));
  ASSERT_TRUE(s.techniker->WarteSteuer("pong"));
  std::this_thread::sleep_for(300ms);
  for (auto& z : s.programm->kind->Fehler()) EXPECT_EQ(z.find("geheim"), std::string::npos);
  EXPECT_EQ(zaehle(*s.programm, "loslassen"), vorher + 1);

  // allowing twice tells twice
  auto ab = s.techniker->Anzahl();
  s.programm->Aktion(R"({"a":"steuerung","erlaubt":true})");
  s.programm->Aktion(R"({"a":"steuerung","erlaubt":true})");
  int erlaubt = 0;
  auto bis = std::chrono::steady_clock::now() + 10s;
  while (erlaubt < 2 && std::chrono::steady_clock::now() < bis) {
    erlaubt = 0;
    for (const auto& e : s.techniker->Ereignisse(ab))
      if (e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "steuerung" &&
          e["nachricht"].value("erlaubt", false))
        ++erlaubt;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(erlaubt, 2);
  EXPECT_TRUE(s.WarteAufEreignis("steuerung", 3));

  // an action without "erlaubt" takes control away
  ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return a.value("steuern", false); }));
  ab = s.techniker->Anzahl();
  s.programm->Aktion(R"({"a":"steuerung"})");
  bool entzogen = false;
  for (bis = std::chrono::steady_clock::now() + 10s; !entzogen && std::chrono::steady_clock::now() < bis;) {
    for (const auto& e : s.techniker->Ereignisse(ab))
      if (e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "steuerung" &&
          !e["nachricht"].value("erlaubt", true))
        entzogen = true;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(entzogen);
  EXPECT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return !a.value("steuern", true); }));
}
