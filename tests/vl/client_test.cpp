// The service client against the real development service, inside the test's own network namespace.
// Time limits: ordinary requests 3 s, polls 4 s (TANDRIL_TESTZEIT_*, see CMakeLists.txt); the service
// holds polls 1.5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "vl/client.h"
#include "vl/dienst_prozess.h"
#include "ziel/ziel.h"

namespace tandril::vl {
namespace {

using basis::Objekt;
using Uhr = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs the client through registration, consent, polling, sending and ending, and checks both its
// results and what the service logged or passed on to the technician's side. One service process
// serves the whole suite, so each test normally takes its own invitation and reads the log by its
// key. Injected faults, such as a fixed status, a delay or an oversized reply, produce the cases a
// healthy service would not. The HTTPS test stands apart with a service and certificate of its
// own.
constexpr std::string_view kUnerreichbar =
    "Die Werkstatt ist gerade nicht erreichbar. Bitte prüfen Sie Ihre Internetverbindung. (";

// Given to the service at its start and expected back from the registration. One entry has no
// credentials and the other has both, so the two forms are covered.
const Objekt kIce = Objekt::parse(
    R"([{"urls":["stun:127.0.0.1:3478"]},{"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"u1","credential":"geheim"}])");

// Fractions are cut off: 1499.9 ms counts as 1499. The limits in the tests leave room for this.
long ms(Uhr::duration d) { return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count()); }

// A proxy of the surrounding machine is unreachable from the test's network namespace.
void ohneProxy() {
  for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(n);
}

// In the order version, system, system version, architecture, as GanzeSitzung reads them back from
// the service.
Programm programm() { return {"1.0.0", "linux", "6.1", "amd64"}; }

// The service is shared by all tests of the suite, while ctx is new for each. Agent addresses
// contain no invitation key, so a fault set on one of them is not bound to a single invitation.
class VlTest : public ::testing::Test {
 protected:
  // Called once before the first test. The environment is cleared first so that the service
  // process inherits it without proxies.
  static void SetUpTestSuite() {
    ohneProxy();
    dienst = new testhilfe::DienstProzess({"--halte", "1500", "--ice", kIce.dump()});
  }
  static void TearDownTestSuite() {
    delete dienst;
    dienst = nullptr;
  }

  // A client for a fresh invitation, built from the service's short web link.
  std::unique_ptr<Client> neuerClient(std::string* schluessel = nullptr) {
    auto e = dienst->NeueEinladung();
    auto z = ziel::Aus(e["links"]["kurz"].get<std::string>());
    EXPECT_TRUE(z.has_value());
    if (schluessel) *schluessel = e["schluessel"].get<std::string>();
    return std::make_unique<Client>(*z);
  }
  // Also the target for injected faults: with the key in the path, a fault hits only this
  // invitation.
  std::string pfad(const std::string& schluessel) { return "/api/public/tandril/" + schluessel; }

  basis::Kontext ctx;
  static testhilfe::DienstProzess* dienst;
};
testhilfe::DienstProzess* VlTest::dienst = nullptr;

TEST_F(VlTest, LinksDesDienstesFuehrenAlleZurSelbenEinladung) {
  // Angle brackets, ampersand and umlauts have to survive the service's reply and the client's
  // decoding unchanged.
  auto e = dienst->NeueEinladung("Autohaus <Kern> & Söhne", "Lena Ost");
  std::string k = e["schluessel"];
  for (const char* form : {"lang", "kurz", "programm", "programmKurz"}) {
    auto z = ziel::Aus(e["links"][form].get<std::string>());
    ASSERT_TRUE(z.has_value()) << form;
    // Four different links must reduce to one and the same address, whatever form the customer
    // received.
    EXPECT_EQ(z->Einladung(), dienst->Basis() + pfad(k)) << form;
  }
  Client c(*ziel::Aus(e["links"]["programm"].get<std::string>()));
  auto s = c.Stand(ctx);
  ASSERT_TRUE(s.has_value()) << s.error().Text;
  EXPECT_EQ(s->Werkstatt, "Autohaus <Kern> & Söhne");
  EXPECT_EQ(s->Techniker, "Lena Ost");
  EXPECT_EQ(s->Zustand, "WARTET");
  EXPECT_FALSE(s->Bis.empty());

  auto p = dienst->Protokoll(k);
  // Only the Stand call is logged for this key: neither creating the invitation nor taking the
  // links apart leaves an entry.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["methode"], "GET");
  EXPECT_EQ(p[0]["kopf"]["accept"], "application/json");
  EXPECT_EQ(p[0]["kopf"]["userAgent"], "Velkor-Tandril/1.0.0");
  // A GET carries no body and therefore no content type. There is no agent key before registration
  // either.
  EXPECT_FALSE(p[0]["kopf"].contains("contentType"));
  EXPECT_FALSE(p[0]["kopf"].contains("authorization"));
}

