// The technician library against a stand-in for the customer, through the real development service:
// offer and trickled candidates through the mailbox, the security code, the channels, the file protocol
// in both directions and the picture counters.
#include <gtest/gtest.h>

#include "gemeinsam/kind.h"
#include "techniker/aufbau.h"
#include "techniker/kunde.h"

using namespace tandril;
using namespace tandril::test;
using techniker::Objekt;

namespace {

// Drives one technician object against one customer object and compares what both sides recorded.
// The fixture builds a connected pair for each test and goes on only when four named channels are
// open at both ends. Its tests then send from one side and wait on the other, and where an event
// could be mistaken for an older one, they note the event count first and search from there. The
// last test instead starts the command line program, feeds it a script and reads its JSON lines.
// Both routes share the same customer class, so they are judged by the same records.
std::string muster(std::size_t n) {
  std::string s(n, '\0');
  // i * 31 alone repeats every 256 bytes, so each 65536-byte frame would look alike. The slow i /
  // 1000 term breaks that: byte 0 is 0, but byte 65536 is 65. A swapped or repeated frame
  // therefore changes the content and fails the comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 1000);
  return s;
}

// A message of the picture channel: the kind byte, then each value little-endian with its width.
std::string bildNachricht(char art, std::initializer_list<std::pair<std::uint64_t, int>> werte, std::string rest = {}) {
  std::string s(1, art);
  // Low byte first: {256, 2} becomes 00 01. The caller picks the width, and bits above it are
  // dropped.
  for (auto [wert, bytes] : werte)
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((wert >> (8 * i)) & 0xFF));
  s.append(rest);
  return s;
}

// A fresh service, customer and technician for every test. The raw pointer borrows from m, and t
// is reset in TearDown while m still exists.
struct Verbunden : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(m.Bereit());
    kunde = m.kunde.get();
    t = std::make_unique<techniker::Techniker>(m.Optionen());
    auto b = t->Biete();
    ASSERT_TRUE(b) << b.error();
    ASSERT_TRUE(t->WarteZustand(rtc::VerbindungsZustand::Connected));
    ASSERT_TRUE(kunde->WarteVerbunden());
    // Each end reports the opening of a channel on its own, so both are awaited. Without this a
    // test could send before the other side is ready.
    for (const char* label : {"steuer", "bild", "eingabe", "datei"}) {
      ASSERT_TRUE(t->Warte([&](const Objekt& x) {
        return x.value("art", "") == "kanal" && x.value("label", "") == label && x.value("zustand", "") == "offen";
      })) << label;
      ASSERT_TRUE(kunde->WarteKanal(label)) << label;
    }
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, and then t may still be null.
    if (HasFailure() && t) ZeigeProtokoll(*t);
    t.reset();
  }
  MitKunde m;
  Kunde* kunde = nullptr;
  std::unique_ptr<techniker::Techniker> t;
};

TEST_F(Verbunden, CodeKandidatenUndKanaele) {
  EXPECT_FALSE(t->Code().empty());
  EXPECT_EQ(t->Code(), kunde->Code());
  // The offer reached the customer before any candidate, and candidates went both ways (the pair may
  // form before they arrive).
  EXPECT_TRUE(kunde->WarteSignal("ice"));
  auto signale = kunde->Signale();
  ASSERT_FALSE(signale.empty());
  EXPECT_EQ(signale.front(), "offer");
  EXPECT_TRUE(t->Warte([](const Objekt& x) { return x.value("signal", "") == "ice"; }));
  auto paar = t->Warte([](const Objekt& x) { return x.value("art", "") == "paar"; });
  ASSERT_TRUE(paar);
  EXPECT_EQ(paar->ereignis.value("lokal", ""), "host");

  ASSERT_TRUE(t->WarteSteuer("hallo"));
  ASSERT_TRUE(t->Steuer({{"t", "ping"}, {"ts", 1712.5}}));
  auto ping = kunde->WarteSteuer("ping");
  ASSERT_TRUE(ping);
  // 1712.5 has an exact binary form, so plain equality works, and its fraction would expose a
  // conversion to an integer.
  EXPECT_EQ((*ping)["ts"], 1712.5);

  // A label outside the four from SetUp. Only the opening is awaited here; the test
  // FremderKanalWirdGeschlossen expects the real program to close such a channel.
  ASSERT_TRUE(t->OeffneKanal("fremd"));
  EXPECT_TRUE(t->Warte([](const Objekt& x) { return x.value("label", "") == "fremd" && x.value("zustand", "") == "offen"; }));
}

