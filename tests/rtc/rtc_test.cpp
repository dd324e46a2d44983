// Two peers of the WebRTC layer in one process over loopback (in a network namespace of their own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <string>
#include <vector>

#include "gemeinsam/leitung.h"
#include "rtc/paar.h"
#include "rtc/prozess.h"

namespace tandril::rtc::test {
namespace {

const std::vector<std::string> kKanaele = {"steuer", "bild", "eingabe", "datei"};

std::string fingerabdruck(const std::string& sdp) {
  auto p = sdp.find("a=fingerprint:");
  if (p == std::string::npos) return {};
  return sdp.substr(p, sdp.find_first_of("\r\n", p) - p);
}

class Verbunden : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(paar.Erzeuge(kKanaele), "");
    ASSERT_EQ(paar.Verhandle(), "");
    ASSERT_TRUE(paar.WarteVerbunden());
    ASSERT_TRUE(paar.WarteOffen(kKanaele));
  }
  Paar paar;
  Seite& t = paar.techniker;
  Seite& k = paar.kunde;
};

TEST_F(Verbunden, KanaeleTragenTextUndBinaeresInBeideRichtungen) {
  for (Seite* s : {&t, &k})
    for (const auto& l : kKanaele) {
      EXPECT_EQ(s->K(l).Label(), l);
      EXPECT_EQ(s->K(l).Zustand(), KanalZustand::Open);
    }
  const std::string binaer("\x00\xff\x80\x7f", 4);
  for (const auto& l : kKanaele)
    for (Seite* s : {&t, &k}) {
      const std::string text = std::string(s == &t ? "techniker" : "kunde") + " → " + l + " Grüße";
      ASSERT_TRUE(s->K(l).SendeText(text));
      ASSERT_TRUE(s->K(l).SendeBinaer(binaer));
    }
  for (const auto& l : kKanaele)
    for (Seite* s : {&t, &k}) {
      auto& m = s->M(l);
      ASSERT_TRUE(m.Warte([&] { return m.nachrichten.size() >= 2; })) << l;
      const std::string von = s == &t ? "kunde" : "techniker";
      std::vector<std::pair<std::string, bool>> erwartet = {{von + " → " + l + " Grüße", false}, {binaer, true}};
      std::lock_guard g(m.mu);
      EXPECT_EQ(m.nachrichten, erwartet) << l;
    }
}

TEST_F(Verbunden, BeschreibungenTragenPassendeFingerabdruecke) {
  const auto tl = t.pc->LokaleSdp(), te = t.pc->EntfernteSdp();
  const auto kl = k.pc->LokaleSdp(), ke = k.pc->EntfernteSdp();
  EXPECT_EQ(fingerabdruck(tl).rfind("a=fingerprint:sha-256 ", 0), 0u) << tl;
  EXPECT_EQ(fingerabdruck(kl).rfind("a=fingerprint:sha-256 ", 0), 0u) << kl;
  EXPECT_EQ(fingerabdruck(tl), fingerabdruck(ke));
  EXPECT_EQ(fingerabdruck(kl), fingerabdruck(te));
  EXPECT_NE(fingerabdruck(tl), fingerabdruck(kl));
}

TEST_F(Verbunden, GewaehltesPaarIstHostUndKandidatenKamenEinzeln) {
  for (Seite* s : {&t, &k}) {
    auto p = s->pc->GewaehltesPaar();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->lokal, "host");
    EXPECT_EQ(p->entfernt, "host");
    ASSERT_TRUE(s->Warte([&] { return s->sammlungFertig; }));
    std::lock_guard g(s->mu);
    ASSERT_FALSE(s->kandidaten.empty());
    auto erster = basis::Dekodiere<Kandidat>(s->kandidaten.front());
    ASSERT_TRUE(erster);
    EXPECT_EQ(erster->candidate.rfind("candidate:", 0), 0u) << erster->candidate;
    EXPECT_FALSE(erster->sdpMid.empty());
    EXPECT_FALSE(erster->usernameFragment.empty());
  }
}

