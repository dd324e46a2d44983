/*
 * Feeds JSON texts, such as a query of a Windows computer delivers, to the evaluation and checks
 * the resulting report or error. `kodiert` covers the path from fixture file to encoded report and
 * serves the tests of whole computers. The later tests write small inputs inline to cover the
 * shapes a list can take and the texts that must be rejected. A missing fixture file reads as an
 * empty text, so it shows up as an evaluation error in the comparison.
 */
#include <gtest/gtest.h>

#include "hardware/fixtur.h"
#include "hardware/windows_auswertung.h"

namespace h = tandril::hardware;
namespace b = tandril::basis;
using h::test::LiesFixtur;

namespace {

// An error is returned as text too, so the failing comparison prints the reason and no caller has
// to unpack a result.
std::string kodiert(const std::string& fixtur) {
  auto r = h::WindowsAuswerten(LiesFixtur(fixtur));
  if (!r) return "Fehler: " + r.error();
  // Fixed after the evaluation, because the time of the run would differ from the expected text.
  r->Erstellt = "2026-11-02T13:05:09Z";
  return b::Kodiere(*r);
}

// The tail of a disk for which no counters were delivered, from "neuZugewiesen" to the closing
// brace. What follows it has to begin with a comma or the bracket that ends the list.
constexpr const char* ohneZaehler =
    R"x("neuZugewiesen":null,"temperaturC":null,"reserveProzent":null,"reserveSchwelleProzent":null,)x"
    R"x("geschriebenBytes":null,"gelesenBytes":null,"einschaltungen":null,"unsichereAbschaltungen":null,)x"
    R"x("medienfehler":null,"kritischeWarnung":null})x";

}  // namespace

// Two DIMMs, an NVMe and a failing SATA disk, a USB disk and a card reader (both left out), no battery.
TEST(Windows, DesktopOhneAkku) {
  // No battery gives "akku":null, and the computer's missing serial number leaves no key behind.
  // The first disk has 0 media errors, which is a reading and not null. Both disks carry hours and
  // temperatures, so there are no notes.
  EXPECT_EQ(kodiert("windows/desktop.json"),
            R"x({"erstellt":"2026-11-02T13:05:09Z","system":{"name":"Windows 11 Pro (10.0.22631)",)x"
            R"x("hersteller":"Micro-Star International Co., Ltd.","modell":"MS-7C91",)x"
            R"x("prozessor":"AMD Ryzen 7 5800X 8-Core Processor","kerne":8,"aktivierungssperre":null},)x"
            R"x("speicher":{"gesamtBytes":34359738368,"module":[)x"
            R"x({"groesseBytes":17179869184,"typ":"DDR4","geschwindigkeit":"3200 MT/s","hersteller":"Kingston"},)x"
            R"x({"groesseBytes":17179869184,"typ":"DDR4","geschwindigkeit":"3200 MT/s","hersteller":"Kingston"}]},)x"
            R"x("datentraeger":[{"name":"Samsung SSD 980 PRO 1TB","groesseBytes":1000204886016,"art":"SSD",)x"
            R"x("smart":"OK","betriebsstunden":5120,"abnutzungProzent":2,"neuZugewiesen":null,"temperaturC":38,)x"
            R"x("reserveProzent":null,"reserveSchwelleProzent":null,"geschriebenBytes":null,"gelesenBytes":null,)x"
            R"x("einschaltungen":1033,"unsichereAbschaltungen":null,"medienfehler":0,"kritischeWarnung":null},)x"
            R"x({"name":"ST2000DM008-2FR102","groesseBytes":2000398934016,"art":"HDD","smart":"FEHLER",)x"
            R"x("betriebsstunden":21034,"abnutzungProzent":null,"neuZugewiesen":null,"temperaturC":31,)x"
            R"x("reserveProzent":null,"reserveSchwelleProzent":null,"geschriebenBytes":null,"gelesenBytes":null,)x"
            R"x("einschaltungen":2210,"unsichereAbschaltungen":null,"medienfehler":12,"kritischeWarnung":null}],)x"
            R"x("akku":null,"temperaturen":[{"name":"Temperaturzone TZ00","c":26.9}],"hinweise":[]})x");
}