TEST_F(Verbunden, DateiZumKunden) {
  const std::string inhalt = muster(150'000);
  auto r = t->SendeDatei({.id = 7, .name = "a.bin", .inhalt = inhalt});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->angenommen);
  EXPECT_EQ(r->rahmen, 3u);
  ASSERT_TRUE(r->fertig);
  EXPECT_EQ(r->fertig->value("ok", false), true);
  EXPECT_EQ(r->fertig->value("name", ""), "a.bin");
  // 150000 bytes split into full frames and a rest: 2 * 65536 = 131072, which leaves 18928.
  EXPECT_EQ(kunde->Rahmen(), (std::vector<std::size_t>{65536, 65536, 18928}));
  EXPECT_EQ(kunde->Daten(), inhalt);
  auto angebot = kunde->WarteSteuer("datei-angebot");
  ASSERT_TRUE(angebot);
  // The whole object is compared, so an additional or missing field fails too. In these tests the
  // technician's files have odd ids and the customer's even ones.
  EXPECT_EQ(*angebot, (Objekt{{"t", "datei-angebot"}, {"id", 7}, {"name", "a.bin"}, {"groesse", 150000}, {"richtung", "zum-kunden"}}));
}

TEST_F(Verbunden, DateiZumKundenMitFehlern) {
  // A wrong digest, and the end message before the last two frames: the customer decides on all bytes.
  auto falsch = t->SendeDatei({.id = 1, .inhalt = muster(70'000), .falscherHash = true});
  ASSERT_TRUE(falsch && falsch->fertig);
  // The default is the opposite of the expected value, so a missing "ok" fails the test instead of
  // passing it.
  EXPECT_FALSE(falsch->fertig->value("ok", true));
  // 200000 bytes make four frames (3 * 65536 + 3392), so the end message leaves after the second.
  auto frueh = t->SendeDatei({.id = 3, .inhalt = muster(200'000), .endeVorLetzten = 2});
  ASSERT_TRUE(frueh && frueh->fertig);
  EXPECT_TRUE(frueh->fertig->value("ok", false));
  auto ende = kunde->WarteSteuer("datei-ende");
  ASSERT_TRUE(ende);

  // An offer taken back is no error: there is a result, but beantwortet stays false. The customer
  // learns of it through "datei-abbruch" with the same id.
  auto weg = t->SendeDatei({.id = 5, .inhalt = "x", .zurueckziehen = true, .zurueckziehenNach = 10ms});
  ASSERT_TRUE(weg);
  EXPECT_FALSE(weg->beantwortet);
  auto abbruch = kunde->WarteSteuer("datei-abbruch");
  ASSERT_TRUE(abbruch);
  EXPECT_EQ(abbruch->value("id", 0), 5);

  kunde->annehmen = false;
  auto nein = t->SendeDatei({.id = 9, .inhalt = "x"});
  ASSERT_TRUE(nein);
  // A refusal counts as an answer, which is what tells it apart from the withdrawn offer above.
  EXPECT_TRUE(nein->beantwortet);
  EXPECT_FALSE(nein->angenommen);
  EXPECT_EQ(nein->grund, "Der Kunde hat die Datei abgelehnt.");
}

TEST_F(Verbunden, DateiVomKunden) {
  const std::string inhalt = muster(70'000);
  // Counted before the offer goes out, so EmpfangeDatei finds it even when it arrives before the
  // call.
  const std::size_t ab = t->Anzahl();
  ASSERT_TRUE(kunde->Steuer({{"t", "datei-angebot"}, {"id", 2}, {"name", "b.txt"}, {"groesse", inhalt.size()}, {"richtung", "zum-techniker"}}));
  // EmpfangeDatei blocks this thread until the transfer is over, so the customer's part needs its
  // own. It sends data only after the technician's answer.
  std::thread sender([&] {
    if (!kunde->WarteSteuer("datei-antwort")) return;
    kunde->Sende("datei", techniker::DateiRahmen(2, std::string_view(inhalt).substr(0, 65536)), true);
    kunde->Sende("datei", techniker::DateiRahmen(2, std::string_view(inhalt).substr(65536)), true);
    kunde->Steuer({{"t", "datei-ende"}, {"id", 2}, {"sha256", techniker::Sha256(inhalt)}});
  });
  auto r = t->EmpfangeDatei({}, ab);
  // Joined before the first ASSERT: an early return would destroy a joinable thread and terminate
  // the process.
  sender.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->daten, inhalt);
  EXPECT_EQ(r->rahmen, (std::vector<std::size_t>{65536, 4464}));
  EXPECT_TRUE(r->hashStimmt);
  auto fertig = kunde->WarteSteuer("datei-fertig");
  ASSERT_TRUE(fertig);
  EXPECT_EQ(*fertig, (Objekt{{"t", "datei-fertig"}, {"id", 2}, {"ok", true}}));

  // A refusal with its reason.
  const std::size_t ab2 = t->Anzahl();
  ASSERT_TRUE(kunde->Steuer({{"t", "datei-angebot"}, {"id", 4}, {"name", "c"}, {"groesse", 1}, {"richtung", "zum-techniker"}}));
  // Searching from ab2 passes over the first offer, which is already recorded. Refusing is a
  // regular result, not an error.
  auto nein = t->EmpfangeDatei({.annehmen = false, .grund = "Nicht jetzt."}, ab2);
  ASSERT_TRUE(nein) << nein.error();
  EXPECT_EQ(nein->angebot.value("id", 0), 4);
  // The answer to file 2 has the same "t", so the id has to select the right one.
  auto antwort = kunde->WarteSteuer("datei-antwort", [](const Objekt& n) { return n.value("id", 0) == 4; });
  ASSERT_TRUE(antwort);
  EXPECT_EQ(*antwort, (Objekt{{"t", "datei-antwort"}, {"id", 4}, {"ok", false}, {"grund", "Nicht jetzt."}}));
}

TEST_F(Verbunden, BilderWerdenGezaehltUndPausiert) {
  // Sends one picture as a start message, its tiles and an end message. The tile payload is just
  // four letters, so the counters cannot depend on decoding an image.
  auto frame = [&](std::uint32_t nr, int kacheln) {
    kunde->Sende("bild", bildNachricht(1, {{nr, 4}, {256, 2}, {128, 2}}), true);
    for (int k = 0; k < kacheln; ++k)
      kunde->Sende("bild", bildNachricht(2, {{128u * k, 2}, {0, 2}, {128, 2}, {128, 2}}, "jpeg"), true);
    kunde->Sende("bild", bildNachricht(3, {{nr, 4}}), true);
  };
  frame(1, 2);
  ASSERT_TRUE(t->WarteBild([](const techniker::BildStand& b) { return b.frames == 1; }));
  auto b = t->Bild();
  EXPECT_EQ(b.nr, 1u);
  EXPECT_EQ(b.kacheln, 2u);
  EXPECT_EQ(b.breite, 256);
  EXPECT_EQ(b.hoehe, 128);
  EXPECT_EQ(b.nachrichten, 4u);
  // Start 1 + 4 + 2 + 2 = 9, each tile 1 + 4 * 2 + 4 = 13, end 1 + 4 = 5: 40 bytes in four
  // messages.
  EXPECT_EQ(b.bytes, 9u + 2 * 13 + 5);
  auto e = t->Warte([](const Objekt& x) { return x.value("art", "") == "bild"; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ereignis.value("kacheln", 0), 2);

  t->PausiereBild(true);
  frame(2, 1);
  EXPECT_FALSE(t->WarteBild([](const techniker::BildStand& b) { return b.frames == 2; }, 500ms));
  t->PausiereBild(false);
  // Nothing is sent again after the pause, so frame 2 was held back and not lost.
  EXPECT_TRUE(t->WarteBild([](const techniker::BildStand& b) { return b.frames == 2 && b.nr == 2; }));
}

}  // namespace

namespace {

std::vector<Objekt> zeilen(Kind& k) {
  std::vector<Objekt> v;
  // Parsing without exceptions turns a malformed line into a value that is no object, which the
  // caller's is_object check then reports.
  for (const auto& z : k.Ausgabe()) v.push_back(Objekt::parse(z, nullptr, false));
  return v;
}

}  // namespace

// The program with a script on standard input: every step reported in order, everything received
// written as JSON lines, a failed step ends it with exit code 1.
TEST(Programm, FolgtDemSkript) {
  MitKunde m;
  ASSERT_TRUE(m.Bereit());
  Kunde& kunde = *m.kunde;
  Kind t({Gebaut("tools/techniker/tandril-techniker"), "--dienst", m.dienst.Basis(), "--schluessel", m.schluessel});
  // Eight lines but six steps: the empty line and the comment are skipped without a report. The
  // last wait is meant to fail, hence its short limit of 300 ms.
  for (const char* s : {R"({"schritt":"angebot"})", "", "# Kommentar", R"({"schritt":"warte","zustand":"connected"})",
                        R"({"schritt":"warte","t":"hallo","felder":{"version":"1.0.0"}})",
                        R"({"schritt":"steuer","nachricht":{"t":"ping","ts":1712.5}})",
                        R"({"schritt":"datei-senden","id":3,"name":"x.bin","groesse":70000})",
                        R"({"schritt":"warte","t":"hallo","ms":300})"})
    t.Schreibe(s);
  EXPECT_EQ(t.WarteAufEnde(30s), 1);

  auto z = zeilen(t);
  std::vector<Objekt> schritte;
  std::string code;
  for (const auto& j : z) {
    ASSERT_TRUE(j.is_object());
    if (j.value("art", "") == "schritt") schritte.push_back(j);
    if (j.value("zustand", "") == "connected") code = j.value("code", "");
  }
  ASSERT_EQ(schritte.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(schritte[i].value("ok", false)) << schritte[i];
  // Reports are indexed by step, from 0: offer, connected, "hallo", ping, file, second "hallo".
  EXPECT_EQ(schritte[2]["ereignis"]["nachricht"].value("t", ""), "hallo");
  EXPECT_EQ(schritte[4]["fertig"].value("ok", false), true);
  // 70000 bytes are one full frame of 65536 and one of 4464.
  EXPECT_EQ(schritte[4]["rahmen"], 2);
  // The one "hallo" was taken by the first wait.
  EXPECT_FALSE(schritte[5].value("ok", true));
  EXPECT_EQ(code, kunde.Code());
  ASSERT_TRUE(kunde.WarteSteuer("ping"));
  EXPECT_EQ(kunde.Daten().size(), 70000u);
}
