// The invitation and the customer's consent, through the real program and the development service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "basis/zeit.h"
#include "gemeinsam/programm.h"
#include "vl/dienst_prozess.h"

using namespace tandril;
using namespace tandril::test;
using testhilfe::DienstProzess;

namespace {

// Runs the program against a development service and compares what both sides saw: the views the
// program publishes, the requests the service logged, and the link file in the program's home.
// Actions go in as JSON through Aktion, and the tests wait for the resulting view before they take
// the next step. A good link leads through "pruefe" to "einladung", and from there consent leads
// to "warte" and refusal to "beendet". The program tells the service in its own time, so checks of
// the service's side poll for a while.
const char* const linkFehler = "Das ist kein gültiger Link einer Velkor-Werkstatt.";

// Members initialise in the order they are declared, and each needs the ones above it: the service
// has to run before it can issue an invitation, and the key and links are read out of that
// invitation.
struct Aufbau {
  DienstProzess dienst;
  // The angle brackets are deliberate: the view has to carry the workshop's name unchanged,
  // neither escaped nor stripped.
  basis::Objekt einladung = dienst.NeueEinladung("Autohaus <Kern>", "Lena Ost");
  std::string schluessel = einladung["schluessel"];
  std::string kurz = einladung["links"]["kurz"];
  std::string programmLink = einladung["links"]["programm"];

  // Only the requests logged under this invitation's key; ProtokollLaenge, by contrast, is not
  // tied to a key.
  std::vector<basis::Objekt> agentAnfragen() { return dienst.Protokoll(schluessel); }
};

std::string merkDatei(const Programm& p) { return p.Heim() + "/.config/Velkor Tandril/einladung.json"; }

// A file that can't be opened gives an empty string, not an error.
std::string lies(const std::string& pfad) {
  std::ifstream ein(pfad);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

}  // namespace

TEST(Einladung, EingefuegterUndUebergebenerLinkFuehrenZurEinladungUndWerdenGemerkt) {
  Aufbau t;
  // Declared outside the blocks so that the second start finds the file the first one left behind.
  TempOrdner heim;
  {
    Programm p({.heim = heim.Pfad()});
    p.Aktion(basis::KodiereObjekt({{"a", "link"}, {"text", "  " + t.kurz + "\n"}}));
    auto pruefe = p.WarteAufZustand("pruefe");
    ASSERT_TRUE(pruefe);
    EXPECT_EQ((*pruefe)["host"], "127.0.0.1:" + std::to_string(t.dienst.Port()));
    auto e = p.WarteAufZustand("einladung");
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["werkstatt"], "Autohaus <Kern>");
    EXPECT_EQ((*e)["techniker"], "Lena Ost");

    auto gemerkt = basis::Objekt::parse(lies(merkDatei(p)));
    EXPECT_EQ(gemerkt["link"], "  " + t.kurz + "\n");  // exactly as given
    auto bis = basis::LiesRfc3339(gemerkt["bis"].get<std::string>());
    ASSERT_TRUE(bis);
    auto rest = *bis - std::chrono::system_clock::now();
    // The expiry is set to 30 minutes from the moment of writing. That moment is already past
    // here, so the rest can't exceed 30 minutes, and the lower bound leaves a slow run one minute.
    EXPECT_GT(rest, std::chrono::minutes(29));
    EXPECT_LE(rest, std::chrono::minutes(30));
    // The mask drops the set-id and sticky bits; what remains must be exactly 0600, readable and
    // writable by the owner alone.
    auto rechte = std::filesystem::status(merkDatei(p)).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(rechte, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  auto vorher = t.agentAnfragen().size();
  {
    // A start without a link checks the remembered one again.
    Programm p({.heim = heim.Pfad()});
    // Reaching the invitation with neither an argument nor a pasted link shows that the link came
    // from the file.
    ASSERT_TRUE(p.WarteAufZustand("einladung"));
    // Exactly one more request: the remembered link is checked once, and nothing is registered
    // before consent.
    EXPECT_EQ(t.agentAnfragen().size(), vorher + 1);
  }
  {
    // A link on the command line (program scheme).
    Programm p({.argumente = {"eine-datei.txt", t.programmLink}});
    // The first argument is no link, so this also shows that the program looks past it to the
    // second.
    ASSERT_TRUE(p.WarteAufZustand("einladung"));
  }
}

TEST(Einladung, LinkMitUnicodeLeerraumAusMailOderWebseite) {
  Aufbau t;
  Programm p;
  // no-break space in front, em space and a line break behind
  p.Aktion(basis::KodiereObjekt({{"a", "link"}, {"text", "\u00a0" + t.kurz + "\u2003\n"}}));
  // Accepts either outcome, so a rejected link fails at once with its view printed instead of
  // running into the timeout.
  auto e = p.WarteAufAnsicht([](const basis::Objekt& a) { return a["zustand"] == "einladung" || a["zustand"] == "fehler"; });
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["zustand"], "einladung") << *e;
}

TEST(Einladung, VerwendetKaputtUnerreichbar) {
  Aufbau t;
  // Ends the invitation from the technician's side before the program starts, so its very first
  // check finds it used.
  t.dienst.Rufe("POST", "/api/techniker/einladungen/" + t.schluessel + "/zustand", {{"zustand", "BEENDET"}});
  {
    Programm p({.argumente = {t.kurz}});
    auto f = p.WarteAufZustand("fehler");
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["fehler"],
              "Diese Einladung wurde schon verwendet. Bitte lassen Sie sich von der Werkstatt einen neuen Link "
              "schicken.");
    EXPECT_FALSE(std::filesystem::exists(merkDatei(p)));
  }
  {
    auto vorher = t.dienst.ProtokollLaenge();
    // The host merely begins like a workshop's address and ends in another domain, so comparing
    // prefixes would let it through. The key has the same form as in the next block, where the
    // link gets as far as a connection attempt.
    Programm p({.argumente = {"https://velkor.example.evil.com/tandril/" + std::string(40, 'a')}});
    auto f = p.WarteAufZustand("fehler");
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["fehler"], linkFehler);
    EXPECT_EQ(t.dienst.ProtokollLaenge(), vorher);  // no request to the service
  }
  {
    // Nothing listens on port 9 of the loopback: the service is unreachable.
    Programm p({.argumente = {"http://127.0.0.1:9/tandril/" + std::string(40, 'a')}});
    auto f = p.WarteAufZustand("fehler");
    ASSERT_TRUE(f);
    // rfind with position 0 tests for a prefix; the detail after the opening bracket is left open.
    EXPECT_EQ((*f)["fehler"].get<std::string>().rfind("Die Werkstatt ist gerade nicht erreichbar. Bitte prüfen Sie Ihre Internetverbindung. (", 0), 0u) << *f;
  }
}

