// The customer's clipboard to the technician: the session in this process on a platform whose clipboard
// holds what the test puts there, the development service and the native technician.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "gemeinsam/attrappe.h"
#include "gemeinsam/leitung.h"
#include "sitzung/sitzung.h"
#include "techniker/techniker.h"
#include "vl/dienst_prozess.h"

using namespace tandril;
using namespace std::chrono_literals;

namespace {

class AblageSystem : public test::AttrappenSystem {
 public:
  std::string ablage;
  std::atomic<plattform::Ablage> ergebnis = plattform::Ablage::Gelegt;  // of setting the clipboard
  std::string Zwischenablage() override { return ablage; }
  plattform::Ablage SetzeZwischenablage(const std::string& t) override {
    ruf("zwischenablage " + t);
    return ergebnis;
  }
};

struct Ablage : ::testing::Test {
  testhilfe::DienstProzess dienst;
  AblageSystem sys;
  std::mutex mu;
  std::condition_variable cv;
  sitzung::Ansicht letzte;  // mu
  std::unique_ptr<sitzung::Sitzung> s;
  std::unique_ptr<techniker::Techniker> t;

  void SetUp() override {
    auto e = techniker::NeueEinladung(dienst.Basis());
    ASSERT_TRUE(e);
    s = sitzung::Sitzung::Neu(sys, "1.0.0", [this](const sitzung::Ansicht& a) {
      std::lock_guard l(mu);
      letzte = a;
      cv.notify_all();
    });
    t = std::make_unique<techniker::Techniker>(
        techniker::Optionen{.dienst = dienst.Basis(), .schluessel = e->value("schluessel", "")});
    s->Link((*e)["links"].value("programm", ""));
    s->Aktion(R"({"a":"erlauben","steuern":true})");
  }
  void TearDown() override {
    t.reset();
    s.reset();
  }
  bool warte(const std::function<bool(const sitzung::Ansicht&)>& f, std::chrono::milliseconds zeit = 30s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, zeit, [&] { return f(letzte); });
  }
  bool letzteZeile(const std::string& text) {
    return warte([&](const sitzung::Ansicht& a) { return !a.Chat.empty() && a.Chat.back().Text == text; });
  }
};

const char* const geschickt = "Ihre Zwischenablage wurde an die Werkstatt geschickt.";
const char* const nichtGeschickt = "Ihre Zwischenablage ließ sich nicht an die Werkstatt schicken.";

}  // namespace

TEST_F(Ablage, OhneSteuerkanalKeinErfolg) {
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "warte"; }));
  sys.ablage = "Hallo";
  s->Aktion(R"({"a":"zwischenablage"})");
  EXPECT_TRUE(letzteZeile(nichtGeschickt));
}

// Text whose JSON form is several times as long: the message is cut at a character boundary to fit the
// channel, and it arrives.
TEST_F(Ablage, TextMitVielenEscapesPasstInDieNachricht) {
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "warte"; }));
  ASSERT_TRUE(t->Biete());
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "aktiv"; }));
  ASSERT_TRUE(t->WarteSteuer("hallo"));
  for (const std::string& stueck : {std::string("<&>"), std::string("\x01ü")}) {
    SCOPED_TRACE(stueck);
    std::string text;
    while (text.size() < 100'000) text += stueck;
    sys.ablage = text;
    auto ab = t->Anzahl();
    s->Aktion(R"({"a":"zwischenablage"})");
    auto m = t->WarteSteuer("zwischenablage", 20s, ab);
    ASSERT_TRUE(m);
    std::string angekommen = (*m)["text"];
    EXPECT_GT(angekommen.size(), 30'000u);
    EXPECT_LT(angekommen.size(), text.size());
    EXPECT_TRUE(text.starts_with(angekommen));
    EXPECT_LE(basis::KodiereObjekt(*m).size(), 262'144u);
    EXPECT_TRUE(letzteZeile(geschickt));
  }
}

// The technician's text: what the customer reads says what became of it.
TEST_F(Ablage, TextDerWerkstattSagtWasAusIhmWurde) {
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "warte"; }));
  ASSERT_TRUE(t->Biete());
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "aktiv"; }));
  ASSERT_TRUE(t->WarteSteuer("hallo"));
  const std::pair<plattform::Ablage, std::string> faelle[] = {
      {plattform::Ablage::Gelegt, "Die Werkstatt hat Text in Ihre Zwischenablage gelegt."},
      {plattform::Ablage::BeiFokus,
       "Die Werkstatt hat Ihnen Text für die Zwischenablage geschickt. Er liegt dort, sobald Sie in das Fenster der "
       "Tandril klicken."},
      {plattform::Ablage::Fehlgeschlagen, "Der Text der Werkstatt ließ sich nicht in Ihre Zwischenablage legen."},
  };
  int n = 0;
  for (const auto& [ergebnis, text] : faelle) {
    SCOPED_TRACE(text);
    sys.ergebnis = ergebnis;
    const std::string inhalt = "Seriennummer " + std::to_string(++n);
    ASSERT_TRUE(t->Steuer({{"t", "zwischenablage"}, {"text", inhalt}}));
    EXPECT_TRUE(letzteZeile(text));
    auto rufe = sys.Rufe();
    EXPECT_NE(std::find(rufe.begin(), rufe.end(), "zwischenablage " + inhalt), rufe.end());
  }
}

// The link stands still (8 kbit/s) while the customer sends a clipboard of 100,000 bytes 200 times. What
// waits on the control channel stays bounded and the sends beyond the bound say so; once the link moves
// again (2 Mbit/s), the technician's ping is answered within seconds, not behind 16 MiB of old messages.
TEST_F(Ablage, WasImSteuerkanalWartetBleibtBegrenzt) {
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "warte"; }));
  ASSERT_TRUE(t->Biete());
  ASSERT_TRUE(warte([](const sitzung::Ansicht& a) { return a.Zustand == "aktiv"; }));
  ASSERT_TRUE(t->WarteSteuer("hallo"));
  sys.ablage = std::string(100'000, 'x');
  test::LangsameLeitung leitung("8kbit");
  if (!leitung.Ok()) GTEST_SKIP() << "tc … tbf failed (root in the test's own network namespace?)";
  int geschicktZahl = 0, nicht = 0;
  for (int i = 0; i < 200; ++i) {
    s->Aktion(R"({"a":"zwischenablage"})");
    std::lock_guard l(mu);
    ++(letzte.Chat.back().Text == geschickt ? geschicktZahl : nicht);
  }
  ASSERT_TRUE(leitung.Rate("2mbit"));
  const auto start = std::chrono::steady_clock::now();
  auto ab = t->Anzahl();
  ASSERT_TRUE(t->Steuer({{"t", "ping"}, {"ts", 5}}));
  const bool pong = t->WarteSteuer("pong", 30s, ab).has_value();
  const auto dauer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("200 clipboards of 100,000 bytes on a standing link: %d handed to the channel, %d refused; "
              "at 2 Mbit/s the next ping was answered after %lld ms\n",
              geschicktZahl, nicht, static_cast<long long>(dauer.count()));
  EXPECT_GT(nicht, 0) << "nothing was refused";
  EXPECT_LT(geschicktZahl, 20);  // 1 MiB waits on the channel, a little more below it; 168 would fill 16 MiB
  EXPECT_TRUE(pong) << "the ping waited behind the old messages";
}
