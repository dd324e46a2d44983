// The control channel and the end of a session, end to end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// Both fields must match exactly, so a line that was not trimmed or was cut at another place does
// not count as found.
bool hatZeile(const basis::Objekt& a, const std::string& von, const std::string& text) {
  for (const auto& z : a["chat"])
    if (z.value("von", "") == von && z.value("text", "") == text) return true;
  return false;
}

std::optional<basis::Objekt> warteZeile(Sitzung& s, const std::string& von, const std::string& text) {
  return s.programm->WarteAufAnsicht([&](const basis::Objekt& a) { return hatZeile(a, von, text); });
}

const char* const eigenesEnde = "Sie haben die Sitzung beendet. Die Werkstatt hat keinen Zugriff mehr.";
const char* const endeVonDort = "Die Werkstatt hat die Sitzung beendet und hat keinen Zugriff mehr.";

}  // namespace

TEST(Steuer, HalloPingUndChat) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  auto hallo = s.techniker->WarteSteuer("hallo");
  ASSERT_TRUE(hallo);
  utsname u{};
  uname(&u);
  // gethostname may leave a truncated name without a terminator; the zeroed buffer and the length
  // one short of its size keep the last byte zero.
  char rechner[256] = {};
  gethostname(rechner, sizeof rechner - 1);
  EXPECT_EQ((*hallo)["version"], "1.0.0");
  EXPECT_EQ((*hallo)["system"], std::string("linux ") + u.release);
  EXPECT_EQ((*hallo)["rechner"], rechner);
  EXPECT_EQ((*hallo)["bildschirme"],
            basis::Objekt::parse(R"([{"id":"test1","name":"Testbild","breite":1280,"hoehe":800,"skalierung":1,)"
                                 R"("haupt":true},{"id":"test2","name":"Zweites Testbild","breite":1024,"hoehe":768,)"
                                 R"("skalierung":1,"haupt":false}])"));
  EXPECT_EQ((*hallo)["bildschirm"], "test1");
  EXPECT_EQ((*hallo)["steuern"], true);

  // The fraction shows that the time stamp comes back unchanged: a program that kept it as an
  // integer would answer 1712.
  ASSERT_TRUE(s.techniker->Steuer({{"t", "ping"}, {"ts", 1712.5}}));
  auto pong = s.techniker->WarteSteuer("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["ts"], 1712.5);

  // technician to customer: blank ignored, long text cut, a cut inside an umlaut drops it whole
  const std::string nurLeerraum = "\u00a0\u2003\u3000";  // no-break, em and ideographic space
  ASSERT_TRUE(s.techniker->Steuer({{"t", "chat"}, {"text", "   "}}));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "chat"}, {"text", nurLeerraum}}));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "chat"}, {"text", "\u00a0Guten Tag\u202f"}}));
  ASSERT_TRUE(warteZeile(s, "werkstatt", "Guten Tag"));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "chat"}, {"text", std::string(2001, 'a')}}));
  ASSERT_TRUE(warteZeile(s, "werkstatt", std::string(1999, 'a')));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "chat"}, {"text", std::string(1999, 'b') + "ü"}}));
  ASSERT_TRUE(warteZeile(s, "werkstatt", std::string(1999, 'b')));
  // the views are kept in a local: a range over a member of the temporary list would outlive the list
  const auto ansichten = s.programm->Ansichten();
  for (const auto& z : ansichten.back()["chat"]) {
    // The default "x" lets a line without a text field pass, so this fails just for a text that is
    // present and empty. The next check catches Unicode spaces that were taken for content.
    EXPECT_NE(z.value("text", "x"), "");
    EXPECT_NE(z.value("text", ""), nurLeerraum);
  }

  // customer to technician
  s.programm->Aktion(R"({"a":"chat","text":"Hallo Werkstatt"})");
  auto chat = s.techniker->WarteSteuer("chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ((*chat)["text"], "Hallo Werkstatt");
  EXPECT_TRUE(warteZeile(s, "kunde", "Hallo Werkstatt"));
}

