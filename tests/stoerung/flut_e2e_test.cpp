// A technician that floods the program with input and control messages, valid and malformed: the program
// keeps handling the page, its memory stays bounded, and held input is released when control is taken away.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "gemeinsam/leitung.h"
#include "gemeinsam/sanitizer.h"
#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

bool hatZeile(const basis::Objekt& a, const std::string& von, const std::string& text) {
  for (const auto& z : a["chat"])
    if (z.value("von", "") == von && z.value("text", "") == text) return true;
  return false;
}

}  // namespace

TEST(Flut, EingabeUndSteuerFlutBleibtBedienbar) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  // a held key, to be released later
  auto ab = s.programm->kind->Fehler().size();
  ASSERT_TRUE(s.techniker->Eingabe({{"t", "taste"}, {"code", "KeyA"}, {"unten", true}}));
  ASSERT_TRUE(s.programm->WarteAufLog("Testeingabe: taste KeyA true", 20s, ab));
  const long speicherVorher = s.programm->kind->SpeicherKiB();
  ASSERT_GT(speicherVorher, 0);

  // 100,000 messages at up to 10,000 a second (10 s), half on each channel, a third of them malformed; a
  // slower sender (a sanitizer build) takes longer for the same flood, up to two minutes
  const std::vector<std::string> kaputt = {"{", "null", "[1,2,3]", R"({"t":"maus","x":"links"})", "\xff\xfe",
                                           R"({"t":"unbekannt"})", R"({"t":7})", std::string(20000, '{')};
  std::atomic<bool> fertig{false};
  std::atomic<long> gesendet{0}, fehlgeschlagen{0};
  std::thread flut([&] {
    auto start = std::chrono::steady_clock::now();
    long i = 0;
    while (i < 100000 && std::chrono::steady_clock::now() - start < 120s) {
      for (int j = 0; j < 10; ++j, ++i) {
        std::expected<void, std::string> r;
        switch (i % 6) {
          case 0: r = s.techniker->Eingabe({{"t", "bewegen"}, {"x", (i % 100) / 100.0}, {"y", 0.5}}); break;
          case 1: r = s.techniker->SendeText("eingabe", kaputt[i % kaputt.size()]); break;
          case 2: r = s.techniker->Eingabe({{"t", "text"}, {"text", "x"}}); break;
          case 3: r = s.techniker->Steuer({{"t", "ping"}, {"ts", i}}); break;
          case 4: r = s.techniker->SendeText("steuer", kaputt[i % kaputt.size()]); break;
          default: r = s.techniker->Steuer({{"t", "chat"}, {"text", "   "}}); break;  // blank: ignored
        }
        ++(r ? gesendet : fehlgeschlagen);
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 10));
    }
    fertig = true;
  });

  // a page action in the middle of the flood is still handled
  std::this_thread::sleep_for(1s);
  auto vorAktion = std::chrono::steady_clock::now();
  s.programm->Aktion(R"({"a":"chat","text":"Mitten in der Flut"})");
  auto gesehen = s.programm->WarteAufAnsicht(
      [](const basis::Objekt& a) { return hatZeile(a, "kunde", "Mitten in der Flut"); }, 10s);
  auto dauer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - vorAktion);
  flut.join();
  EXPECT_TRUE(gesehen) << "page action not handled during the flood";
  std::printf("page action during the flood: %lld ms; sent %ld, refused by the channel %ld\n",
              static_cast<long long>(dauer.count()), gesendet.load(), fehlgeschlagen.load());
  EXPECT_GT(gesendet.load(), 20000);

  // the program works through what came and answers again
  auto nach = s.techniker->Anzahl();
  ASSERT_TRUE(s.techniker->Steuer({{"t", "ping"}, {"ts", -1}}));
  ASSERT_TRUE(s.techniker->Warte(
      [](const basis::Objekt& e) {
        if (e.value("art", "") != "steuer") return false;
        const auto& m = e["nachricht"];
        return m.value("t", "") == "pong" && m.value("ts", 0.0) == -1;
      },
      60s, nach))
      << "no answer after the flood";
  const long speicherNachher = s.programm->kind->SpeicherKiB();
  std::printf("memory: %ld KiB before, %ld KiB after the flood\n", speicherVorher, speicherNachher);
  EXPECT_LT(speicherNachher - speicherVorher, 64 * 1024) << "memory grew by more than 64 MiB";

  // taking control away releases the held key
  ab = s.programm->kind->Fehler().size();
  s.programm->Aktion(R"({"a":"steuerung","erlaubt":false})");
  EXPECT_TRUE(s.programm->WarteAufLog("Testeingabe: loslassen", 20s, ab));
  EXPECT_EQ(s.programm->Ansichten().back().value("zustand", ""), "aktiv");
}