TEST_F(VlTest, GanzeSitzungMitAgentSchluesselNurAufAgentAdressen) {
  std::string k;
  auto c = neuerClient(&k);
  auto a = c->MeldeAn(ctx, programm());
  ASSERT_TRUE(a.has_value()) << a.error().Text;
  ASSERT_FALSE(a->AgentSchluessel.empty());
  // MeldeAn returns the agent key and also keeps it in the client, which uses it for the later
  // agent calls.
  EXPECT_EQ(c->Agent(), a->AgentSchluessel);
  EXPECT_EQ(a->Sitzung.Werkstatt, "Autohaus Kern");
  EXPECT_EQ(a->Sitzung.Techniker, "Lena Ost");
  ASSERT_EQ(a->IceServers.size(), 2u);
  EXPECT_EQ(a->IceServers[0].Urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
  EXPECT_EQ(a->IceServers[1].Username, "u1");
  EXPECT_EQ(a->IceServers[1].Credential, "geheim");

  auto s = c->Stand(ctx);  // after registration: still without the agent key
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Zustand, "ANGEMELDET");
  ASSERT_TRUE(c->Einwilligung(ctx, true, false).has_value());

  // The poll is held by the service; a send meanwhile is not held up by it.
  auto poll = std::async(std::launch::async, [&] { return c->Hole(ctx, 0); });
  // Gives the poll time to reach the service, so that the send really overlaps with it.
  std::this_thread::sleep_for(milliseconds(200));
  auto t0 = Uhr::now();
  ASSERT_TRUE(c->Sende(ctx, "answer", {R"({"type":"answer","sdp":"v=0\r\n"})"}).has_value());
  EXPECT_LT(ms(Uhr::now() - t0), 1000);
  // Still pending after the send has returned, so the two calls do not wait for each other. The
  // poll was started with launch::async; a deferred call would report another status here and run
  // only at get().
  EXPECT_EQ(poll.wait_for(milliseconds(0)), std::future_status::timeout);
  dienst->Rufe("POST", "/api/techniker/einladungen/" + k + "/signal",
               {{"art", "offer"}, {"daten", {{"type", "offer"}, {"sdp", "v=0\r\n"}}}});
  auto post = poll.get();
  ASSERT_TRUE(post.has_value()) << post.error().Text;
  // Only the offer comes back: the client does not receive its own answer.
  ASSERT_EQ(post->Nachrichten.size(), 1u);
  // Number 1 although the answer was posted earlier, so the answer did not use up this number.
  EXPECT_EQ(post->Nachrichten[0].Seq, 1);
  EXPECT_EQ(post->Nachrichten[0].Art, "offer");
  // Daten holds JSON as text. It is parsed before comparing because key order and spacing carry no
  // meaning.
  EXPECT_EQ(Objekt::parse(post->Nachrichten[0].Daten.text), (Objekt{{"type", "offer"}, {"sdp", "v=0\r\n"}}));

  // The technician's side receives the answer with its data unchanged.
  auto t = dienst->Rufe("GET", "/api/techniker/einladungen/" + k + "/signal?nach=0");
  ASSERT_EQ(t["nachrichten"].size(), 1u);
  EXPECT_EQ(t["nachrichten"][0]["art"], "answer");
  EXPECT_EQ(t["nachrichten"][0]["daten"], (Objekt{{"type", "answer"}, {"sdp", "v=0\r\n"}}));

  ASSERT_TRUE(c->Ereignis(ctx, "verbunden", {{"weg", "direkt"}}).has_value());
  ASSERT_TRUE(c->Ereignis(ctx, "getrennt").has_value());
  Objekt bericht{{"rechner", {{"name", "PC-1"}}}, {"speicher", Objekt::array()}};
  ASSERT_TRUE(c->Hardware(ctx, bericht).has_value());
  ASSERT_TRUE(c->Beende(ctx, "vom Kunden beendet").has_value());

  auto ev = dienst->Rufe("GET", "/api/techniker/einladungen/" + k + "/ereignisse")["ereignisse"];
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["details"], (Objekt{{"weg", "direkt"}}));
  // Without details the field is left out altogether, not sent as null or an empty object.
  EXPECT_FALSE(ev[1].contains("details"));
  EXPECT_EQ(dienst->Rufe("GET", "/api/techniker/einladungen/" + k + "/hardware")["berichte"][0], bericht);
  auto zustand = dienst->Rufe("GET", "/api/techniker/einladungen/" + k);
  EXPECT_EQ(zustand["zustand"], "BEENDET");
  EXPECT_EQ(zustand["grund"], "vom Kunden beendet");
  EXPECT_EQ(zustand["programm"], (Objekt{{"architektur", "amd64"}, {"system", "linux"}, {"systemVersion", "6.1"},
                                         {"version", "1.0.0"}}));

  // After the end the poll answers at once with the end state.
  auto ende = c->Hole(ctx, 1);
  // An ended session is still a successful poll, with the end in Zustand. A send after the end
  // fails with 410 instead, as EndeUndNeustart shows.
  ASSERT_TRUE(ende.has_value());
  EXPECT_EQ(ende->Zustand, "BEENDET");

  int agentRufe = 0;
  for (const auto& e : dienst->Protokoll(k)) {
    std::string p = e["pfad"];
    // The path alone decides which rule applies. Registration and both state queries fall into the
    // other branch, also the one made after the key was known.
    if (p.find("/agent/") != std::string::npos) {
      ++agentRufe;
      EXPECT_EQ(e["kopf"].value("authorization", ""), "Bearer " + a->AgentSchluessel) << p;
    } else {
      EXPECT_FALSE(e["kopf"].contains("authorization")) << p;
    }
    if (e["methode"] == "POST") {
  EXPECT_EQ(e["kopf"]["contentType"], "application/json") << p;
    }
    if (p.ends_with("/einwilligung")) {
  // Consent was given without control, and that refusal must be stated explicitly.
  EXPECT_EQ(e["koerper"], (Objekt{{"erlaubt", true}, {"steuern", false}}));
    }
    if (p.ends_with("/beenden")) {
  EXPECT_EQ(e["koerper"], (Objekt{{"grund", "vom Kunden beendet"}}));
    }
  }
  // The exact count makes sure the header check above really saw every agent call and did not pass
  // on an empty log.
  EXPECT_EQ(agentRufe, 8);  // consent, 2 polls, send, 2 events, report, end
}

