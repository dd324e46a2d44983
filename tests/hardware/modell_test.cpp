/*
 * Fixes the JSON form of the hardware report and the rules that turn raw system values into its
 * fields. The first tests build reports by hand and compare the encoded text character by
 * character, so renaming or reordering a field shows up here. The following ones call single
 * functions with tables of raw inputs that include the boundary values. The last runs the rules
 * for the notes over whole reports. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <regex>

#include "hardware/hardware.h"

namespace h = tandril::hardware;
namespace b = tandril::basis;

// The timestamp is UTC in whole seconds. An empty report still writes the name, the lists as []
// and the battery as null, while other empty texts and a core count of 0 lose their keys. Readers
// can thus rely on the lists being there.
TEST(Modell, NeuHatZeitstempelUndLeereListen) {
  auto r = h::neu();
  EXPECT_TRUE(std::regex_match(r.Erstellt, std::regex(R"x(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)x"))) << r.Erstellt;
  r.Erstellt = "2026-11-02T13:05:09Z";
  EXPECT_EQ(b::Kodiere(r),
            R"x({"erstellt":"2026-11-02T13:05:09Z","system":{"name":"","aktivierungssperre":null},)x"
            R"x("speicher":{"gesamtBytes":0,"module":[]},"datentraeger":[],"akku":null,"temperaturen":[],)x"
            R"x("hinweise":[]})x");
}

TEST(Modell, JsonMitAllenFeldern) {
  h::Bericht r;
  r.Erstellt = "2026-11-02T13:05:09Z";
  // These initialisers go by position, so the order of the members matters: swapping two text
  // members would still compile and just put values under the wrong keys.
  r.System = {"Ubuntu (24.04)", "LENOVO", "21CB", "ThinkPad X1", "PF3X", "Intel", 12, false};
  r.Speicher = {16, {{8, "DDR5", "4800 MT/s", "Samsung"}, {8, "", "", ""}}};
  h::Datentraeger d{"Disk", 512, "SSD", "OK"};
  d.Betriebsstunden = 10;
  d.TemperaturC = 36.5;
  // Zero is a reading and must appear as 0; the counters left unset around it appear as null.
  d.KritischeWarnung = 0;
  r.Datentraeger = {d};
  // "vorhanden" and "einheit" are not set here, yet the text contains them: they come from the
  // defaults. The unset cycle count becomes null.
  h::Akku a;
  a.DesignMah = 57000;
  a.TemperaturC = 29.1;
  a.Laedt = true;
  a.Zustand = "Good";
  r.Akku = a;
  // The first zone has neither mean nor sensor count, so both keys are left out rather than
  // written as null and 0. The whole number 40 is written without a decimal point.
  r.Temperaturen = {{"Temperaturzone acpitz", 41.5, std::nullopt, 0}, {"Temperaturzone x", 40, 39.25, 3}};
  r.Hinweise = {"a <b> & c"};
  EXPECT_EQ(b::Kodiere(r),
            R"x({"erstellt":"2026-11-02T13:05:09Z","system":{"name":"Ubuntu (24.04)","hersteller":"LENOVO",)x"
            R"x("modell":"21CB","modellname":"ThinkPad X1","seriennummer":"PF3X","prozessor":"Intel","kerne":12,)x"
            R"x("aktivierungssperre":false},"speicher":{"gesamtBytes":16,"module":[{"groesseBytes":8,"typ":"DDR5",)x"
            R"x("geschwindigkeit":"4800 MT/s","hersteller":"Samsung"},{"groesseBytes":8}]},"datentraeger":[{"name":"Disk",)x"
            R"x("groesseBytes":512,"art":"SSD","smart":"OK","betriebsstunden":10,"abnutzungProzent":null,)x"
            R"x("neuZugewiesen":null,"temperaturC":36.5,"reserveProzent":null,"reserveSchwelleProzent":null,)x"
            R"x("geschriebenBytes":null,"gelesenBytes":null,"einschaltungen":null,"unsichereAbschaltungen":null,)x"
            R"x("medienfehler":null,"kritischeWarnung":0}],"akku":{"vorhanden":true,"zyklen":null,"designMah":57000,)x"
            R"x("istMah":null,"gesundheitProzent":null,"zustand":"Good","temperaturC":29.1,"laedt":true,)x"
            R"x("einheit":"mWh"},"temperaturen":[{"name":"Temperaturzone acpitz","c":41.5},{"name":"Temperaturzone x",)x"
            R"x("c":40,"mittelC":39.25,"fuehler":3}],"hinweise":["a \u003cb\u003e \u0026 c"]})x");
}

TEST(Modell, AlsKarteIstGenerischUndSortiertBeimSchreiben) {
  auto r = h::neu();
  r.System.Name = "Windows 11 Pro (10.0.22631)";
  // A battery with nothing known about it is still an object, unlike the null of a report without
  // one.
  r.Akku = h::Akku{};
  auto karte = h::AlsKarte(r);
  ASSERT_TRUE(karte.has_value()) << karte.error();
  ASSERT_TRUE(karte->is_object());
  EXPECT_EQ((*karte)["system"]["name"], "Windows 11 Pro (10.0.22631)");
  EXPECT_TRUE((*karte)["system"]["aktivierungssperre"].is_null());
  EXPECT_TRUE((*karte)["datentraeger"].is_array());
  EXPECT_EQ((*karte)["akku"]["einheit"], "mWh");
  // Written again, every level is in alphabetical order.
  auto text = b::KodiereObjekt(*karte);
  // Position 0 means the text begins this way. The generic object sorts its keys, so "akku" comes
  // first, whereas the typed report starts with "erstellt".
  EXPECT_EQ(text.find(R"x({"akku":{"designMah":null,"einheit":"mWh","gesundheitProzent":null,"istMah":null,)x"), 0u)
      << text;
}

// The text is trimmed, including tabs and line ends, and then compared as a whole with the known
// placeholders, ignoring case. So "0" is dropped but "00" is kept as a genuine number.
TEST(Modell, Seriennummer) {
  struct Fall {
    const char* roh;
    const char* erwartet;
  } faelle[] = {
      {"To be filled by O.E.M.", ""}, {"  TO BE FILLED BY o.e.m. ", ""}, {"Default string", ""},
      {"System Serial Number", ""},   {"0", ""},                         {" none\t", ""},
      {"", ""},                       {"   ", ""},                       {"  PF1abc2D \r\n", "PF1abc2D"},
      {"00", "00"},
  };
  for (const auto& f : faelle) EXPECT_EQ(h::Seriennummer(f.roh), f.erwartet) << '"' << f.roh << '"';
}

// The leading "Microsoft " is removed just in this exact spelling; the lower-case variant keeps
// it. Without a version there are no empty brackets.
TEST(Modell, SystemNameUndProzessoren) {
  EXPECT_EQ(h::SystemName("Microsoft Windows 11 Pro", "10.0.22631"), "Windows 11 Pro (10.0.22631)");
  EXPECT_EQ(h::SystemName("microsoft Windows 10 ", ""), "microsoft Windows 10");
  EXPECT_EQ(h::SystemName(" Windows Server 2022 ", "10.0.20348"), "Windows Server 2022 (10.0.20348)");

  h::System s;
  // The name is the first that is not blank, but the cores of each entry count, the nameless one
  // included: 4 + 20 + 20 = 44.
  h::SetzeProzessoren(s, {{"   ", 4}, {" Intel(R) Xeon(R) Gold 6230 ", 20}, {"Other", 20}});
  EXPECT_EQ(s.Prozessor, "Intel(R) Xeon(R) Gold 6230");
  EXPECT_EQ(s.Kerne, 44);
}

TEST(Modell, SpeicherTypGeschwindigkeitUndSumme) {
  // Gaps inside the range (22, 25) and numbers outside it (36, -1) give an empty text instead of a
  // neighbour's name.
  for (auto [n, t] : std::vector<std::pair<int, std::string>>{
           {20, "DDR"}, {21, "DDR2"}, {24, "DDR3"}, {26, "DDR4"}, {29, "LPDDR3"}, {30, "LPDDR4"}, {34, "DDR5"},
           {35, "LPDDR5"}, {0, ""}, {22, ""}, {25, ""}, {36, ""}, {-1, ""}}) {
    EXPECT_EQ(h::SpeicherTyp(n), t) << n;
    // Numbers without a name share the empty text, so they have no way back.
    if (!t.empty()) {
      EXPECT_EQ(h::SpeicherTypNummer(t), n);
    }
  }
  EXPECT_EQ(h::SpeicherTypNummer("DDR2 FB-DIMM"), 0);

  h::Speicher s;
  // Each entry is size, configured speed, rated speed, type number and maker; 999 is the total to
  // fall back on. The sizes add up to 8 + 8 + 0 = 16, so the fallback is not used. An entry of
  // size 0 stays in the list.
  h::SetzeSpeicher(s, {{8, 3200, 3600, 26, " Kingston "}, {8, 0, 2400, 0, ""}, {0, 0, 0, 99, ""}}, 999);
  ASSERT_EQ(s.Module.size(), 3u);
  EXPECT_EQ(s.Module[0].Geschwindigkeit, "3200 MT/s");  // the configured speed wins
  EXPECT_EQ(s.Module[0].Hersteller, "Kingston");
  EXPECT_EQ(s.Module[1].Geschwindigkeit, "2400 MT/s");  // else the rated one
  EXPECT_EQ(s.Module[1].Typ, "");
  EXPECT_EQ(s.Module[2].Geschwindigkeit, "");
  EXPECT_EQ(s.GesamtBytes, 16);
  // The sum is 0 here, so the fallback counts.
  h::SetzeSpeicher(s, {{0, 0, 0, 0, ""}}, 999);
  EXPECT_EQ(s.GesamtBytes, 999);
  // The same object is used again: the call replaces the old modules instead of adding to them.
  h::SetzeSpeicher(s, {}, 777);
  EXPECT_EQ(s.GesamtBytes, 777);
  EXPECT_TRUE(s.Module.empty());
}

TEST(Modell, DatentraegerArtUndZustand) {
  struct Fall {
    const char *medien, *bus, *art;
  } arten[] = {{"SSD", "SATA", "SSD"},       {"hdd", "SATA", "HDD"},      {"Unspecified", "NVMe", "SSD"},
               {"Unspecified", "nvme", "SSD"}, {"", "SATA", "unbekannt"}, {"SCM", "RAID", "unbekannt"},
               {"HDD", "NVMe", "HDD"}};
  for (const auto& f : arten) EXPECT_EQ(h::DatentraegerArt(f.medien, f.bus), f.art) << f.medien << "/" << f.bus;
  struct Zustand {
    // Case is ignored but blanks are not trimmed, so " Healthy" is unknown. An unfamiliar word
    // yields "UNBEKANNT" and not "FEHLER", so that it raises no false alarm.
    const char *roh, *smart;
  } zustaende[] = {{"Healthy", "OK"},         {"HEALTHY", "OK"},       {"Warning", "FEHLER"},
                   {"Unhealthy", "FEHLER"},   {"", "UNBEKANNT"},       {"Unknown", "UNBEKANNT"},
                   {" Healthy", "UNBEKANNT"}};
  for (const auto& z : zustaende) EXPECT_EQ(h::SmartZustand(z.roh), z.smart) << z.roh;
}

// The two error counts are added, 3 + 4 = 7, and one alone is enough. The result is empty when
// both are missing, which keeps "not measured" apart from 0 errors. For a disk's temperature it is
// the other way round: 0 and below count as no reading.
TEST(Modell, MedienfehlerUndDatentraegerTemperatur) {
  using O = std::optional<std::int64_t>;
  EXPECT_EQ(h::Medienfehler(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(h::Medienfehler(O(3), std::nullopt), O(3));
  EXPECT_EQ(h::Medienfehler(std::nullopt, O(0)), O(0));
  EXPECT_EQ(h::Medienfehler(O(3), O(4)), O(7));
  EXPECT_EQ(h::DatentraegerTemperatur(std::nullopt), std::nullopt);
  EXPECT_EQ(h::DatentraegerTemperatur(0.0), std::nullopt);
  EXPECT_EQ(h::DatentraegerTemperatur(-5.0), std::nullopt);
  EXPECT_EQ(h::DatentraegerTemperatur(0.5), std::optional<double>(0.5));
}

TEST(Modell, AkkuGesundheitRundetHalbAufUndHoechstens100) {
  struct Fall {
    // 4970 / 5000 is 99.4 % and gives 99, 4975 gives 99.5 and rounds up to 100, 5 / 8 is 62.5 and
    // gives 63. A battery holding more than its design, 5100 of 5000, is capped at 100. A missing,
    // zero or negative value gives no result, which also avoids a division by zero.
    std::optional<int> design, ist, erwartet;
  } faelle[] = {
      {5000, 4990, 100}, {5000, 4970, 99},  {5000, 4975, 100}, {5000, 5100, 100}, {24000, 21420, 89},
      {3, 1, 33},        {8, 5, 63},        {0, 100, std::nullopt}, {100, 0, std::nullopt},
      {std::nullopt, 100, std::nullopt}, {100, std::nullopt, std::nullopt}, {-5, 10, std::nullopt},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(h::AkkuGesundheit(f.design, f.ist), f.erwartet)
        << f.design.value_or(-99) << " " << f.ist.value_or(-99);
}

TEST(Modell, ZonenInZehntelKelvin) {
  struct Fall {
    double roh;
    // The raw value is in tenths of a kelvin: 3000 is 300.0 K - 273.15 = 26.85, rounded to 26.9.
    // The limits apply after rounding and are excluded themselves: 3930 gives 119.9 and stays,
    // 3931 gives 120.0 and is dropped; 2732 gives 0.1 and stays, 2731 falls below 0.
    std::optional<double> c;
  } faelle[] = {{2732, 0.1},          {2731, std::nullopt}, {2500, std::nullopt}, {3931, std::nullopt},
                {3930, 119.9},        {3000, 26.9},         {3132, 40.1},         {3730, 99.9},
                {2982.2, 25.1},       {0, std::nullopt}};
  for (const auto& f : faelle) EXPECT_EQ(h::ZonenGradAusKelvin(f.roh), f.c) << f.roh;
  // The tiny addend lifts the value clear of the halfway point, since 45.05 has no exact binary
  // form.
  EXPECT_EQ(h::ZonenGrad(45.05 + 1e-9), std::optional<double>(45.1));
  EXPECT_EQ(h::ZonenGrad(0.04), std::nullopt);  // rounds to 0.0, which is not above 0
}

TEST(Modell, KurzerZonenname) {
  struct Fall {
    // Takes what follows the last backslash or dot, then removes one trailing "_0", so "TZ_0_0"
    // becomes "TZ_0". If nothing follows the separator, the whole input is returned. "A_0" stays
    // as it is, because a single letter would be left.
    const char *roh, *kurz;
  } faelle[] = {
      {"ACPI\\ThermalZone\\TZ00_0", "TZ00"}, {"ACPI\\ThermalZone\\THM0", "THM0"}, {"\\_TZ.CPUZ_0", "CPUZ"},
      {"ACPI\\ThermalZone\\", "ACPI\\ThermalZone\\"}, {"zone.", "zone."}, {"TZ_0", "TZ"},
      {"A_0", "A_0"},  {"_0", "_0"},  {"x86_pkg_temp", "x86_pkg_temp"}, {"TZ_0_0", "TZ_0"}, {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(h::kurz(f.roh), f.kurz) << f.roh;
}

TEST(Modell, Hinweise) {
  // Varies just the three fields on which the notes in this test depend.
  auto mitPlatte = [](std::optional<std::int64_t> stunden, std::optional<int> abnutzung,
                      std::optional<double> temp) {
    h::Datentraeger d{"d", 1, "SSD", "OK"};
    d.Betriebsstunden = stunden;
    d.AbnutzungProzent = abnutzung;
    d.TemperaturC = temp;
    return d;
  };
  const auto& zaehler = h::WindowsHinweise.zaehler;
  const auto& temperatur = h::WindowsHinweise.temperatur;

  h::Bericht leer = h::neu();
  h::HaengeHinweiseAn(leer, h::WindowsHinweise);
  EXPECT_EQ(leer.Hinweise, std::vector<std::string>{std::string(temperatur)});  // no disk: no note on counters

  h::Bericht beide = h::neu();
  // One disk without counters is enough for the note, even though the other has them. The counter
  // note comes before the one on temperatures.
  beide.Datentraeger = {mitPlatte(5, 1, std::nullopt), mitPlatte(std::nullopt, std::nullopt, std::nullopt)};
  h::HaengeHinweiseAn(beide, h::WindowsHinweise);
  EXPECT_EQ(beide.Hinweise, (std::vector<std::string>{std::string(zaehler), std::string(temperatur)}));

  h::Bericht keiner = h::neu();
  keiner.Datentraeger = {mitPlatte(std::nullopt, 3, 41.0)};  // wear alone is enough; a disk's temperature too
  h::HaengeHinweiseAn(keiner, h::WindowsHinweise);
  EXPECT_TRUE(keiner.Hinweise.empty());

  h::Bericht zone = h::neu();
  // A thermal zone alone, without a disk, also satisfies the temperature rule.
  zone.Temperaturen = {{"Temperaturzone TZ00", 30}};
  h::HaengeHinweiseAn(zone, h::WindowsHinweise);
  EXPECT_TRUE(zone.Hinweise.empty());
}