TEST(Einladung, EinwilligungMitUndOhneSteuerung) {
  for (bool steuern : {true, false}) {
    // A fresh service and invitation for each choice, because the first round's consent uses its
    // invitation up.
    Aufbau t;
    Programm p({.argumente = {t.kurz}});
    ASSERT_TRUE(p.WarteAufZustand("einladung"));
    p.Aktion(basis::KodiereObjekt({{"a", "erlauben"}, {"steuern", steuern}}));
    auto w = p.WarteAufAnsicht([](const basis::Objekt& a) { return a["zustand"] == "warte"; });
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["steuern"], steuern);
    // registration, then consent with the choice
    basis::Objekt einwilligung;
    // "warte" can be shown before the consent has reached the service, so this polls up to 100
    // times with 50 ms between, about 5 s.
    for (int i = 0; i < 100 && einwilligung.is_null(); ++i) {
      for (auto& e : t.agentAnfragen())
        if (e["pfad"] == "/api/public/tandril/agent/einwilligung") einwilligung = e;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(einwilligung.is_null());
    EXPECT_EQ(einwilligung["koerper"]["erlaubt"], true);
    EXPECT_EQ(einwilligung["koerper"]["steuern"], steuern);
    // Read again only after the consent has been seen; the registration comes before it and must
    // be in the log by now.
    auto anfragen = t.agentAnfragen();
    EXPECT_TRUE(std::any_of(anfragen.begin(), anfragen.end(), [](auto& e) {
      return e["pfad"].template get<std::string>().ends_with("/anmelden");
    }));
    EXPECT_FALSE(std::filesystem::exists(merkDatei(p)));  // forgotten once registered
  }
}

TEST(Einladung, AnmeldungAbgewiesenZeigtDenTextDesDienstes) {
  Aufbau t;
  Programm p({.argumente = {t.kurz}});
  ASSERT_TRUE(p.WarteAufZustand("einladung"));
  // Set only after the invitation is shown and limited to the registration's path, so the check
  // succeeds and the refusal can only come from registering.
  t.dienst.Stoerung({{"pfad", "/api/public/tandril/" + t.schluessel + "/anmelden"},
                     {"art", "status"},
                     {"status", 403},
                     {"koerper", R"({"error":"Die Werkstatt hat diese Einladung zurückgezogen."})"}});
  p.Aktion(R"({"a":"erlauben","steuern":true})");
  auto f = p.WarteAufZustand("fehler");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["fehler"], "Die Werkstatt hat diese Einladung zurückgezogen.");
}