TEST_F(VlTest, ErsterPollFragtNachNullUndLeererPollKommtNachDerHaltezeit) {
  std::string k;
  auto c = neuerClient(&k);
  ASSERT_TRUE(c->MeldeAn(ctx, programm()).has_value());
  auto t0 = Uhr::now();
  auto p = c->Hole(ctx, 0);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  // The service holds an empty poll for 1500 ms; 100 ms are left as tolerance.
  EXPECT_GE(ms(Uhr::now() - t0), 1400);
  // Running out of hold time is no error: the poll succeeds with no messages and the current
  // state.
  EXPECT_TRUE(p->Nachrichten.empty());
  EXPECT_EQ(p->Zustand, "ANGEMELDET");
  auto prot = dienst->Protokoll(k);
  ASSERT_EQ(prot.back()["pfad"], "/api/public/tandril/agent/signal");
  EXPECT_EQ(prot.back()["abfrage"], "nach=0");
}

TEST_F(VlTest, EinwilligungMitUndOhneSteuern) {
  struct Fall {
    bool erlaubt, steuern;
    Objekt koerper;
    const char* zustand;
  };
  // Control means nothing without consent, so for {false, true} the client drops "steuern" from
  // the body. The service then moves to ABGELEHNT, while consent leaves the state at ANGEMELDET.
  for (const auto& f : {Fall{true, true, {{"erlaubt", true}, {"steuern", true}}, "ANGEMELDET"},
                        Fall{false, true, {{"erlaubt", false}}, "ABGELEHNT"}}) {
    std::string k;
    auto c = neuerClient(&k);
    ASSERT_TRUE(c->MeldeAn(ctx, programm()).has_value());
    ASSERT_TRUE(c->Einwilligung(ctx, f.erlaubt, f.steuern).has_value());
    auto p = dienst->Protokoll(k);
    EXPECT_EQ(p.back()["koerper"], f.koerper);
    EXPECT_EQ(dienst->Rufe("GET", "/api/techniker/einladungen/" + k)["zustand"], f.zustand);
  }
}