TEST(Steuer, ZwischenablageNurMitSteuerung) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  // This session still allows control, as "steuern" in the greeting of the test above shows, so
  // the text is set and the customer is told. The umlauts and the emoji, four bytes in UTF-8, must
  // come through whole.
  ASSERT_TRUE(s.techniker->Steuer({{"t", "zwischenablage"}, {"text", "Grüße 😀"}}));
  EXPECT_TRUE(s.programm->WarteAufLog("Testeingabe: zwischenablage Grüße 😀"));
  EXPECT_TRUE(warteZeile(s, "hinweis", "Die Werkstatt hat Text in Ihre Zwischenablage gelegt."));

  s.programm->Aktion(R"({"a":"steuerung","erlaubt":false})");
  // Waiting for this message makes sure the withdrawal has taken effect. Without it the next
  // clipboard text could overtake the customer's action and still be accepted.
  ASSERT_TRUE(s.techniker->WarteSteuer("steuerung"));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "zwischenablage"}, {"text", "nicht erlaubt"}}));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "ping"}, {"ts", 1}}));  // handled after the clipboard message
  ASSERT_TRUE(s.techniker->WarteSteuer("pong"));
  // The absence means something just because the pong has arrived: by then the refused text has
  // been handled, and setting it would have left a log line like the one awaited above.
  for (const auto& z : s.programm->kind->Fehler()) EXPECT_EQ(z.find("nicht erlaubt"), std::string::npos);

  // Control is still withdrawn here. The customer's own sending does not depend on it, only the
  // direction from the technician does.
  s.programm->Aktion(R"({"a":"zwischenablage"})");
  auto ablage = s.techniker->WarteSteuer("zwischenablage");
  ASSERT_TRUE(ablage);
  EXPECT_EQ((*ablage)["text"], "Text aus der Testablage");
  EXPECT_TRUE(warteZeile(s, "hinweis", "Ihre Zwischenablage wurde an die Werkstatt geschickt."));
}

// One end is checked in three places: the message to the technician, the page the customer sees
// and the service's record of the invitation.
TEST(Ende, KundeBeendetWaehrendVerbunden) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
  s.programm->Aktion(R"({"a":"beenden"})");
  auto ende = s.techniker->WarteSteuer("ende");
  ASSERT_TRUE(ende);
  // The whole object is compared, so an additional field in the message would fail too.
  EXPECT_EQ(*ende, basis::Objekt::parse(R"({"t":"ende","grund":"vom Kunden beendet"})"));
  auto b = s.programm->WarteAufZustand("beendet");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["ende"], eigenesEnde);
  auto e = s.Einladung();
  EXPECT_EQ(e["grund"], "vom Kunden beendet");
  EXPECT_EQ(e["zustand"], "BEENDET");
}

// After the end, by either side, a new link starts a session of its own: nothing of the old one shows,
// and consent registers the new invitation.
TEST(Ende, NeuerLinkNachDemEndeBeginntEineNeueSitzung) {
  for (bool vonDort : {false, true}) {
    SCOPED_TRACE(vonDort ? "die Werkstatt beendet" : "der Kunde beendet");
    Sitzung s;
    ASSERT_TRUE(s.Verbinde());
    // Makes sure the old session has at least one chat line; otherwise the check for an empty chat
    // further down would prove nothing.
    ASSERT_TRUE(warteZeile(s, "hinweis", "Die Werkstatt ist verbunden."));
    if (vonDort) ASSERT_TRUE(s.techniker->Steuer({{"t", "ende"}}));
    else s.programm->Aktion(R"({"a":"beenden"})");
    ASSERT_TRUE(s.programm->WarteAufZustand("beendet"));
    const std::string alteWerkstatt = s.programm->Ansichten().back().value("werkstatt", "");
    // With an empty old name, the comparison at the end of the view check would fail for views
    // that carry no name at all.
    ASSERT_FALSE(alteWerkstatt.empty());

    auto neu = s.dienst.NeueEinladung("Werkstatt Zwei", "Max Neu");
    const std::string schluessel = neu["schluessel"];
    // Marks where the new session's output begins. The number serves as the start of the later
    // waits and as an index into Ansichten(), so it relies on one view per line of output.
    std::size_t ab = s.programm->kind->Ausgabe().size();
    s.programm->Aktion(basis::KodiereObjekt({{"a", "link"}, {"text", neu["links"]["kurz"]}}));
    // Accepting "fehler" as well ends the wait at once when the link is refused, and the check
    // below then prints the view instead of running into the 20 s limit.
    auto e = s.programm->WarteAufAnsicht(
        [](const basis::Objekt& a) { return a["zustand"] == "einladung" || a["zustand"] == "fehler"; }, 20s, ab);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["zustand"], "einladung") << *e;
    EXPECT_EQ((*e)["werkstatt"], "Werkstatt Zwei");
    EXPECT_EQ((*e)["steuern"], true);
    EXPECT_TRUE((*e)["chat"].empty()) << *e;
    for (const char* alt : {"ende", "code", "seit", "weg", "uebertragung"}) EXPECT_FALSE(e->contains(alt)) << alt;
    const auto ansichten = s.programm->Ansichten();
    // Goes through every view since the link was entered, not just the invitation page, so a short
    // flash of the old name is found too.
    for (std::size_t i = ab; i < ansichten.size(); ++i) EXPECT_NE(ansichten[i].value("werkstatt", ""), alteWerkstatt);

    s.programm->Aktion(R"({"a":"erlauben","steuern":true})");
    // The start index matters here: the first session also passed through "warte", and its old
    // view would otherwise satisfy the wait.
    ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return a["zustand"] == "warte"; }, 20s, ab));
    auto einladung = [&] { return s.dienst.Rufe("GET", "/api/techniker/einladungen/" + schluessel); };
    // The page shows "warte" before the consent has reached the service, so the record is polled,
    // 100 times at 50 ms, about 5 s plus the calls themselves.
    for (int i = 0; i < 100 && einladung()["einwilligung"].is_null(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(einladung()["einwilligung"].is_null());
  }
}