TEST_F(Verbunden, ZuGrosseNachrichtWirdAbgelehntUndDerKanalBleibtOffen) {
  auto& sender = k.K("datei");
  auto& m = t.M("datei");
  const std::string zuGross(kGroessteNachricht + 1, 'x');
  EXPECT_FALSE(sender.SendeBinaer(zuGross));
  EXPECT_FALSE(sender.SendeText(zuGross));
  std::string groesste(kGroessteNachricht, 'y');
  groesste.front() = 'a';
  groesste.back() = 'z';
  ASSERT_TRUE(sender.SendeBinaer(groesste));
  ASSERT_TRUE(sender.SendeText("danach"));
  ASSERT_TRUE(m.Warte([&] { return m.nachrichten.size() >= 2; }));
  EXPECT_EQ(sender.Zustand(), KanalZustand::Open);
  std::lock_guard g(m.mu);
  EXPECT_EQ(m.nachrichten[0].first, groesste);
  EXPECT_EQ(m.nachrichten[1].first, "danach");
  EXPECT_EQ(m.zu, 0);
}

// A frame's messages go as one group: in order, or none of them when one is too large.
TEST_F(Verbunden, NachrichtengruppeKommtGeordnetOderGarNicht) {
  auto& sender = k.K("bild");
  auto& m = t.M("bild");
  const std::string zuGross(kGroessteNachricht + 1, 'x');
  EXPECT_FALSE(sender.SendeBinaer(std::vector<std::string_view>{"vorher", zuGross}));
  std::vector<std::string> teile;
  for (int i = 0; i < 300; ++i) teile.push_back("teil " + std::to_string(i) + std::string(i * 13 % 4000, '.'));
  ASSERT_TRUE(sender.SendeBinaer(std::vector<std::string_view>(teile.begin(), teile.end())));
  ASSERT_TRUE(sender.SendeText("danach"));
  ASSERT_TRUE(m.Warte([&] { return m.nachrichten.size() >= teile.size() + 1; }));
  std::lock_guard g(m.mu);
  ASSERT_EQ(m.nachrichten.size(), teile.size() + 1);
  for (std::size_t i = 0; i < teile.size(); ++i) EXPECT_EQ(m.nachrichten[i], std::pair(teile[i], true)) << i;
  EXPECT_EQ(m.nachrichten.back(), std::pair(std::string("danach"), false));
}

TEST_F(Verbunden, PufferSteigtUndMeldetDasUnterschreitenDerSchwelle) {
  constexpr std::uint64_t hoch = 1 << 20, niedrig = 256 << 10;
  auto& sender = k.K("bild");
  auto& me = t.M("bild");
  me.Aendere([&] { me.behalten = false; });
  // The sender's own record, which also notes the buffered amount at each signal.
  Mitschrift ms;
  std::vector<std::uint64_t> beiSignal;
  auto r = ms.Rueckrufe();
  r.wenigGepuffert = [&] { ms.Aendere([&] { beiSignal.push_back(sender.GepufferteMenge()); }); };
  sender.SetzeRueckrufe(r);
  // `ms` ends with this test, the channel later: hand it back to the fixture's record on every exit.
  struct Zurueck {
    DatenKanal& kanal;
    Mitschrift& m;
    ~Zurueck() { kanal.SetzeRueckrufe(m.Rueckrufe()); }
  } zurueck{sender, k.M("bild")};
  sender.SetzeSchwelle(niedrig);

  const std::string stueck(64 << 10, 'b');
  std::uint64_t gesendet = 0, menge = 0;
  std::size_t vorher = 0;
  for (int i = 0; i < 400 && menge <= hoch; ++i) {
    ms.Aendere([&] { vorher = beiSignal.size(); });
    ASSERT_TRUE(sender.SendeBinaer(stueck));
    gesendet += stueck.size();
    menge = sender.GepufferteMenge();
  }
  ASSERT_GT(menge, hoch) << "the buffer never filled";
  ASSERT_TRUE(ms.Warte([&] { return beiSignal.size() > vorher; }));
  ASSERT_TRUE(me.Warte([&] { return me.bytes == gesendet; }, 30s));
  EXPECT_EQ(sender.GepufferteMenge(), 0u);
  std::lock_guard g(ms.mu);
  // Once per crossing after the last send, not once per message handed on, and only at or below it.
  EXPECT_EQ(beiSignal.size(), vorher + 1);
  for (auto b : beiSignal) EXPECT_LE(b, niedrig);
}