TEST(Einladung, AblehnungMitUndOhneDienst) {
  {
    Aufbau t;
    Programm p({.argumente = {t.kurz}});
    ASSERT_TRUE(p.WarteAufZustand("einladung"));
    // Without this the later check that the file is gone would also pass if it had never been
    // written.
    ASSERT_TRUE(std::filesystem::exists(merkDatei(p)));
    p.Aktion(R"({"a":"ablehnen"})");
    auto b = p.WarteAufZustand("beendet");
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)["ende"], "Sie haben die Verbindung abgelehnt. Es wurde nichts übertragen.");
    EXPECT_FALSE(std::filesystem::exists(merkDatei(p)));
    basis::Objekt einwilligung;
    for (int i = 0; i < 100 && einwilligung.is_null(); ++i) {
      for (auto& e : t.agentAnfragen())
        if (e["pfad"] == "/api/public/tandril/agent/einwilligung") einwilligung = e;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(einwilligung.is_null());
    // Compares the whole body: a refusal carries no "steuern" field.
    EXPECT_EQ(einwilligung["koerper"], basis::Objekt::parse(R"({"erlaubt":false})"));
  }
  {
    // The service goes away after the check: the refusal page appears all the same.
    std::unique_ptr<Aufbau> t = std::make_unique<Aufbau>();
    Programm p({.argumente = {t->kurz}});
    ASSERT_TRUE(p.WarteAufZustand("einladung"));
    // Destroys the service while the program still shows the invitation; the unique_ptr allows it
    // to end before the program does.
    t.reset();
    auto start = std::chrono::steady_clock::now();
    p.Aktion(R"({"a":"ablehnen"})");
    ASSERT_TRUE(p.WarteAufZustand("beendet", 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(Einladung, AbgelaufeneOderKaputteMerkdateiWirdGeloescht) {
  // Three ways for the file to be useless: a well-formed entry long expired, text that isn't JSON,
  // and JSON whose "bis" is no time.
  for (std::string inhalt : {std::string(R"({"link":"http://127.0.0.1:9/tandril/)") + std::string(40, 'a') +
                                 R"(","bis":"2020-01-01T00:00:00Z"})",
                             std::string("{kaputt"), std::string(R"({"link":"x","bis":"morgen"})")}) {
    TempOrdner heim;
    std::filesystem::create_directories(heim.Pfad() + "/.config/Velkor Tandril");
    std::string pfad = heim.Pfad() + "/.config/Velkor Tandril/einladung.json";
    std::ofstream(pfad) << inhalt;
    Programm p({.heim = heim.Pfad()});
    // Any view will do, so a program that first tried the stored link would show up here with a
    // state other than "start".
    auto a = p.WarteAufAnsicht([](const basis::Objekt&) { return true; });
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["zustand"], "start") << inhalt;
    EXPECT_FALSE(std::filesystem::exists(pfad)) << inhalt;
  }
}

TEST(Einladung, AktionsRandfaelle) {
  // The test sends "bereit" itself, so that the bad actions arrive before it.
  Programm p({.bereit = false});
  // Not JSON, an action name in the wrong case, and a string where a truth value belongs: each
  // must be dropped without a view and without ending the program.
  for (const char* text : {"kein json", R"({"a":"Bereit"})", R"({"a":"steuerung","erlaubt":"ja"})"}) p.Aktion(text);
  p.Aktion(R"({"a":"bereit"})");
  auto a = p.WarteAufAnsicht([](const basis::Objekt&) { return true; });
  ASSERT_TRUE(a);
  // Leaves time for a late view from one of the bad actions, which the count below would catch.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(p.Ansichten().size(), 1u);  // only "bereit" published
}

// The service holds the check of link A; link B, handed over by a second start meanwhile, is shown first.
// A's late reply must not bring A's page back: consent goes to the invitation the customer sees.
TEST(Einladung, SpaeteAntwortEinesErsetztenLinksAendertNichts) {
  Aufbau t;
  basis::Objekt zwei = t.dienst.NeueEinladung("Werkstatt Zwei", "Max Neu");
  t.dienst.Stoerung({{"pfad", "/api/public/tandril/" + t.schluessel}, {"art", "warte"}, {"ms", 2500}});
  Programm p({.argumente = {t.programmLink}});
  ASSERT_TRUE(p.WarteAufZustand("pruefe"));
  // Gives A's check time to reach the service, so that it is really in flight when B arrives.
  std::this_thread::sleep_for(1s);
  // Sharing the first program's home is what lets this start find it, pass the link on and exit
  // with 0.
  Programm zweiter({.argumente = {zwei["links"]["programm"].get<std::string>()}, .heim = p.Heim()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  ASSERT_TRUE(p.WarteAufAnsicht([](const basis::Objekt& a) {
    return a["zustand"] == "einladung" && a["werkstatt"] == "Werkstatt Zwei";
  }));
  std::this_thread::sleep_for(2500ms);  // A's reply has come meanwhile
  const auto ansichten = p.Ansichten();
  ASSERT_FALSE(ansichten.empty());
  EXPECT_EQ(ansichten.back()["werkstatt"], "Werkstatt Zwei");
  // Looks at every view, not just the last, so even a brief return of A's page fails. Views
  // without a workshop fall back to the empty string.
  for (const auto& a : ansichten) EXPECT_NE(a.value("werkstatt", ""), "Autohaus <Kern>") << a;

  p.Aktion(R"({"a":"erlauben","steuern":true})");
  ASSERT_TRUE(p.WarteAufZustand("warte"));
  auto einladung = [&](const std::string& k) { return t.dienst.Rufe("GET", "/api/techniker/einladungen/" + k); };
  const std::string schluesselZwei = zwei["schluessel"];
  for (int i = 0; i < 100 && einladung(schluesselZwei)["einwilligung"].is_null(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(einladung(schluesselZwei)["einwilligung"].is_null());
  // The consent went to B alone; A is still waiting.
  EXPECT_EQ(einladung(t.schluessel)["zustand"], "WARTET");
}

TEST(Einladung, EinwilligungUndAblehnungGeltenNurDerGezeigtenEinladung) {
  // The page shows A; B replaces it just before the customer's click on A's page reaches the session.
  Aufbau t;
  basis::Objekt zwei = t.dienst.NeueEinladung("Werkstatt Zwei", "Max Neu");
  Programm p({.argumente = {t.programmLink}});
  auto a = p.WarteAufZustand("einladung");
  ASSERT_TRUE(a);
  // The number ties a click to the page it was made on; the program has to compare it with the
  // invitation it shows now.
  const std::int64_t nrA = (*a)["einladung"];
  Programm zweiter({.argumente = {zwei["links"]["programm"].get<std::string>()}, .heim = p.Heim()});
  EXPECT_EQ(zweiter.kind->WarteAufEnde(5s), 0);  // handed over
  auto b = p.WarteAufAnsicht([](const basis::Objekt& v) {
    return v["zustand"] == "einladung" && v["werkstatt"] == "Werkstatt Zwei";
  });
  ASSERT_TRUE(b);
  const std::int64_t nrB = (*b)["einladung"];
  EXPECT_NE(nrA, nrB);

  // Taken once B is on display, so any reaction to the two outdated clicks raises the count.
  const std::size_t vorher = p.Ansichten().size();
  p.Aktion(basis::KodiereObjekt({{"a", "erlauben"}, {"steuern", true}, {"nr", nrA}}));
  p.Aktion(basis::KodiereObjekt({{"a", "ablehnen"}, {"nr", nrA}}));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(p.Ansichten().size(), vorher) << p.Ansichten().back();
  auto einladung = [&](const std::string& k) { return t.dienst.Rufe("GET", "/api/techniker/einladungen/" + k); };
  const std::string schluesselZwei = zwei["schluessel"];
  EXPECT_EQ(einladung(t.schluessel)["zustand"], "WARTET");
  EXPECT_EQ(einladung(schluesselZwei)["zustand"], "WARTET");

  // The same action with B's number goes through, so the number alone decided. "steuern" is false
  // here and true in the ignored click, which tells the two apart at the service.
  p.Aktion(basis::KodiereObjekt({{"a", "erlauben"}, {"steuern", false}, {"nr", nrB}}));
  ASSERT_TRUE(p.WarteAufZustand("warte"));
  for (int i = 0; i < 100 && einladung(schluesselZwei)["einwilligung"].is_null(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(einladung(schluesselZwei)["einwilligung"]["steuern"], false);
  EXPECT_EQ(einladung(t.schluessel)["zustand"], "WARTET");
}