TEST_F(VlTest, AbgelehnteAnfragenUndEndgueltigkeit) {
  struct Fall {
    int status;
    std::string koerper, text;
    bool endgueltig;
  };
  // The service's own text wins if "error" is present and not empty. An empty body, an empty
  // "error" or a page that is not JSON gives the general sentence with the status number.
  std::vector<Fall> faelle{{404, R"({"error":"Diese Einladung gibt es nicht."})", "Diese Einladung gibt es nicht.", true},
                           {500, "", "Die Werkstatt hat die Anfrage abgelehnt (500).", false},
                           {503, R"({"error":""})", "Die Werkstatt hat die Anfrage abgelehnt (503).", false},
                           {502, "<html>kaputt</html>", "Die Werkstatt hat die Anfrage abgelehnt (502).", false}};
  // These five statuses are final. Those in the next loop and the 5xx above are not, so the 4xx
  // range cannot be treated as one group.
  for (int s : {401, 403, 404, 409, 410})
    faelle.push_back({s, "", "Die Werkstatt hat die Anfrage abgelehnt (" + std::to_string(s) + ").", true});
  for (int s : {400, 402, 405, 408})
    faelle.push_back({s, "", "Die Werkstatt hat die Anfrage abgelehnt (" + std::to_string(s) + ").", false});
  for (const auto& f : faelle) {
    std::string k;
    auto c = neuerClient(&k);
    // A new invitation for each case keeps a fault from reaching the next one.
    dienst->Stoerung({{"pfad", pfad(k)}, {"art", "status"}, {"status", f.status}, {"koerper", f.koerper}});
    auto s = c->Stand(ctx);
    ASSERT_FALSE(s.has_value()) << f.status;
    EXPECT_EQ(s.error().Status, f.status);
    EXPECT_EQ(s.error().Text, f.text);
    EXPECT_EQ(Endgueltig(s.error()), f.endgueltig) << f.status;
  }
  // The service's own refusals: an agent call without registration, a second registration.
  std::string k;
  auto c = neuerClient(&k);
  auto ohne = c->Einwilligung(ctx, true, true);
  ASSERT_FALSE(ohne.has_value());
  // The request does go out without a key and the service refuses it. Beende is different:
  // unregistered, it sends nothing.
  EXPECT_EQ(ohne.error().Status, 401);
  EXPECT_EQ(ohne.error().Text, "Diese Sitzung ist nicht angemeldet.");
  ASSERT_TRUE(c->MeldeAn(ctx, programm()).has_value());
  // A second client for the same target has no key of its own, and the invitation is already
  // taken: 409, which is final.
  auto zweite = Client(c->Ziel()).MeldeAn(ctx, programm());
  ASSERT_FALSE(zweite.has_value());
  EXPECT_EQ(zweite.error().Status, 409);
  EXPECT_TRUE(Endgueltig(zweite.error()));
  // Status 0 means that no refusal by the service lies behind the error, so it must not count as
  // final.
  Fehler netz{0, "x", "y"};
  EXPECT_FALSE(Endgueltig(netz));
}