namespace {

// Log lines of the program's test platform from index `ab` on that are exactly this input.
std::vector<std::size_t> eingabeZeilen(const std::vector<std::string>& log, const std::string& eintrag) {
  std::vector<std::size_t> r;
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].ends_with("Tandril: Testeingabe: " + eintrag)) r.push_back(i);
  return r;
}

// Waits until the technician's input messages have reached the program, however slow it runs: they have
// left the send buffer and the transport's queue, and the program's transport has acknowledged every piece
// of them. A ping sent after that comes behind them, and the transport hands messages to the channels in
// the order its packets came, so its answer shows the program has taken the input off the connection.
bool eingabeAngekommen(techniker::Techniker& t) {
  const auto bis = std::chrono::steady_clock::now() + 180s;
  for (;;) {
    const auto l = t.Sendelage("eingabe");
    if (l.wartend == 0 && l.unbestaetigt == 0) break;
    if (std::chrono::steady_clock::now() > bis) return false;
    std::this_thread::sleep_for(20ms);
  }
  const auto ab = t.Anzahl();
  return t.Steuer({{"t", "ping"}, {"ts", -2}}) && t.WarteSteuer("pong", 60s, ab);
}

}  // namespace

// The desktop does not keep up (the test platform waits for its log, whose reader is stuck) and the input
// queue overflows: presses, moves and wheel turns are dropped, releases are not. Where even the room for
// releases is full, everything remote input holds is released once the queue has come that far. Threads
// and memory of the program stay as they were.
TEST(Flut, VolleEingabeReiheVerliertKeineFreigabe) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto& k = *s.programm->kind;
  ASSERT_TRUE(s.techniker->Eingabe({{"t", "taste"}, {"code", "KeyA"}, {"unten", true}}));
  ASSERT_TRUE(s.programm->WarteAufLog("Testeingabe: taste KeyA true"));
  const long faedenVorher = k.Faeden(), speicherVorher = k.SpeicherKiB();
  ASSERT_GT(faedenVorher, 0);
  ASSERT_GT(speicherVorher, 0);
  const auto losVorher = eingabeZeilen(k.Fehler(), "loslassen").size();

  k.HalteFehler(true);
  for (int i = 0; i < 12000; ++i) ASSERT_TRUE(s.techniker->Eingabe({{"t", "rad"}, {"dx", 0}, {"dy", 1}}));
  ASSERT_TRUE(s.techniker->Eingabe({{"t", "taste"}, {"code", "KeyA"}, {"unten", false}}));
  // numbered, so that the log tells which were lost
  for (int i = 0; i < 1500; ++i)
    ASSERT_TRUE(s.techniker->Eingabe({{"t", "taste"}, {"code", "Frei" + std::to_string(i)}}));
  ASSERT_TRUE(eingabeAngekommen(*s.techniker)) << "the input did not reach the program";
  const long faedenStau = k.Faeden(), speicherStau = k.SpeicherKiB();
  k.HalteFehler(false);

  for (int i = 0; i < 600 && eingabeZeilen(k.Fehler(), "loslassen").size() == losVorher; ++i)
    std::this_thread::sleep_for(100ms);
  auto log = k.Fehler();
  const auto rad = eingabeZeilen(log, "rad 0 1").size();
  const auto freiA = eingabeZeilen(log, "taste KeyA false");
  const auto los = eingabeZeilen(log, "loslassen");
  // the log line of each numbered release, npos for one that was lost
  constexpr auto fehlt = std::string::npos;
  std::vector<std::size_t> frei(1500, fehlt);
  const std::string vor = "Tandril: Testeingabe: taste Frei";
  for (std::size_t z = 0; z < log.size(); ++z)
    if (auto p = log[z].find(vor); p != std::string::npos && log[z].ends_with(" false"))
      frei.at(std::stoul(log[z].substr(p + vor.size()))) = z;
  const auto gezeigt = 1500 - static_cast<std::size_t>(std::count(frei.begin(), frei.end(), fehlt));
  std::printf("handled: %zu of 12000 wheel turns, %zu of 1500 releases; threads %ld -> %ld, memory %ld -> %ld KiB\n",
              rad, gezeigt, faedenVorher, faedenStau, speicherVorher, speicherStau);
  EXPECT_LT(rad, 12000u) << "the queue never overflowed";
  EXPECT_EQ(freiA.size(), 1u) << "the release of a held key was dropped";
  const auto verloren = static_cast<std::size_t>(std::find(frei.begin(), frei.end(), fehlt) - frei.begin());
  ASSERT_GT(verloren, 0u);
  ASSERT_LT(verloren, 1500u) << "no release was lost";
  ASSERT_GT(los.size(), losVorher) << "nothing released after a release was lost";
  // Everything is released once the queue has worked through the releases before the first lost one, not
  // before; a release that reached the program after that (once the desktop took input again) follows it.
  const std::size_t marke = los[losVorher];
  EXPECT_LT(*std::max_element(frei.begin(), frei.begin() + static_cast<std::ptrdiff_t>(verloren)), marke)
      << "everything is released before the releases that came before the lost one";
  for (std::size_t i = verloren; i < frei.size(); ++i) {
    if (frei[i] != fehlt) {
      EXPECT_GT(frei[i], marke) << "release " << i << ", sent after a lost one, was carried out before everything "
                                                          "was released";
    }
  }
  EXPECT_LE(faedenStau, faedenVorher + 2);
  EXPECT_LT(speicherStau - speicherVorher, 32 * 1024) << "memory grew by more than 32 MiB";
}

