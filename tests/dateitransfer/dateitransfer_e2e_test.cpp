// File transfer in both directions through the real program (test platform, console host), the
// development service and the native technician.
#include <thread>

#include "dateitransfer/hilfe.h"
#include "gemeinsam/sanitizer.h"

using namespace tandril;
using namespace tandril::test;
using techniker::DateiEmpfangen;
using techniker::DateiSenden;

namespace {

const char* const pruefsummeFalsch = "Die Prüfsumme stimmt nicht. Die Datei wurde unterwegs beschädigt.";
const char* const unvollstaendig = "Die Datei kam nicht vollständig an.";

// The one file the test platform's picker wrote for the latest pick.
std::string gewaehlteDatei(Programm& p) {
  std::string neueste;
  // Starting at the smallest time lets the first match win. With >= a later entry replaces one of
  // equal time.
  auto zeit = fs::file_time_type::min();
  std::error_code f;
  // The error_code overload turns a tmp folder that cannot be read into an empty loop instead of
  // an exception.
  for (auto& o : fs::directory_iterator(p.Heim() + "/tmp", f)) {
    if (!o.path().filename().string().starts_with("tandril-pruefdatei-")) continue;
    auto d = o.path() / "Tandril Prüfdatei.txt";
    if (fs::exists(d) && fs::last_write_time(d) >= zeit) {
      zeit = fs::last_write_time(d);
      neueste = d.string();
    }
  }
  return neueste;
}

}  // namespace