TEST_F(VlTest, AntwortWirdNach4MiBAbgeschnitten) {
  // The "gross" reply is {"zustand":"WARTET","werkstatt":"xxx…"}: valid JSON of the given total size, so
  // it decodes exactly when nothing of it is cut.
  const std::size_t huelle = std::string(R"({"zustand":"WARTET","werkstatt":""})").size();
  struct Fall {
    const char* art;
    std::size_t groesse;  // of the whole body
    bool ok;
  };
  // The limit is inclusive: 4194304 bytes still decode, one more byte does not.
  for (const auto& f : {Fall{"gross", 5u << 20, false}, Fall{"gross", 4u << 20, true},
                        Fall{"gross", (4u << 20) + 1, false}, Fall{"kaputt", 0, false}}) {
    std::string k;
    auto c = neuerClient(&k);
    // The service is told the length of the filler, not of the body. The frame around it has 35
    // characters, so for exactly 4 MiB the filler is 4194304 - 35 = 4194269.
    dienst->Stoerung({{"pfad", pfad(k)}, {"art", f.art}, {"groesse", f.groesse - huelle}});
    auto s = c->Stand(ctx);
    ASSERT_EQ(s.has_value(), f.ok) << f.art << " " << f.groesse;
    if (f.ok) {
      EXPECT_EQ(s->Werkstatt.size(), f.groesse - huelle);
    } else {
      // The JSON reader's error: not a refusal and not the network.
      EXPECT_EQ(s.error().Status, 0);
      // Compared with the decoder's message for a lone "{", so the test does not depend on the
      // wording.
      EXPECT_EQ(s.error().Text, basis::Dekodiere<Stand>("{").error());
    }
    // The service itself recorded a success; the error arises only while the client reads the
    // reply.
    EXPECT_EQ(dienst->Protokoll(k).back()["status"], 200);
  }
}

TEST_F(VlTest, AnmeldungOhneAgentSchluessel) {
  std::string k;
  auto c = neuerClient(&k);
  dienst->Stoerung({{"pfad", pfad(k) + "/anmelden"}, {"art", "status"}, {"status", 200},
                    {"koerper", R"({"agentSchluessel":"","sitzung":{"werkstatt":"X"}})"}});
  // Status 200 is not enough: without an agent key no later agent call could succeed, so the
  // client reports an error and keeps no key.
  auto a = c->MeldeAn(ctx, programm());
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Text, "Die Werkstatt hat keine Sitzung bestätigt.");
  EXPECT_TRUE(c->Agent().empty());
}

TEST_F(VlTest, BeendeOhneAnmeldungSendetNichts) {
  auto c = neuerClient();
  auto vorher = dienst->ProtokollLaenge();
  // Closing the program before registration is a normal course, so this is a success although
  // there is nothing to end.
  EXPECT_TRUE(c->Beende(ctx, "Programm geschlossen").has_value());
  // An empty key reads the log of all invitations from the noted position on, so a request to any
  // address would show.
  EXPECT_TRUE(dienst->Protokoll({}, vorher).empty());
}

TEST_F(VlTest, UmleitungWirdGefolgtUndDieVerbindungWiederverwendet) {
  std::string k;
  auto c = neuerClient(&k);
  dienst->Stoerung({{"pfad", pfad(k)}, {"art", "status"}, {"status", 302}, {"ort", pfad(k)}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->Stand(ctx).has_value()) << i;
  auto p = dienst->Protokoll(k);
  // The redirect points to the same path and applies once: the first call makes two requests, the
  // other two one each.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0]["status"], 302);
  // One connection number for all four requests, so neither the redirect nor a new call opens
  // another connection.
  for (const auto& e : p) EXPECT_EQ(e["verbindung"], p[0]["verbindung"]);
}

TEST_F(VlTest, UnerreichbarerDienst) {
  // Nothing listens on port 1, so the connection is refused at once and the 3 s limit plays no
  // part.
  Client c(ziel::Ziel{"http://127.0.0.1:1", std::string(40, 'a')});
  auto t0 = Uhr::now();
  auto s = c.Stand(ctx);
  EXPECT_LT(ms(Uhr::now() - t0), 1000);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Status, 0);
  EXPECT_FALSE(Endgueltig(s.error()));
  EXPECT_FALSE(s.error().Ursache.empty());
  // The constant ends with an open bracket; the cause and the closing bracket complete the
  // sentence.
  EXPECT_EQ(s.error().Text, std::string(kUnerreichbar) + s.error().Ursache + ")");
}

