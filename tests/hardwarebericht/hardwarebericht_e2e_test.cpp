// The hardware report: question, refusal, consent with delivery to technician and service, failure.
#include <gtest/gtest.h>

#include "gemeinsam/sitzung.h"

using namespace tandril;
using namespace tandril::test;

namespace {

const char* const uebertragen = "Die Hardwaredaten wurden an die Werkstatt übertragen.";
const char* const nichtGelesen = "Die Hardware ließ sich nicht lesen. Die Werkstatt wurde informiert.";

// False for an empty chat: that check comes first so that back() is never called on an empty list.
// The text must match exactly, and a later chat line makes this false again.
bool letzteZeile(const basis::Objekt& a, const std::string& text) {
  return !a["chat"].empty() && a["chat"].back().value("text", "") == text;
}

// Counts over the whole event record, so a repeated refusal shows up here, while a single
// WarteSteuer only proves that one arrived.
int fehlerMeldungen(techniker::Techniker& t) {
  int n = 0;
  for (const auto& e : t.Ereignisse())
    if (e.value("art", "") == "steuer" && e["nachricht"].value("t", "") == "hardware-fehler") ++n;
  return n;
}

}  // namespace

TEST(Hardwarebericht, AblehnungEinmalUndNichtsGestartet) {
  // With automatisch off the test answers each question itself, so the hardware question stays
  // open until the action below.
  Sitzung s({.automatisch = false});
  ASSERT_TRUE(s.programm->WarteAufZustand("einladung"));
  s.programm->Aktion(R"({"a":"erlauben","steuern":true})");
  ASSERT_TRUE(s.programm->WarteAufZustand("warte"));
  ASSERT_TRUE(s.techniker->Biete());
  ASSERT_TRUE(s.programm->WarteAufZustand("aktiv", 30s));
  ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "hardware-start"}}));
  ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return a["hardwareFrage"] == true; }));
  s.programm->Aktion(R"({"a":"hardware","erlaubt":false})");
  auto f = s.techniker->WarteSteuer("hardware-fehler");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["text"], "Der Kunde hat die Hardwareprüfung abgelehnt.");
  auto a = s.programm->WarteAufAnsicht(
      [](const basis::Objekt& a) { return a["hardwareFrage"] == false && a["hardwareLaeuft"] == false; });
  ASSERT_TRUE(a);
  // Gives a second error message or a wrongly started report half a second to arrive before the
  // two checks below. The last one uses a wait of 0 ms because the time has already been spent
  // here.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fehlerMeldungen(*s.techniker), 1);
  EXPECT_FALSE(s.techniker->WarteSteuer("hardware", 0ms));
}

TEST(Hardwarebericht, ZustimmungLiefertAnTechnikerUndDienst) {
  Sitzung s;
  ASSERT_TRUE(s.Verbinde());
  ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
  ASSERT_TRUE(s.techniker->Steuer({{"t", "hardware-start"}}));
  ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return a["hardwareLaeuft"] == true; }));
  auto bericht = s.techniker->WarteSteuer("hardware", 90s);
  ASSERT_TRUE(bericht);
  ASSERT_TRUE((*bericht)["bericht"].is_object());
  EXPECT_TRUE((*bericht)["bericht"].contains("system"));
  // Wait for the customer's line before asking the service, as the technician's copy alone does
  // not show that the upload is done.
  ASSERT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return letzteZeile(a, uebertragen); }));
  auto beimDienst = s.dienst.Rufe("GET", "/api/techniker/einladungen/" + s.schluessel + "/hardware");
  ASSERT_FALSE(beimDienst.dump().empty());
  // Compares serialised text, so the report may sit inside a larger answer, but its keys, values
  // and their order must equal what the technician received.
  EXPECT_NE(beimDienst.dump().find((*bericht)["bericht"].dump()), std::string::npos);
  EXPECT_EQ(s.programm->Ansichten().back()["hardwareLaeuft"], false);
}

TEST(Hardwarebericht, LesefehlerUndHochladefehler) {
  {
    // A survey limit of 1 ms: the survey fails with its time-limit text.
    Sitzung s({.umgebung = {{"TANDRIL_TESTZEIT_HARDWARE", "1"}}});
    ASSERT_TRUE(s.Verbinde());
    ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
    ASSERT_TRUE(s.techniker->Steuer({{"t", "hardware-start"}}));
    auto f = s.techniker->WarteSteuer("hardware-fehler", 30s);
    ASSERT_TRUE(f);
    // Searching backwards from position 0 can only match at the start: the result is 0 for this
    // prefix and npos otherwise. The size check that follows demands a reason after it.
    EXPECT_EQ((*f)["text"].get<std::string>().rfind("Die Hardware ließ sich nicht lesen: ", 0), 0u);
    EXPECT_GT((*f)["text"].get<std::string>().size(), std::string("Die Hardware ließ sich nicht lesen: ").size());
    // the customer reads it too, once the banner has gone
    auto a = s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return letzteZeile(a, nichtGelesen); });
    ASSERT_TRUE(a);
    // Read from the same view that carries the line, so the line and the cleared flag must appear
    // together.
    EXPECT_EQ((*a)["hardwareLaeuft"], false);
    EXPECT_EQ((*a)["chat"].back()["von"], "hinweis");
  }
  {
    Sitzung s;
    ASSERT_TRUE(s.Verbinde());
    ASSERT_TRUE(s.techniker->WarteSteuer("hallo"));
    // Set before the start so that the upload meets the 500. The technician still gets the report
    // and the customer still reads the success line; the failure shows only in the program's log.
    s.dienst.Stoerung({{"pfad", "/api/public/tandril/agent/hardware"}, {"art", "status"}, {"status", 500}});
    ASSERT_TRUE(s.techniker->Steuer({{"t", "hardware-start"}}));
    ASSERT_TRUE(s.techniker->WarteSteuer("hardware", 90s));
    EXPECT_TRUE(s.programm->WarteAufAnsicht([](const basis::Objekt& a) { return letzteZeile(a, uebertragen); }));
    EXPECT_TRUE(s.programm->WarteAufLog("Hardwarebericht: "));
  }
}