// Byte-order mark and blank lines before the JSON, single objects instead of arrays, two batteries of
// which only the first entry of each list counts, a zone that rounds to 120 °C and is dropped.
TEST(Windows, LaptopMitZweiAkkus) {
  // Health is 21420 / 24000 = 89.25 %, rounded to 89. The disk has no temperature, but the
  // remaining zone THM0 does, and that is enough to avoid the note on temperatures. Its error
  // count is null, since none was delivered, unlike the 0 on the desktop.
  EXPECT_EQ(kodiert("windows/laptop.json"),
            R"x({"erstellt":"2026-11-02T13:05:09Z","system":{"name":"Windows 10 Pro (10.0.19045)",)x"
            R"x("hersteller":"LENOVO","modell":"20L7001XGE","seriennummer":"PF1ABC2D",)x"
            R"x("prozessor":"Intel(R) Core(TM) i5-8350U CPU @ 1.70GHz","kerne":4,"aktivierungssperre":null},)x"
            R"x("speicher":{"gesamtBytes":17179869184,"module":[{"groesseBytes":17179869184,"typ":"DDR4",)x"
            R"x("geschwindigkeit":"2400 MT/s","hersteller":"Samsung"}]},)x"
            R"x("datentraeger":[{"name":"SAMSUNG MZVLB512HAJQ-000L7","groesseBytes":512110190592,"art":"SSD",)x"
            R"x("smart":"OK","betriebsstunden":8123,"abnutzungProzent":3,"neuZugewiesen":null,"temperaturC":null,)x"
            R"x("reserveProzent":null,"reserveSchwelleProzent":null,"geschriebenBytes":null,"gelesenBytes":null,)x"
            R"x("einschaltungen":2954,"unsichereAbschaltungen":null,"medienfehler":null,"kritischeWarnung":null}],)x"
            R"x("akku":{"vorhanden":true,"zyklen":312,"designMah":24000,"istMah":21420,"gesundheitProzent":89,)x"
            R"x("temperaturC":null,"laedt":false,"einheit":"mWh"},)x"
            R"x("temperaturen":[{"name":"Temperaturzone THM0","c":40.1}],"hinweise":[]})x");
}

// Without administrator rights: no counters, no zones, no battery capacities; both notes.
TEST(Windows, OhneAdministratorrechte) {
  // The battery is reported as present with null values, which differs from having none. The
  // memory type is unknown, so its key is missing. The first piece is wrapped in std::string
  // because two plain character pointers cannot be joined with +.
  EXPECT_EQ(kodiert("windows/ohne_admin.json"),
            std::string(R"x({"erstellt":"2026-11-02T13:05:09Z","system":{"name":"Windows 11 Home (10.0.26100)",)x"
                        R"x("hersteller":"HP","modell":"HP Laptop 15s-fq5xxx","seriennummer":"5CD2431XYZ",)x"
                        R"x("prozessor":"12th Gen Intel(R) Core(TM) i3-1215U","kerne":6,"aktivierungssperre":null},)x"
                        R"x("speicher":{"gesamtBytes":8589934592,"module":[{"groesseBytes":8589934592,)x"
                        R"x("geschwindigkeit":"3200 MT/s","hersteller":"Micron Technology"}]},)x"
                        R"x("datentraeger":[{"name":"KINGSTON SNV2S512G","groesseBytes":512110190592,"art":"SSD",)x"
                        R"x("smart":"OK","betriebsstunden":null,"abnutzungProzent":null,)x") +
                ohneZaehler +
                R"x(,{"name":"ADATA SU650","groesseBytes":240057409536,"art":"unbekannt","smart":"UNBEKANNT",)x"
                R"x("betriebsstunden":null,"abnutzungProzent":null,)x" +
                ohneZaehler +
                R"x(],"akku":{"vorhanden":true,"zyklen":null,"designMah":null,"istMah":null,)x"
                R"x("gesundheitProzent":null,"temperaturC":null,"laedt":false,"einheit":"mWh"},"temperaturen":[],)x"
                R"x("hinweise":["Abnutzung und Betriebsstunden der Datenträger liefert Windows meist nur, wenn die )x"
                R"x(Tandril mit Administratorrechten läuft.","Temperaturen gibt Windows auf diesem Rechner nicht )x"
                R"x(heraus, ohne Administratorrechte meist gar nicht."]})x");
}