TEST_F(VlTest, ProxyAusDerUmgebung) {
  // With http_proxy set, the request goes to the proxy (here the service itself, which has no route for
  // an absolute address and answers 404) instead of the closed port.
  setenv("http_proxy", dienst->Basis().c_str(), 1);
  Client c(ziel::Ziel{"http://127.0.0.1:1", std::string(40, 'a')});
  auto s = c.Stand(ctx);
  // Removed before the first ASSERT, since an early return would leave the proxy set for the tests
  // that follow in this process.
  unsetenv("http_proxy");
  ASSERT_FALSE(s.has_value());
  // Any HTTP status proves the detour: the closed port itself could only have given status 0.
  EXPECT_EQ(s.error().Status, 404) << s.error().Text;
}

TEST_F(VlTest, AbbruchBeendetDenPollSofort) {
  std::string k;
  auto c = neuerClient(&k);
  ASSERT_TRUE(c->MeldeAn(ctx, programm()).has_value());
  dienst->Stoerung({{"pfad", "/api/public/tandril/agent/signal"}, {"art", "warte"}, {"ms", 3000}});
  // Cancelling a child leaves its parent usable, and ctx is needed again below.
  basis::Kontext abbruch = ctx.Kind();
  auto poll = std::async(std::launch::async, [&] { return c->Hole(abbruch, 0); });
  std::this_thread::sleep_for(milliseconds(300));
  auto t0 = Uhr::now();
  abbruch.Abbrechen();
  auto p = poll.get();
  // The reply is delayed by 3 s, so a return within 100 ms can only come from the cancellation.
  EXPECT_LT(ms(Uhr::now() - t0), 100);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Text.starts_with(kUnerreichbar));
  EXPECT_EQ(p.error().Ursache, "request cancelled");

  // A caller's deadline ends the request as well; an already cancelled context sends nothing.
  t0 = Uhr::now();
  // An empty poll is held for 1.5 s, so an end before 600 ms comes from the 300 ms deadline.
  auto f = c->Hole(ctx.MitFrist(milliseconds(300)), 0);
  EXPECT_LT(ms(Uhr::now() - t0), 600);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().Text.starts_with(kUnerreichbar)) << f.error().Text;
  auto vorher = dienst->ProtokollLaenge();
  EXPECT_FALSE(c->Sende(abbruch, "ice-ende", {"{}"}).has_value());
  // A request sent by mistake gets time to appear in the log before it is checked.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(dienst->Protokoll({}, vorher).empty());
}

TEST_F(VlTest, ZeitlimitsJeClient) {
  std::string k;
  auto c = neuerClient(&k);
  ASSERT_TRUE(c->MeldeAn(ctx, programm()).has_value());
  // An ordinary request ends at its 3 s limit.
  dienst->Stoerung({{"pfad", pfad(k)}, {"art", "warte"}, {"ms", 6000}});
  auto t0 = Uhr::now();
  auto s = c->Stand(ctx);
  auto dauer = ms(Uhr::now() - t0);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Text.starts_with(kUnerreichbar)) << s.error().Text;
  // The reply would take 6 s, so an end near 3 s is the client's own limit.
  EXPECT_GE(dauer, 2900);
  EXPECT_LT(dauer, 4500);
  // The poll has its own, longer limit (4 s): a reply after 3.4 s still arrives.
  dienst->Rufe("POST", "/api/techniker/einladungen/" + k + "/signal", {{"art", "neu"}, {"daten", nullptr}});
  // 3.4 s lies between the ordinary limit and that of the poll. The message was queued beforehand;
  // otherwise the hold of 1.5 s could come on top, and 4.9 s would exceed the 4 s.
  dienst->Stoerung({{"pfad", "/api/public/tandril/agent/signal"}, {"art", "warte"}, {"ms", 3400}});
  auto p = c->Hole(ctx, 0);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  ASSERT_EQ(p->Nachrichten.size(), 1u);
  EXPECT_EQ(p->Nachrichten[0].Art, "neu");
}