// On a slow link most of what a channel sends waits in the transport's queue below the channel, where its
// buffered amount does not look; the send state counts it, for that channel alone, until it has left.
TEST_F(Verbunden, WartendZaehltDieWarteschlangeUnterDemKanal) {
  // a short queue in the link itself, so that what waits stays in the transport
  tandril::test::LangsameLeitung langsam("1mbit", "50ms");
  ASSERT_TRUE(langsam.Ok());
  auto& sender = k.K("bild");
  auto& me = t.M("bild");
  me.Aendere([&] { me.behalten = false; });
  const std::string stueck(8 << 10, 'b');
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(sender.SendeBinaer(stueck));
  EXPECT_EQ(sender.GepufferteMenge(), 0u);  // the transport took all of it
  const auto lage = sender.Sendelage();
  const auto wartend = lage.wartend;
  // 96 KiB take 0.8 s at 1 Mbit/s; the link's bucket may take up to 64 KiB of it at once, so at least
  // several of the messages still wait in the transport
  EXPECT_GT(wartend, 16u << 10);
  EXPECT_LE(wartend, 96u << 10);
  EXPECT_EQ(k.K("datei").Sendelage().wartend, 0u);
  EXPECT_GT(lage.unbestaetigt, 0u);  // sent ones are on the way, not acknowledged
  ASSERT_TRUE(me.Warte([&] { return me.bytes == 12u * stueck.size(); }, 30s));
  EXPECT_EQ(sender.Sendelage().wartend, 0u);
  EXPECT_TRUE(sender.Sendelage().rundlauf);
  // the receiver's acknowledgement follows the last message (after its delay of at most 200 ms)
  bool bestaetigt = false;
  for (int i = 0; i < 100 && !(bestaetigt = sender.Sendelage().unbestaetigt == 0); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(bestaetigt) << sender.Sendelage().unbestaetigt << " pieces still unacknowledged";
}

TEST_F(Verbunden, SchliessenBeendetDieKanaeleBeiderSeiten) {
  t.pc->Schliesse();
  EXPECT_EQ(t.pc->Zustand(), VerbindungsZustand::Closed);
  for (Seite* s : {&t, &k})
    for (const auto& l : kKanaele) {
      auto& m = s->M(l);
      EXPECT_TRUE(m.Warte([&] { return m.zu == 1; })) << l;
    }
  EXPECT_FALSE(t.K("steuer").SendeText("zu spät"));
}

TEST(Verbindung, SchliessenWaehrendEinerStatistikAnfrage) {
  // Signalling and network share one thread: a close that waited there for an open statistics request
  // would wait for ever. Requests and closes race here many times; every close must end.
  for (int runde = 0; runde < 40; ++runde) {
    Paar paar;
    ASSERT_EQ(paar.Erzeuge(kKanaele), "");
    ASSERT_EQ(paar.Verhandle(), "");
    ASSERT_TRUE(paar.WarteVerbunden());
    auto pc = paar.techniker.pc;
    std::atomic<bool> weiter{true};
    std::thread frager([&] {
      while (weiter && pc->GewaehltesPaar()) {
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(runde * 97 % 3000));
    auto zu = std::async(std::launch::async, [&] { pc->Schliesse(); });
    if (zu.wait_for(10s) != std::future_status::ready) {
      // The stack's thread is stuck for good: nothing could end this process cleanly.
      ADD_FAILURE() << "Schliesse kam in Runde " << runde << " nicht zurück";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    weiter = false;
    frager.join();
  }
}

TEST(Verbindung, KanalMitFremdemLabelWirdSofortGeschlossen) {
  Paar paar;
  paar.kunde.abweisen = {"fremd"};
  ASSERT_EQ(paar.Erzeuge({"steuer", "fremd"}), "");
  ASSERT_EQ(paar.Verhandle(), "");
  ASSERT_TRUE(paar.WarteVerbunden());
  auto& m = paar.techniker.M("fremd");
  ASSERT_TRUE(m.Warte([&] { return m.zu == 1; }));
  auto& s = paar.kunde;
  ASSERT_TRUE(s.Warte([&] { return s.kanaele.contains("steuer"); }));
  ASSERT_TRUE(paar.techniker.K("steuer").SendeText("noch da"));
  auto& ms = s.M("steuer");
  EXPECT_TRUE(ms.Warte([&] { return !ms.nachrichten.empty(); }));
}

TEST(Verbindung, KanalOhneHalterMeldetSichBisZumSchliessen) {
  Paar paar;
  paar.kunde.behalteKanaele = false;
  ASSERT_EQ(paar.Erzeuge({"steuer"}), "");
  ASSERT_EQ(paar.Verhandle(), "");
  ASSERT_TRUE(paar.WarteVerbunden());
  ASSERT_TRUE(paar.WarteOffen({"steuer"}));
  ASSERT_TRUE(paar.techniker.K("steuer").SendeText("hallo"));
  auto& m = paar.kunde.M("steuer");
  ASSERT_TRUE(m.Warte([&] { return !m.nachrichten.empty(); }));
  paar.kunde.pc->Schliesse();
  EXPECT_TRUE(m.Warte([&] { return m.zu == 1; }));
}

TEST(Verbindung, FehlerKommenAlsWerte) {
  Paar paar;
  ASSERT_EQ(paar.Erzeuge({"steuer"}), "");
  EXPECT_FALSE(paar.kunde.pc->BeantworteAngebot("kein SDP"));
  EXPECT_FALSE(paar.kunde.pc->FuegeKandidatHinzu(Kandidat{.candidate = "candidate:kaputt", .sdpMid = "0"}));
  EXPECT_FALSE(paar.kunde.pc->GewaehltesPaar());  // not connected yet
  // The failed answer left the connection usable for the next offer.
  ASSERT_EQ(paar.Verhandle(), "");
  EXPECT_TRUE(paar.WarteVerbunden());
}

TEST(Verbindung, WartenImRueckrufWirdAbgelehnt) {
  Paar paar;
  std::optional<std::string> fehler;
  paar.kunde.beiZustand = [&](VerbindungsZustand z) {
    if (z != VerbindungsZustand::Connected) return;
    auto r = paar.kunde.pc->GewaehltesPaar();
    fehler = r ? "" : r.error();
  };
  ASSERT_EQ(paar.Erzeuge({"steuer"}), "");
  ASSERT_EQ(paar.Verhandle(), "");
  ASSERT_TRUE(paar.WarteVerbunden());
  std::lock_guard l(paar.kunde.mu);
  ASSERT_TRUE(fehler);
  EXPECT_NE(*fehler, "");
}

// coturn on loopback inside the test's namespace, with one user.
class TurnServer {
 public:
  static constexpr int kPort = 34780;
  TurnServer()
      : pid_(std::filesystem::temp_directory_path() / ("tandril-turn-" + std::to_string(getpid()) + ".pid")),
        p_("/usr/bin/turnserver",
           {"-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(kPort),
            "--min-port=49152", "--max-port=49400", "--allow-loopback-peers", "--lt-cred-mech",
            "--user=techniker:geheim", "--realm=velkor.example", "--fingerprint", "--no-tls", "--no-dtls",
            "--no-cli", "--no-stdout-log", "--log-file=/dev/null", "--pidfile=" + pid_.string()}) {}
  ~TurnServer() {
    std::error_code f;
    std::filesystem::remove(pid_, f);
  }

  // Ready once it takes TCP connections on its port.
  bool Bereit() {
    for (int i = 0; i < 100 && p_.Laeuft(); ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (ok) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::filesystem::path pid_;
  Prozess p_;
};

TEST(Verbindung, NurRelaisLaeuftUeberDenTurnServer) {
  TurnServer turn;
  ASSERT_TRUE(turn.Bereit()) << "turnserver did not start";
  const IceServer server{.urls = {"turn:127.0.0.1:" + std::to_string(TurnServer::kPort) + "?transport=udp"},
                         .benutzer = "techniker",
                         .passwort = "geheim"};
  Paar paar;
  paar.einstellungenTechniker = {.iceServer = {server}, .loopbackErlaubt = true, .nurRelais = true};
  paar.einstellungenKunde = {.iceServer = {server}, .loopbackErlaubt = true};
  ASSERT_EQ(paar.Erzeuge({"steuer"}), "");
  ASSERT_EQ(paar.Verhandle(), "");
  ASSERT_TRUE(paar.WarteVerbunden());
  ASSERT_TRUE(paar.WarteOffen({"steuer"}));
  {
    std::lock_guard l(paar.techniker.mu);
    EXPECT_FALSE(paar.techniker.kandidaten.empty());
    for (const auto& k : paar.techniker.kandidaten) EXPECT_NE(k.find(" typ relay"), std::string::npos) << k;
  }
  auto t = paar.techniker.pc->GewaehltesPaar();
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->lokal, "relay");
  auto k = paar.kunde.pc->GewaehltesPaar();
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->entfernt, "relay");
  ASSERT_TRUE(paar.techniker.K("steuer").SendeText("über das Relais"));
  auto& m = paar.kunde.M("steuer");
  ASSERT_TRUE(m.Warte([&] { return !m.nachrichten.empty(); }));
  std::lock_guard l(m.mu);
  EXPECT_EQ(m.nachrichten.front().first, "über das Relais");
}

}  // namespace
}  // namespace tandril::rtc::test