TEST(Windows, ListenfelderInAllenDreiFormen) {
  struct Fall {
    // The raw JSON put in place of the battery list, and whether a battery must result. A query
    // can deliver nothing, a single object or an array, and the three must be read alike.
    const char* batt;
    bool akku;
  } faelle[] = {{"null", false}, {"[]", false}, {R"x({"Name":"X"})x", true}, {R"x([{"Name":"X"}])x", true},
                {R"x( [ null ] )x", true}};
  for (const auto& f : faelle) {
    // The value goes in unquoted, as JSON of its own. The system part is there so that the battery
    // field is the one thing that varies.
    auto r = h::WindowsAuswerten(std::string(R"x({"os":{"Caption":"Windows"},"batt":)x") + f.batt + "}");
    ASSERT_TRUE(r.has_value()) << f.batt << ": " << r.error();
    EXPECT_EQ(r->Akku.has_value(), f.akku) << f.batt;
  }
  // Everything missing: still a report, with the total memory of the computer system as fallback.
  auto r = h::WindowsAuswerten(R"x({"cs":{"TotalPhysicalMemory":8000},"ram":null,"disks":{"Name":"D","BusType":"sd"}})x");
  ASSERT_TRUE(r.has_value()) << r.error();
  // "ram" is null, so there are no modules to add up and the total comes from the computer
  // system's own figure.
  EXPECT_EQ(r->Speicher.GesamtBytes, 8000);
  EXPECT_TRUE(r->Speicher.Module.empty());
  EXPECT_TRUE(r->Datentraeger.empty());  // the card reader is left out, so no note on counters
  EXPECT_EQ(r->System.Name, "");
  // The one note left is that on temperatures, as neither a zone nor a listed disk supplies one.
  EXPECT_EQ(r->Hinweise.size(), 1u);

  // Calls the list reader directly: a single object becomes a list with one element.
  auto laufwerke = h::vieles<h::winDisk>(b::RohJson{R"x({"Name":"Eins","Size":5})x"});
  ASSERT_TRUE(laufwerke.has_value());
  ASSERT_EQ(laufwerke->size(), 1u);
  EXPECT_EQ((*laufwerke)[0].Size, 5);
  // A null surrounded by blanks and an empty raw text both mean an empty list, not an error, so a
  // field left out of the query's answer does no harm.
  EXPECT_TRUE(h::vieles<h::winDisk>(b::RohJson{"  null "})->empty());
  EXPECT_TRUE(h::vieles<h::winDisk>(b::RohJson{""})->empty());
}

// A report is made completely or not at all: one value of the wrong type rejects the entire text,
// even if the rest could be read. Numbers are not converted from text, so "3000" in quotes fails,
// and neither is 1.5 rounded to fit a whole number.
TEST(Windows, UnlesbareAusgabe) {
  const char* faelle[] = {
      "",
      "Get-CimInstance : Zugriff verweigert",
      R"x({"os":{"Caption":"Windows"})x",                       // cut off
      R"x(["os"])x",                                             // not an object
      R"x({"cpu":[{"Name":"X","NumberOfCores":"vier"}]})x",      // text where a number belongs
      R"x({"disks":{"Name":"X","Size":1.5}})x",                  // a single element that does not fit
      R"x({"thermal":[{"InstanceName":"TZ","CurrentTemperature":"3000"}]})x",
      R"x({"cpu":"Intel"})x",
      R"x({"os":[{"Caption":"Windows"}]})x",                     // os is one object, never a list
  };
  for (const char* f : faelle) {
    auto r = h::WindowsAuswerten(f);
    // ASSERT, because asking a successful result for its error is not allowed.
    ASSERT_FALSE(r.has_value()) << f;
    EXPECT_TRUE(r.error().starts_with("Systembericht nicht lesbar: ")) << r.error();
    // Something must follow the fixed prefix, so that the message also names a reason.
    EXPECT_GT(r.error().size(), std::string("Systembericht nicht lesbar: ").size());
  }
}