// Control is withdrawn while the queue is full of presses that the desktop is slow to take: no press
// handled after the withdrawal reaches the desktop, and the release comes after the last one that did.
TEST(Flut, NachDemEntzugErreichtKeineEingabeDenDesktop) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto& k = *s.programm->kind;
  k.HalteFehler(true);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(s.techniker->Eingabe({{"t", "taste"}, {"code", "KeyA"}, {"unten", true}}));
  ASSERT_TRUE(eingabeAngekommen(*s.techniker)) << "the input did not reach the program";
  s.programm->Aktion(R"({"a":"steuerung","erlaubt":false})");
  std::this_thread::sleep_for(300ms);
  k.HalteFehler(false);

  ASSERT_TRUE(s.techniker->WarteSteuer("steuerung", 30s));
  ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return !a.value("steuern", true); }, 30s));
  // what was queued is worked through: presses after the withdrawal are dropped
  std::vector<std::string> log;
  for (std::size_t n = 0;; n = log.size()) {
    std::this_thread::sleep_for(500ms);
    log = k.Fehler();
    if (log.size() == n) break;
  }
  const auto los = eingabeZeilen(log, "loslassen");
  const auto druecke = eingabeZeilen(log, "taste KeyA true");
  ASSERT_FALSE(los.empty());
  ASSERT_FALSE(druecke.empty());
  std::printf("%zu of 3000 presses reached the desktop before the withdrawal\n", druecke.size());
  EXPECT_LT(druecke.back(), los.back()) << "a press reached the desktop after everything was released";
  EXPECT_LT(druecke.size(), 3000u);
}