// After consent the service learns of the end although no technician is connected. On the
// invitation page, before any consent, closing the window leaves the service's log unchanged.
TEST(Ende, InWarteNurDerDienstBeimEinladenNichts) {
  {
    Sitzung s;
    ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
    // registered and consented (the consent is sent once the program holds its agent key)
    for (int i = 0; i < 100 && s.Einladung()["einwilligung"].is_null(); ++i) std::this_thread::sleep_for(50ms);
    s.programm->Aktion(R"({"a":"beenden"})");
    ASSERT_TRUE(s.programm->WarteAufZustand("beendet"));
    EXPECT_EQ(s.Einladung()["grund"], "vom Kunden beendet");
  }
  {
    Sitzung s({.automatisch = false});
    ASSERT_TRUE(s.programm->WarteAufZustand("einladung"));
    // Showing the invitation has already caused calls for this key or may have, so the count
    // before closing is the reference, not zero.
    auto vorher = s.dienst.Protokoll(s.schluessel).size();
    s.programm->kind->SchliesseEingabe();  // the window closes on the invitation page
    EXPECT_EQ(s.programm->kind->WarteAufEnde(), 0);
    EXPECT_EQ(s.dienst.Protokoll(s.schluessel).size(), vorher);  // nothing sent
  }
}

TEST(Ende, TechnikerBeendetDannSchliessen) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(s.techniker->Steuer({{"t", "ende"}}));
  auto b = s.programm->WarteAufZustand("beendet");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["ende"], endeVonDort);
  // Closing the input is a second end on top of the technician's. The last view must keep the
  // first end's text, and the program still exits with 0.
  s.programm->kind->SchliesseEingabe();
  EXPECT_EQ(s.programm->kind->WarteAufEnde(), 0);
  auto letzte = s.programm->Ansichten().back();
  EXPECT_EQ(letzte["ende"], endeVonDort);
  EXPECT_NE(s.Einladung()["grund"], "Programm geschlossen");  // the second end did nothing
}

// Which side wins is left open. Either closing text is right, but the page must not change from
// one to the other.
TEST(Ende, BeideZugleichEinSchlusstext) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
  // The result is dropped on purpose: if the customer's end comes first, the channel may be gone
  // and the sending may fail.
  std::thread technikerEnde([&] { (void)s.techniker->Steuer({{"t", "ende"}}); });
  s.programm->Aktion(R"({"a":"beenden"})");
  technikerEnde.join();
  ASSERT_TRUE(s.programm->WarteAufZustand("beendet"));
  // Leaves time for the losing end to show a second page before the views are collected. The set
  // folds repeated views with the same text into one entry.
  std::this_thread::sleep_for(500ms);
  std::set<std::string> texte;
  for (const auto& a : s.programm->Ansichten())
    if (a["zustand"] == "beendet") texte.insert(a.value("ende", ""));
  ASSERT_EQ(texte.size(), 1u);
  EXPECT_TRUE(*texte.begin() == eigenesEnde || *texte.begin() == endeVonDort);
}