TEST(ZumKunden, GespeichertGeprueftNummeriertUnterSicheremNamen) {
  Verbunden v;
  ASSERT_TRUE(v.bereit);
  struct Fall {
    DateiSenden d;
    std::string gespeichert;
  };
  // The rows share one connection and one folder, so their order matters: the third gets number 2
  // only because the first has been saved. Id 1 may be used again once its transfer has ended. The
  // fourth row has 5 * 65,536 + 17 bytes, which makes six frames; three of them arrive after the
  // end message, so the receiver must wait for them instead of failing at once.
  std::vector<Fall> faelle = {
      {{.id = 1, .name = "bericht.txt", .inhalt = zufall(200'000, 1)}, "bericht.txt"},
      {{.id = 7, .name = "..\\..\\x.exe", .inhalt = zufall(1000, 2)}, "x.exe"},
      {{.id = 1, .name = "bericht.txt", .inhalt = zufall(70'000, 3)}, "bericht (2).txt"},
      // the end message overtakes the last three frames
      {{.id = 9, .name = "spaet.bin", .inhalt = zufall(5 * 65536 + 17, 4), .endeVorLetzten = 3}, "spaet.bin"},
      {{.id = 10, .name = "leer.txt", .inhalt = ""}, "leer.txt"},
  };
  // Saved files are numbered from 1 in the order they were saved. The chat line carries this
  // number, and the zeige-datei action further down refers to it.
  int nr = 0;
  for (auto& f : faelle) {
    ++nr;
    SCOPED_TRACE(f.gespeichert);
    auto r = v.t().SendeDatei(f.d);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->angenommen);
    ASSERT_TRUE(r->fertig) << "kein datei-fertig";
    EXPECT_EQ((*r->fertig)["ok"], true);
    EXPECT_EQ((*r->fertig)["name"], f.gespeichert);
    EXPECT_FALSE(r->fertig->contains("grund"));
    // The content is read back from disk, so a positive answer alone is not enough.
    EXPECT_EQ(lies(v.downloads() + "/" + f.gespeichert), f.d.inhalt);
    std::string zeile = "Datei gespeichert: „" + f.gespeichert + "“ im Ordner Downloads.";
    ASSERT_TRUE(v.warteEnde(zeile));
    auto z = v.zeilen(zeile);
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0]["von"], "hinweis");
    EXPECT_EQ(z[0]["datei"], nr);
  }
  // The complete listing also shows that no partial file was left.
  EXPECT_EQ(namenIn(v.downloads()),
            (std::vector<std::string>{"bericht (2).txt", "bericht.txt", "leer.txt", "spaet.bin", "x.exe"}));

  // Showing a saved file: numbers out of range do nothing; a deleted file gets a notice.
  std::size_t vorher = v.jetzt()["chat"].size();
  // With five files saved, 0 and 6 lie just outside the valid range on either side.
  v.p().Aktion(R"({"a":"zeige-datei","nr":0})");
  v.p().Aktion(R"({"a":"zeige-datei","nr":6})");
  v.p().Aktion(R"({"a":"zeige-datei","nr":2})");
  // Waiting for the valid action, sent last, gives the two before it their turn before the chat is
  // counted.
  ASSERT_TRUE(v.p().WarteAufLog("Testeingabe: datei zeigen " + v.downloads() + "/x.exe"));
  EXPECT_EQ(v.jetzt()["chat"].size(), vorher);
  // Exactly one show request must have reached the platform, the one for number 2.
  auto zeigen = v.p().kind->Fehler();
  EXPECT_EQ(std::count_if(zeigen.begin(), zeigen.end(),
                          [](const std::string& z) { return z.find("datei zeigen") != std::string::npos; }),
            1);
  // Number 1 stays bound to this file after it is gone, and the chat notice is the expected
  // answer.
  fs::remove(v.downloads() + "/bericht.txt");
  v.p().Aktion(R"({"a":"zeige-datei","nr":1})");
  ASSERT_TRUE(v.warteAufZeile("Die Datei liegt nicht mehr im Ordner Downloads."));

  // Every finished transfer reported to the service once.
  std::vector<basis::Objekt> e;
  // Reports reach the service with some delay, so this asks up to 50 times, 100 ms apart, and
  // stops as soon as all five are there.
  for (int i = 0; i < 50 && e.size() < faelle.size(); ++i, std::this_thread::sleep_for(100ms)) e = v.dateiEreignisse();
  ASSERT_EQ(e.size(), faelle.size()) << basis::Objekt(e).dump();
  // Searched for rather than taken by position, so the order of reports does not matter. The name
  // is the saved one, without the folders it was sent with.
  EXPECT_NE(std::find(e.begin(), e.end(),
                      basis::Objekt::parse(R"({"groesse":1000,"name":"x.exe","ok":true,"richtung":"zum-kunden"})")),
            e.end());
}

TEST(ZumKunden, FehlerLassenNichtsZurueck) {
  // Shortens the wait for missing data to 1.5 seconds, which the second row has to sit out. Its
  // own allowance of 10 seconds is longer, so the answer arrives within it.
  Verbunden v(true, {{"TANDRIL_TESTZEIT_DATEI_DATEN", "1500"}});
  ASSERT_TRUE(v.bereit);
  struct Fall {
    DateiSenden d;
    std::string grund;
  };
  // The three rows fail in different places: the checksum after complete data, data that stays
  // away after the end message, and 1,000 bytes against an announced 990.
  std::vector<Fall> faelle = {
      {{.id = 1, .name = "falsch.bin", .inhalt = zufall(100'000), .falscherHash = true}, pruefsummeFalsch},
      // half the data, then the end: the rest never comes
      {{.id = 2, .name = "halb.bin", .inhalt = zufall(200'000), .nurBytes = 100'000, .zeit = 10s}, unvollstaendig},
      {{.id = 3, .name = "mehr.bin", .inhalt = zufall(1000), .groesse = 990}, "Es kamen mehr Daten an als angekündigt."},
  };
  for (auto& f : faelle) {
    SCOPED_TRACE(f.d.name);
    auto r = v.t().SendeDatei(f.d);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->fertig) << "kein datei-fertig";
    EXPECT_EQ((*r->fertig)["ok"], false);
    EXPECT_EQ((*r->fertig)["grund"], f.grund);
    ASSERT_TRUE(v.warteEnde("„" + f.d.name + "“ wurde nicht gespeichert. " + f.grund));
    // The partial file must be gone as well, and the next row starts from an empty folder.
    EXPECT_EQ(namenIn(v.downloads()), std::vector<std::string>{});
  }
  // The timer and nothing else answered: still exactly one result after the limit has passed again.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(v.nachrichten("datei-fertig", 2).size(), 1u);
  EXPECT_EQ(v.zeilen("„halb.bin“ wurde nicht gespeichert. " + std::string(unvollstaendig)).size(), 1u);
}

TEST(ZumKunden, EntscheidungenDesKundenUndUnpassendeRahmen) {
  // This test answers the questions itself, through the datei-antwort and datei-abbrechen actions.
  Verbunden v(false);
  ASSERT_TRUE(v.bereit);
  auto& t = v.t();
  // Waits until the customer's view shows the open question for this id. Pressing a button earlier
  // could miss it or hit a different transfer.
  auto frage = [&](std::uint32_t id) {
    return v.p().WarteAufAnsicht([&](const basis::Objekt& a) {
      return a.contains("uebertragung") && a["uebertragung"]["id"] == id && a["uebertragung"]["frage"] == true;
    });
  };

  // Withdrawn by the technician before the customer answered.
  auto r = t.SendeDatei({.id = 11, .name = "weg.txt", .inhalt = "x", .zurueckziehen = true, .zurueckziehenNach = 1s});
  ASSERT_TRUE(r);
  ASSERT_TRUE(v.warteEnde("Die Werkstatt hat die Übertragung von „weg.txt“ abgebrochen."));
  EXPECT_TRUE(v.nachrichten("datei-antwort", 11).empty());  // nothing is sent back
  EXPECT_EQ(v.zeilen("Die Werkstatt hat die Übertragung von „weg.txt“ abgebrochen.").size(), 1u);
  EXPECT_EQ(namenIn(v.downloads()), std::vector<std::string>{});

  // A second offer while the first question is open is refused; "Abbrechen" on the question declines.
  std::size_t ab = t.Anzahl();
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 21}, {"name", "eins.txt"}, {"groesse", 5}}));
  auto f = frage(21);
  ASSERT_TRUE(f);
  // The whole object is compared, so an additional or missing field in the view fails too.
  EXPECT_EQ((*f)["uebertragung"], basis::Objekt::parse(R"({"id":21,"richtung":"zum-kunden","name":"eins.txt",
      "groesse":5,"fertig":0,"frage":true,"wartet":false})"));
  // The refusal of 22 comes back at once and must not disturb the question for 21, which is
  // declined separately below.
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 22}, {"name", "zwei.txt"}, {"groesse", 5}}));
  auto besetzt = t.Warte([](const basis::Objekt& e) { return istNachricht(e, "", 22); }, 10s, ab);
  ASSERT_TRUE(besetzt);
  EXPECT_EQ(besetzt->ereignis["nachricht"], basis::Objekt::parse(
      R"({"t":"datei-antwort","id":22,"ok":false,"grund":"Beim Kunden läuft gerade schon eine Übertragung."})"));
  // offers in the other direction or beyond 2 GB
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 23}, {"name", "z"}, {"groesse", 5}, {"richtung", "zum-techniker"}}));
  v.p().Aktion(R"({"a":"datei-abbrechen"})");
  ASSERT_TRUE(v.warteAufZeile("Sie haben „eins.txt“ abgelehnt."));
  ASSERT_TRUE(t.Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-antwort", 21); }, 10s, ab));
  auto abgelehnt = v.nachrichten("datei-antwort", 21);
  // Exactly one answer, although another offer was refused in the meantime.
  ASSERT_EQ(abgelehnt.size(), 1u);
  EXPECT_EQ(abgelehnt[0], basis::Objekt::parse(R"({"t":"datei-antwort","id":21,"ok":false,"grund":"Der Kunde hat die Datei abgelehnt."})"));
  // A name with half a surrogate pair escaped is read (the broken character dropped) and asked about.
  ASSERT_TRUE(t.SendeText("steuer", R"({"t":"datei-angebot","id":25,"name":"a\udc80b.txt","groesse":5})"));
  auto halb = frage(25);
  ASSERT_TRUE(halb);
  // The question already shows the cleaned name: the lone surrogate between "a" and "b" is gone.
  EXPECT_EQ((*halb)["uebertragung"]["name"], "ab.txt");
  // Closes the question before the oversized offer follows, so that one is not made while the
  // customer is still being asked something else.
  v.p().Aktion(R"({"a":"datei-abbrechen"})");
  ASSERT_TRUE(t.Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-antwort", 25); }, 10s, ab));
  // One byte above 2^31, the first size that is refused.
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 24}, {"name", "gross"}, {"groesse", 2147483649LL}}));
  auto zuGross = t.Warte([](const basis::Objekt& e) { return istNachricht(e, "", 24); }, 10s, ab);
  ASSERT_TRUE(zuGross);
  EXPECT_EQ(zuGross->ereignis["nachricht"]["grund"], "Die Datei ist größer als 2 GB.");
  // The offer with the wrong direction gets no answer at all. Silence is only checked here, after
  // replies to later offers have come in.
  EXPECT_TRUE(v.nachrichten("datei-antwort", 23).empty());

  // Frames before acceptance, of another type or too long are dropped; the file holds only the rest.
  const std::string inhalt = zufall(70'000, 5);
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 31}, {"name", "rahmen.bin"}, {"groesse", inhalt.size()}}));
  ASSERT_TRUE(frage(31));
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(31, "vorher")));
  std::this_thread::sleep_for(1s);  // the frame is handled (and dropped) before the acceptance
  v.p().Aktion(R"({"a":"datei-antwort","erlaubt":true})");
  // The count of answers at the end shows that the second press sent nothing.
  v.p().Aktion(R"({"a":"datei-antwort","erlaubt":true})");  // the second press does nothing
  ASSERT_TRUE(t.Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-antwort", 31); }, 10s, ab));
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(31, "falscher Typ", 0x12)));
  // One byte more than the 65,536 a frame may carry.
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(31, std::string(65537, 'z'))));
  // Right type and length, but an id that belongs to no running transfer.
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(32, "andere id")));
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(31, inhalt.substr(0, 65536))));
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(31, inhalt.substr(65536))));
  // Size and checksum cover the valid content only. If one of the stray frames had been counted,
  // the size or the checksum would no longer fit and the file would not be saved.
  ASSERT_TRUE(t.Steuer({{"t", "datei-ende"}, {"id", 31}, {"sha256", techniker::Sha256(inhalt)}}));
  ASSERT_TRUE(v.warteAufZeile("Datei gespeichert: „rahmen.bin“ im Ordner Downloads."));
  EXPECT_EQ(lies(v.downloads() + "/rahmen.bin"), inhalt);
  ASSERT_TRUE(t.Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-fertig", 31); }, 10s, ab));
  EXPECT_EQ(v.nachrichten("datei-antwort", 31).size(), 1u);
  EXPECT_EQ(v.nachrichten("datei-fertig", 31).size(), 1u);

  // The customer cancels a running reception: "datei-abbruch", one notice, no partial file.
  ASSERT_TRUE(t.Steuer({{"t", "datei-angebot"}, {"id", 41}, {"name", "abbruch.bin"}, {"groesse", 200000}}));
  ASSERT_TRUE(frage(41));
  v.p().Aktion(R"({"a":"datei-antwort","erlaubt":true})");
  ASSERT_TRUE(t.Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-antwort", 41); }, 10s, ab));
  ASSERT_TRUE(t.SendeBinaer("datei", techniker::DateiRahmen(41, zufall(65536))));
  // Waits until the first frame has been counted, so the cancel meets a running reception and not
  // one that has yet to begin.
  ASSERT_TRUE(v.p().WarteAufAnsicht([](const basis::Objekt& a) {
    return a.contains("uebertragung") && a["uebertragung"]["fertig"] == 65536;
  }));
  // While data is coming in, the file is visible under its partial name only.
  EXPECT_EQ(namenIn(v.downloads()), (std::vector<std::string>{"abbruch.bin.teil", "rahmen.bin"}));
  v.p().Aktion(R"({"a":"datei-abbrechen"})");
  // The second press finds nothing left to cancel; the counts below must stay at one.
  v.p().Aktion(R"({"a":"datei-abbrechen"})");
  ASSERT_TRUE(v.warteEnde("Sie haben die Übertragung von „abbruch.bin“ abgebrochen."));
  ASSERT_TRUE(t.Warte([](const basis::Objekt& e) { return istNachricht(e, "datei-abbruch", 41); }, 10s, ab));
  // Gives a duplicate message time to arrive before the counting.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(v.nachrichten("datei-abbruch", 41).size(), 1u);
  EXPECT_EQ(v.zeilen("Sie haben die Übertragung von „abbruch.bin“ abgebrochen.").size(), 1u);
  EXPECT_EQ(namenIn(v.downloads()), std::vector<std::string>{"rahmen.bin"});
}

TEST(ZumTechniker, PruefdateiAntwortenUndFristen) {
  // Both limits shortened; long enough for a technician that answers (a sanitizer build answers later).
  const std::string frist = mitSanitizer ? "6000" : "1500";
  Verbunden v(true, {{"TANDRIL_TESTZEIT_DATEI_ANTWORT", frist}, {"TANDRIL_TESTZEIT_DATEI_BESTAETIGUNG", frist}});
  ASSERT_TRUE(v.bereit);
  auto& t = v.t();
  const std::string name = "Tandril Prüfdatei.txt";
  auto sende = [&](const DateiEmpfangen& d) {
    // Taken before the action, so the offer cannot slip by between the button press and the wait.
    std::size_t ab = t.Anzahl();
    v.p().Aktion(R"({"a":"datei-senden"})");
    return t.EmpfangeDatei(d, ab);
  };

  // Accepted: the test file arrives whole, in frames of 65,536 bytes and the rest.
  auto r = sende({});
  ASSERT_TRUE(r) << r.error();
  // The picker creates the file during the action, so its path can only be looked up afterwards.
  std::string original = lies(gewaehlteDatei(v.p()));
  // At least 300,000 bytes means at least five frames, so the checks below really see a split
  // file.
  ASSERT_GE(original.size(), 300'000u);
  EXPECT_EQ(r->angebot, (basis::Objekt{{"t", "datei-angebot"}, {"id", 2}, {"name", name},
                                       {"groesse", original.size()}, {"richtung", "zum-techniker"}}));
  EXPECT_EQ(r->daten, original);
  EXPECT_TRUE(r->hashStimmt);
  // Division rounded up: 300,000 bytes would give 365,535 / 65,536 = 5 frames.
  ASSERT_EQ(r->rahmen.size(), (original.size() + 65535) / 65536);
  // The last frame is left out because it carries the rest. Writing i + 1 < size instead of size -
  // 1 avoids an unsigned underflow on an empty list.
  for (std::size_t i = 0; i + 1 < r->rahmen.size(); ++i) EXPECT_EQ(r->rahmen[i], 65536u);
  ASSERT_TRUE(v.warteEnde("Datei gesendet: „" + name + "“."));

  struct Fall {
    DateiEmpfangen d;
    std::string hinweis;
    bool abbruch;
  };
  // abbruch is true where the customer's side gives up by itself after a time limit; it then has
  // to tell the technician. Where the technician refused or reported a failure, that side already
  // knows and no message follows. The second row sends a reason of 400 characters, of which the
  // expected text contains 299.
  std::vector<Fall> faelle = {
      {{.annehmen = false}, "„" + name + "“ wurde nicht gesendet. Die Werkstatt hat die Datei nicht angenommen.", false},
      {{.annehmen = false, .grund = std::string(400, 'g')},
       "„" + name + "“ wurde nicht gesendet. Die Werkstatt hat die Datei nicht angenommen: " + std::string(299, 'g'),
       false},
      {{.fertigOk = false, .fertigGrund = "Platte voll."}, "„" + name + "“ kam bei der Werkstatt nicht an. Platte voll.",
       false},
      {{.antworten = false}, "„" + name + "“ wurde nicht gesendet. Die Werkstatt hat nicht geantwortet.", true},
      {{.fertigSenden = false}, "„" + name + "“ wurde nicht gesendet. Die Werkstatt hat den Empfang nicht bestätigt.",
       true},
  };
  // The first transfer had id 2 and each further one adds 2, so the five rows use 4 to 12 and the
  // two blocks after them 14 and 16. A send added in between shifts the later ids.
  std::uint32_t id = 2;
  for (auto& f : faelle) {
    id += 2;
    SCOPED_TRACE(f.hinweis);
    auto e = sende(f.d);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->angebot["id"], id);
    ASSERT_TRUE(v.warteEnde(f.hinweis));
    if (f.abbruch) {
      EXPECT_TRUE(t.Warte([&](const basis::Objekt& x) { return istNachricht(x, "datei-abbruch", id); }));
    }
    std::this_thread::sleep_for(200ms);
    // The pause before this gives an unwanted or repeated message time to show up.
    EXPECT_EQ(v.nachrichten("datei-abbruch", id).size(), f.abbruch ? 1u : 0u);
    EXPECT_EQ(v.zeilen(f.hinweis).size(), 1u);
  }

  // A file that grows after it was offered.
  {
    id += 2;
    // The offer is left unanswered on purpose, so the file can be changed while the sender is
    // waiting.
    auto e = sende({.antworten = false});
    ASSERT_TRUE(e);
    // Appended after the size was announced and before the acceptance. The acceptance has to
    // follow within the shortened answer limit, or the sender would report a missing answer
    // instead.
    std::ofstream(gewaehlteDatei(v.p()), std::ios::app) << "noch eine Zeile\n";
    ASSERT_TRUE(t.Steuer({{"t", "datei-antwort"}, {"id", id}, {"ok", true}}));
    ASSERT_TRUE(v.warteAufZeile("„" + name + "“ wurde nicht gesendet. Die Datei hat sich während des Sendens verändert."));
    EXPECT_TRUE(t.Warte([&](const basis::Objekt& x) { return istNachricht(x, "datei-abbruch", id); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(v.nachrichten("datei-abbruch", id).size(), 1u);
    // Without an end message the technician cannot mistake the changed file for a finished
    // transfer.
    EXPECT_TRUE(v.nachrichten("datei-ende", id).empty());
  }
  // The customer cancels while waiting for the answer.
  {
    id += 2;
    auto e = sende({.antworten = false});
    ASSERT_TRUE(e);
    // Both the id and the waiting state are checked, so the cancel hits this transfer while its
    // answer is still outstanding.
    ASSERT_TRUE(v.p().WarteAufAnsicht([&](const basis::Objekt& a) {
      return a.contains("uebertragung") && a["uebertragung"]["wartet"] == true && a["uebertragung"]["id"] == id;
    }));
    v.p().Aktion(R"({"a":"datei-abbrechen"})");
    ASSERT_TRUE(v.warteAufZeile("Sie haben die Übertragung von „" + name + "“ abgebrochen."));
    // past the shortened answer limit: the task ended silently
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(frist) + 500));
    EXPECT_EQ(v.nachrichten("datei-abbruch", id).size(), 1u);
    EXPECT_EQ(v.zeilen("Sie haben die Übertragung von „" + name + "“ abgebrochen.").size(), 1u);
    // The one line found here stems from the unanswered row of the table. A second would mean that
    // the cancelled send still ran into its limit.
    EXPECT_TRUE(v.zeilen("„" + name + "“ wurde nicht gesendet. Die Werkstatt hat nicht geantwortet.").size() == 1u);
  }
  EXPECT_FALSE(fs::exists(v.downloads()));  // sending writes nothing to the customer's disk
}

TEST(Verbindung, WegWaehrendDerUebertragungInBeideRichtungen) {
  Verbunden v;
  ASSERT_TRUE(v.bereit);
  auto& t = v.t();
  // Incoming: half the data, then the technician's side closes the connection ("neu").
  auto r = t.SendeDatei({.id = 5, .name = "teil.bin", .inhalt = zufall(300'000), .nurBytes = 131072,
                         .ohneEnde = true, .aufFertigWarten = false});
  ASSERT_TRUE(r);
  // 131,072 of 300,000 bytes are sent without an end message. Waiting for progress ensures that
  // the connection is lost in the middle of a reception.
  ASSERT_TRUE(v.p().WarteAufAnsicht([](const basis::Objekt& a) {
    return a.contains("uebertragung") && a["uebertragung"]["fertig"].get<std::int64_t>() > 0;
  }));
  ASSERT_TRUE(t.SendeNeu());
  const std::string weg = "Die Übertragung von „teil.bin“ wurde unterbrochen.";
  ASSERT_TRUE(v.warteEnde(weg));
  // An interrupted reception leaves no partial file either.
  EXPECT_EQ(namenIn(v.downloads()), std::vector<std::string>{});

  // Outgoing: offered, then the connection goes.
  ASSERT_TRUE(v.Verbinde());
  // Counted after reconnecting, so only events of the new connection are searched for the offer.
  std::size_t ab = t.Anzahl();
  v.p().Aktion(R"({"a":"datei-senden"})");
  auto e = t.EmpfangeDatei({.antworten = false}, ab);
  ASSERT_TRUE(e) << e.error();
  ASSERT_TRUE(t.SendeNeu());
  const std::string name = "Tandril Prüfdatei.txt";
  // The loss can be reported in either of two wordings. Both are accepted, but only one of them
  // may appear for the transfer.
  const std::string a = "Die Übertragung von „" + name + "“ wurde unterbrochen.";
  const std::string b = "„" + name + "“ wurde nicht gesendet. Die Verbindung wurde unterbrochen.";
  ASSERT_TRUE(v.p().WarteAufAnsicht([&](const basis::Objekt& x) {
    for (auto& z : x["chat"])
      if (z["text"] == a || z["text"] == b) return true;
    return false;
  }));
  // Leaves time for the second wording to turn up, which would raise the sum below to 2.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(v.zeilen(a).size() + v.zeilen(b).size(), 1u);
  // Losing the connection again must not repeat the notice about the first file.
  EXPECT_EQ(v.zeilen(weg).size(), 1u);
}