// A technician that asks for another level or screen 1,500 times in a row: the restarts are coalesced, so
// the program's threads and memory stay bounded while it asks, and the picture of the last request
// (the second screen, 1024 x 768) streams soon after.
TEST(Flut, NeustartsDesBildesBleibenBegrenzt) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto& k = *s.programm->kind;
  ASSERT_TRUE(s.techniker->WarteBild([](const techniker::BildStand& b) { return b.frames >= 3; }));
  const long faedenVorher = k.Faeden(), speicherVorher = k.SpeicherKiB();
  ASSERT_GT(faedenVorher, 0);
  ASSERT_GT(speicherVorher, 0);
  std::atomic<bool> fertig{false};
  long faedenMax = 0, speicherMax = 0;
  std::thread messen([&] {
    while (!fertig) {
      faedenMax = std::max(faedenMax, k.Faeden());
      speicherMax = std::max(speicherMax, k.SpeicherKiB());
      std::this_thread::sleep_for(10ms);
    }
  });

  const char* const stufen[] = {"auto", "scharf", "schnell"};
  for (int i = 0; i < 1500; ++i) {
    basis::Objekt m = i % 2 ? basis::Objekt{{"t", "qualitaet"}, {"stufe", stufen[i % 3]}}
                            : basis::Objekt{{"t", "bildschirm"}, {"id", i % 4 ? "test1" : "test2"}};
    ASSERT_TRUE(s.techniker->Steuer(m));
  }
  ASSERT_TRUE(s.techniker->Steuer({{"t", "bildschirm"}, {"id", "test2"}}));
  const auto letzte = std::chrono::steady_clock::now();
  // the stream goes on with the last screen: frames of its size keep coming
  std::uint64_t frames = 0;
  const bool laeuft = s.techniker->WarteBild(
      [&](const techniker::BildStand& b) {
        if (b.breite != 1024 || b.hoehe != 768) frames = 0;
        else if (frames == 0) frames = b.frames;
        return frames > 0 && b.frames >= frames + 5;
      },
      60s);
  const auto dauer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - letzte);
  fertig = true;
  messen.join();
  std::printf("1,501 restarts: threads %ld before, at most %ld; memory %ld KiB before, at most %ld KiB; "
              "5 frames of the last screen %lld ms after the last request\n",
              faedenVorher, faedenMax, speicherVorher, speicherMax, static_cast<long long>(dauer.count()));
  EXPECT_TRUE(laeuft) << "the picture of the last request did not stream";
  EXPECT_LT(dauer, mitSanitizer ? 30s : 10s);
  // the loop being stopped and the next one, each with its capture and encoder, and short tasks
  EXPECT_LE(faedenMax, faedenVorher + 12);
  EXPECT_LT(speicherMax - speicherVorher, 64 * 1024) << "memory grew by more than 64 MiB";
}