TEST_F(VlTest, EndeUndNeustartDurchDieTechnikerSeite) {
  std::string k;
  auto c = neuerClient(&k);
  ASSERT_TRUE(c->MeldeAn(ctx, programm()).has_value());
  auto poll = std::async(std::launch::async, [&] { return c->Hole(ctx, 0); });
  // The poll must already be held when the state changes, or the measured time would say nothing
  // about waking it.
  std::this_thread::sleep_for(milliseconds(200));
  auto t0 = Uhr::now();
  dienst->Rufe("POST", "/api/techniker/einladungen/" + k + "/zustand", {{"zustand", "ABGELAUFEN"}});
  auto p = poll.get();
  EXPECT_LT(ms(Uhr::now() - t0), 1000);  // the held poll is answered at once
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Zustand, "ABGELAUFEN");
  auto nach = c->Sende(ctx, "ice-ende", {"{}"});
  ASSERT_FALSE(nach.has_value());
  // The poll reported the end as a state, but sending into an expired session is an error, and 410
  // is a final one.
  EXPECT_EQ(nach.error().Status, 410);

  // "WARTET" makes the invitation usable again; the old agent key is void.
  dienst->Rufe("POST", "/api/techniker/einladungen/" + k + "/zustand", {{"zustand", "WARTET"}});
  // The state query needs no agent key, so the old client can still make it.
  EXPECT_EQ(c->Stand(ctx)->Zustand, "WARTET");
  Client neu(c->Ziel());
  // Possible only because of the reset: on an invitation already taken, a second registration ends
  // with 409.
  ASSERT_TRUE(neu.MeldeAn(ctx, programm()).has_value());
  auto alt = c->Ereignis(ctx, "getrennt");
  ASSERT_FALSE(alt.has_value());
  // The old client still holds its former key, and 401 shows that the new registration has
  // replaced it.
  EXPECT_EQ(alt.error().Status, 401);
  EXPECT_TRUE(neu.Ereignis(ctx, "getrennt").has_value());
}

// Not part of the fixture, so it clears the proxy variables itself; the suite's setup may not have
// run.
TEST(VlHttps, SelbstSigniertesZertifikatWirdAbgewiesen) {
  ohneProxy();
  // The process id keeps runs at the same time out of each other's directory.
  auto ordner = std::filesystem::temp_directory_path() / ("vl_tls_" + std::to_string(getpid()));
  std::filesystem::create_directories(ordner);
  std::string zert = (ordner / "zert.pem").string(), schl = (ordner / "schluessel.pem").string();
  std::string befehl = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                       "-addext subjectAltName=IP:127.0.0.1 -keyout " + schl + " -out " + zert + " 2>/dev/null";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  {
    // The inner block ends the service before its certificate files are deleted.
    testhilfe::DienstProzess d({"--tls", zert, schl});
    auto e = d.NeueEinladung();  // the server is up and speaks TLS (checked without the certificate check)
    ASSERT_TRUE(e.contains("schluessel")) << e.dump();
    Client c(ziel::Ziel{d.Basis(), e["schluessel"].get<std::string>()});
    auto s = c.Stand(basis::Kontext());
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Text.starts_with(kUnerreichbar)) << s.error().Text;
    EXPECT_NE(s.error().Ursache.find("certificate"), std::string::npos) << s.error().Ursache;
    // The handshake fails before any HTTP request is sent, so the invitation key in the path never
    // reaches the service.
    EXPECT_TRUE(d.Protokoll().empty());
  }
  std::filesystem::remove_all(ordner);
}

}  // namespace
}  // namespace tandril::vl