// The customer ends or closes while registration or consent waits for the service: the cancelled call
// is no error, the end page stays.
TEST(Ende, WaehrendDerDienstHaengtBleibtDieEndseite) {
  struct Fall {
    std::string pfad;  // below /api/public/tandril/, K for the invitation's key
    bool schliessen;
  } faelle[] = {{"K/anmelden", false}, {"K/anmelden", true}, {"agent/einwilligung", false}, {"agent/einwilligung", true}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + (f.schliessen ? " schliessen" : " beenden"));
    Sitzung s({.automatisch = false});
    ASSERT_TRUE(s.programm->WarteAufZustand("einladung"));
    // Removing the first character drops just the K and keeps the slash: "K/anmelden" becomes the
    // key followed by "/anmelden". The consent path holds no key and is used as it stands.
    std::string pfad = "/api/public/tandril/" + (f.pfad.starts_with("K/") ? s.schluessel + f.pfad.substr(1) : f.pfad);
    s.dienst.Stoerung({{"pfad", pfad}, {"art", "warte"}, {"ms", 4000}});
    s.programm->Aktion(R"({"a":"erlauben","steuern":true})");
    // The page changes to "warte" while the service still holds the call, so the state alone does
    // not show that registration or consent succeeded.
    ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
    std::this_thread::sleep_for(500ms);  // the held call is under way
    if (f.schliessen) {
      s.programm->kind->SchliesseEingabe();
      ASSERT_EQ(s.programm->kind->WarteAufEnde(5s), 0);
    } else {
      s.programm->Aktion(R"({"a":"beenden"})");
      ASSERT_TRUE(s.programm->WarteAufZustand("beendet"));
      // Gives the cancelled call time to report itself. About 1.2 s of the 4 s hold have passed by
      // then, so an error page seen here would come from the cancellation and not from a reply.
      std::this_thread::sleep_for(700ms);
    }
    const auto ansichten = s.programm->Ansichten();
    ASSERT_FALSE(ansichten.empty());
    // All views are searched, because an error page that the end page soon replaced would not show
    // in the last one.
    for (const auto& a : ansichten) EXPECT_NE(a["zustand"], "fehler") << a;
    EXPECT_EQ(ansichten.back()["zustand"], "beendet");
    EXPECT_EQ(ansichten.back()["ende"], eigenesEnde);
  }
}

// The refusal's message to a hanging service is abandoned when the program closes.
TEST(Ende, NachAblehnungBeiHaengendemDienstSchliesstDasProgrammSofort) {
  // The end page appears without waiting for the service, which is held for 15 s. Some 14.7 s of
  // that remain when the input closes, so an exit within 2 s means the program did not wait for
  // the reply.
  Sitzung s({.automatisch = false});
  ASSERT_TRUE(s.programm->WarteAufZustand("einladung"));
  s.dienst.Stoerung({{"pfad", "/api/public/tandril/" + s.schluessel + "/anmelden"}, {"art", "warte"}, {"ms", 15000}});
  s.programm->Aktion(R"({"a":"ablehnen"})");
  ASSERT_TRUE(s.programm->WarteAufZustand("beendet"));
  std::this_thread::sleep_for(300ms);  // the refusal waits for the service
  auto start = std::chrono::steady_clock::now();
  s.programm->kind->SchliesseEingabe();
  EXPECT_EQ(s.programm->kind->WarteAufEnde(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Control messages right behind the technician's "ende" find the session ended: no chat line, no
// hardware question on the end page.
TEST(Ende, NachDemEndeDesTechnikersWirdNichtsMehrBehandelt) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  // Pings first keep the program busy, so the messages behind the "ende" are there before it is handled.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(s.techniker->Steuer({{"t", "ping"}, {"ts", i}}));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "ende"}}));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "chat"}, {"text", "nach dem Ende"}}));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "hardware-start"}}));
  ASSERT_TRUE(s.programm->WarteAufZustand("beendet"));
  // An absence is checked below, so late views need time to appear first.
  std::this_thread::sleep_for(1s);
  bool nachEnde = false;
  for (const auto& a : s.programm->Ansichten()) {
    EXPECT_FALSE(hatZeile(a, "werkstatt", "nach dem Ende")) << a;
    nachEnde = nachEnde || a["zustand"] == "beendet";
    // The hardware question is checked from the first end page onwards, while the chat line must
    // be missing from every view. A view without the field counts as not asking.
    if (nachEnde) {
      EXPECT_EQ(a.value("hardwareFrage", false), false) << a;
    }
  }
  EXPECT_EQ(s.programm->Ansichten().back()["ende"], endeVonDort);
}

// Logout and shutdown send SIGTERM, SIGHUP or SIGINT: the session ends as when the window is closed.
TEST(Ende, AbmeldesignalBeendetWieDasSchliessen) {
  // Each signal ends the program, so each pass needs a session of its own.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Sitzung s;
    ASSERT_TRUE(s.Verbinde());
    ASSERT_EQ(kill(s.programm->kind->Pid(), signal), 0);
    auto ende = s.techniker->WarteSteuer("ende", 5s);
    ASSERT_TRUE(ende);
    // This reason tells closing apart from the end button, which gives "vom Kunden beendet" above.
    EXPECT_EQ((*ende)["grund"], "Programm geschlossen");
    // Exit code 0 shows that the program caught the signal and finished in order; the default
    // action of these three signals would have killed it.
    EXPECT_EQ(s.programm->kind->WarteAufEnde(5s), 0);
    auto e = s.Einladung();
    EXPECT_EQ(e["zustand"], "BEENDET");
    EXPECT_EQ(e["grund"], "Programm geschlossen");
  }
}