// On a 1 Mbit/s uplink with a transfer under way, the technician floods offers for 30 s (800 a second),
// each refused. The refusals are bounded, so the picture keeps coming, pings are answered and the
// customer's chat arrives, during the flood and after it.
TEST(Flut, AngeboteAufLangsamerLeitungHaltenBildUndChatNichtAuf) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto& t = *s.techniker;
  LangsameLeitung leitung("1mbit", s.programm->kind->Pid());
  if (!leitung.Ok()) GTEST_SKIP() << "tc … tbf failed (root in the test's own network namespace?)";
  // the transfer under way: the offer is taken (test mode accepts it), its data never comes
  auto ab = t.Anzahl();
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 1}, {"name", "offen.bin"}, {"groesse", 1000000}}));
  auto angenommen = t.WarteSteuer("datei-antwort", 20s, ab);
  ASSERT_TRUE(angenommen);
  ASSERT_EQ((*angenommen)["ok"], true);
  ASSERT_TRUE(t.WarteBild([](const techniker::BildStand& b) { return b.frames >= 3; }));

  constexpr int proSekunde = 800, sekunden = 30;
  const auto flutAb = t.Anzahl();
  const auto beginn = std::chrono::steady_clock::now();
  std::thread flut([&] {
    for (int i = 0; i < proSekunde * sekunden; ++i) {
      (void)t.Steuer({{"t", "datei-angebot"}, {"id", 2 + i}, {"name", "flut.bin"}, {"groesse", 1}});
      std::this_thread::sleep_until(beginn + std::chrono::microseconds(1'000'000LL * i / proSekunde));
    }
  });
  auto millis = [](std::chrono::steady_clock::time_point von) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - von).count();
  };
  auto steuerNachricht = [&t](const std::string& typ, const std::function<bool(const basis::Objekt&)>& pruefe,
                             std::size_t ab) {
    return t.Warte([&](const basis::Objekt& e) {
      return e.value("art", "") == "steuer" && e.contains("nachricht") && e["nachricht"].value("t", "") == typ &&
             pruefe(e["nachricht"]);
    }, 60s, ab).has_value();
  };
  // the customer's chat in the middle of the flood
  long long chat = -1;
  std::thread kunde([&] {
    std::this_thread::sleep_until(beginn + std::chrono::seconds(sekunden / 2));
    const auto n = t.Anzahl();
    const auto gesendet = std::chrono::steady_clock::now();
    s.programm->Aktion(R"({"a":"chat","text":"Mitten in der Flut"})");
    if (steuerNachricht("chat", [](const basis::Objekt& m) { return m.value("text", "") == "Mitten in der Flut"; }, n))
      chat = millis(gesendet);
  });
  // a ping a second while the flood lasts and for 5 s after it
  std::vector<long long> pings;
  for (int i = 0; std::chrono::steady_clock::now() < beginn + std::chrono::seconds(sekunden + 5); ++i) {
    const auto runde = std::chrono::steady_clock::now();
    const auto n = t.Anzahl();
    if (!t.Steuer({{"t", "ping"}, {"ts", 1000 + i}})) {
      ADD_FAILURE() << "the ping did not go out";
      break;
    }
    const bool da = steuerNachricht("pong", [i](const basis::Objekt& m) { return m.value("ts", 0) == 1000 + i; }, n);
    pings.push_back(da ? millis(runde) : -1);
    std::this_thread::sleep_until(runde + 1s);
  }
  flut.join();
  kunde.join();
  t.Notiere({{"art", "ende der messung"}});

  // the longest time without a picture, and the refusals, from the flood's start on
  long long letztes = -1, pause = 0;
  std::size_t absagen = 0;
  for (const auto& e : t.Ereignisse(flutAb)) {
    const auto art = e.value("art", "");
    if (art == "bild" || art == "ende der messung") {
      const long long ms = e.value("ms", 0LL);
      if (letztes >= 0) pause = std::max(pause, ms - letztes);
      letztes = ms;
    }
    if (art == "steuer" && e.contains("nachricht") && e["nachricht"].value("t", "") == "datei-antwort") ++absagen;
  }
  std::string liste;
  for (auto p : pings) liste += std::to_string(p) + " ";
  std::printf("%d offers in %d s: %zu refusals; longest time without a picture %lld ms; pings (ms) %s; chat %lld ms\n",
              proSekunde * sekunden, sekunden, absagen, pause, liste.c_str(), chat);
  EXPECT_LE(absagen, static_cast<std::size_t>(20 + 10 * (sekunden + 5) + 10))
      << "the replies to the flood are not bounded";
  // Without the bound the picture stood still for half a minute, and pings and chat waited for seconds.
  const long long grenze = mitSanitizer ? 6000 : 2000;
  EXPECT_LT(pause, grenze) << "the picture stood still";
  for (auto p : pings) {
    EXPECT_GE(p, 0) << "a ping was not answered";
    EXPECT_LT(p, grenze) << "a ping waited behind the flood's replies";
  }
  EXPECT_GE(chat, 0) << "the customer's chat did not arrive";
  EXPECT_LT(chat, grenze) << "the customer's chat waited behind the flood's replies";
}
