#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hardware/fixtur.h"
#include "hardware/lauf.h"
#include "hardware/linux_survey.h"

namespace h = tandril::hardware;
namespace b = tandril::basis;
namespace fs = std::filesystem;
using h::test::Fixturen;

namespace {

// Without the underscore the name would collide with `linux`, which GCC and Clang define as the
// macro 1 in their GNU dialects.
fs::path linux_() { return Fixturen() / "linux"; }

// The fixture `name` with the stand-in helpers, which print the fixture's prepared outputs.
h::Wurzeln wurzeln(const std::string& name) {
  ::setenv("TANDRIL_HW_AUSGABEN", (linux_() / name / "helfer").c_str(), 1);
  // The helper programs are shared by the fixtures; just the variable set above tells them whose
  // outputs to print. A second call redirects them for roots built earlier too.
  h::Wurzeln w;
  // Stands in for "/": the survey looks for system files beneath it, such as
  // sys/class/dmi/id/product_serial.
  w.wurzel = linux_() / name;
  w.dmidecode = linux_() / "helfer/dmidecode";
  w.smartctl = linux_() / "helfer/smartctl";
  return w;
}

// A failed survey is recorded as a test failure and an empty report is returned, so callers can go
// on reading fields without checking. It has to be EXPECT, because gtest's ASSERT macros return
// without a value and do not compile in a function that returns one.
h::Bericht erhebe(const h::Wurzeln& w) {
  auto r = h::LinuxErheben(w, b::Kontext());
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r) return {};
  // The real time of the survey would make each comparison with literal JSON fail.
  r->Erstellt = "2026-11-02T13:05:09Z";
  return *r;
}

// Lives as long as the test's scope, so the folder also goes when an ASSERT leaves the test early.
struct TempOrdner {
  fs::path pfad;
  TempOrdner() {
    // mkdtemp overwrites the six X in place, hence a writable string and not a literal.
    std::string muster = (fs::temp_directory_path() / "tandril-hw-XXXXXX").string();
    pfad = ::mkdtemp(muster.data());
  }
  ~TempOrdner() {
    // The overload with an error code does not report file system errors by throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(pfad, ec);
  }
};

}  // namespace

// Compares the whole report, so an extra or missing field fails too. Unknown numbers are written
// as null, while an empty text loses its key: the second module has no "hersteller". Health is
// 51270 / 57000 = 89.9 %, rounded to 90. The bytes written are 30214567 NVMe data units of 512000
// bytes each.
TEST(Linux, LaptopMitAkkuUndNvme) {
  auto r = erhebe(wurzeln("laptop"));
  EXPECT_EQ(b::Kodiere(r),
            R"x({"erstellt":"2026-11-02T13:05:09Z","system":{"name":"Ubuntu (24.04)","hersteller":"LENOVO",)x"
            R"x("modell":"21AH00BSGE","seriennummer":"PF3XYZ12","prozessor":"12th Gen Intel(R) Core(TM) i5-1245U",)x"
            R"x("kerne":10,"aktivierungssperre":null},"speicher":{"gesamtBytes":34359738368,"module":[)x"
            R"x({"groesseBytes":17179869184,"typ":"DDR4","geschwindigkeit":"3200 MT/s","hersteller":"Samsung"},)x"
            R"x({"groesseBytes":17179869184,"typ":"DDR4","geschwindigkeit":"3200 MT/s"}]},)x"
            R"x("datentraeger":[{"name":"SAMSUNG MZVL21T0HCLR-00BL2","groesseBytes":1024209543168,"art":"SSD",)x"
            R"x("smart":"OK","betriebsstunden":3120,"abnutzungProzent":2,"neuZugewiesen":null,"temperaturC":37,)x"
            R"x("reserveProzent":100,"reserveSchwelleProzent":10,"geschriebenBytes":15469858304000,)x"
            R"x("gelesenBytes":11199304192000,"einschaltungen":1874,"unsichereAbschaltungen":97,"medienfehler":0,)x"
            R"x("kritischeWarnung":0}],"akku":{"vorhanden":true,"zyklen":143,"designMah":57000,"istMah":51270,)x"
            R"x("gesundheitProzent":90,"temperaturC":null,"laedt":false,"einheit":"mWh"},"temperaturen":[)x"
            R"x({"name":"Temperaturzone acpitz","c":44},{"name":"Temperaturzone INT3400 Thermal","c":20},)x"
            R"x({"name":"Temperaturzone TCPU","c":51.1},{"name":"Temperaturzone x86_pkg_temp","c":55}],)x"
            R"x("hinweise":[]})x");
}

// The USB stick, the USB disk, the optical drive, loop and device-mapper devices are not listed; the
// mouse's battery is no battery of the computer; the placeholder serial number is left out.
TEST(Linux, DesktopOhneAkkuMitSataUndUsbStick) {
  auto r = erhebe(wurzeln("desktop"));
  EXPECT_EQ(r.System.Name, "Debian GNU/Linux (12)");
  EXPECT_EQ(r.System.Hersteller, "ASUS");
  EXPECT_EQ(r.System.Seriennummer, "");
  EXPECT_EQ(r.System.Prozessor, "AMD Ryzen 5 5600G with Radeon Graphics");
  EXPECT_EQ(r.System.Kerne, 6);
  EXPECT_EQ(b::Kodiere(r.Speicher),
            R"x({"gesamtBytes":34359738368,"module":[{"groesseBytes":17179869184,"typ":"DDR4",)x"
            R"x("geschwindigkeit":"2133 MT/s","hersteller":"G Skill Intl"},{"groesseBytes":17179869184,"typ":"DDR4",)x"
            R"x("geschwindigkeit":"2133 MT/s","hersteller":"G Skill Intl"}]})x");
  // The reverse of the laptop's NVMe disk: a SATA disk has a count of reallocated sectors but no
  // reserve, byte totals or critical warning. Eight reallocated sectors alone leave the verdict at
  // "OK".
  EXPECT_EQ(b::Kodiere(r.Datentraeger),
            R"x([{"name":"WDC WD20EZBX-00AYRA0","groesseBytes":2000398934016,"art":"HDD","smart":"OK",)x"
            R"x("betriebsstunden":23456,"abnutzungProzent":null,"neuZugewiesen":8,"temperaturC":33,)x"
            R"x("reserveProzent":null,"reserveSchwelleProzent":null,"geschriebenBytes":null,"gelesenBytes":null,)x"
            R"x("einschaltungen":1812,"unsichereAbschaltungen":null,"medienfehler":null,"kritischeWarnung":null}])x");
  EXPECT_FALSE(r.Akku.has_value());
  // ASSERT, because the next lines index the first element.
  ASSERT_EQ(r.Temperaturen.size(), 1u);
  EXPECT_EQ(r.Temperaturen[0].Name, "Temperaturzone acpitz");
  EXPECT_EQ(r.Temperaturen[0].C, 27.8);
  EXPECT_TRUE(r.Hinweise.empty());
}

// Neither smartctl nor dmidecode: the disk stays without health, memory falls back to the kernel's total,
// and the notes say why. The cores come from the sysfs topology; the SD card is not listed.
TEST(Linux, OhneSmartctl) {
  // An empty path and a path to nothing must have the same effect; the loop runs both with
  // identical expectations, and the failure text of the notes names the path.
  for (std::string fehlt : {"", "/gibt/es/nicht/smartctl"}) {
    auto w = wurzeln("pi");
    w.smartctl = fehlt;
    w.dmidecode = fehlt.empty() ? "" : "/gibt/es/nicht/dmidecode";
    auto r = erhebe(w);
    EXPECT_EQ(r.System.Name, "Debian GNU/Linux (12)");
    EXPECT_EQ(r.System.Hersteller, "");
    EXPECT_EQ(r.System.Prozessor, "");
    EXPECT_EQ(r.System.Kerne, 4);
    // The kernel counts in KiB: 8245620 * 1024 = 8443514880 bytes. The `ll` is needed because the
    // product does not fit a 32-bit int.
    EXPECT_EQ(r.Speicher.GesamtBytes, 8245620ll * 1024);
    EXPECT_TRUE(r.Speicher.Module.empty());
    // Name, size and kind are known without smartctl. The verdict is "UNBEKANNT" and the counters
    // are null, not 0, which would read as a measured value.
    EXPECT_EQ(b::Kodiere(r.Datentraeger),
              R"x([{"name":"WD Blue SN580 500GB","groesseBytes":256060514304,"art":"SSD","smart":"UNBEKANNT",)x"
              R"x("betriebsstunden":null,"abnutzungProzent":null,"neuZugewiesen":null,"temperaturC":null,)x"
              R"x("reserveProzent":null,"reserveSchwelleProzent":null,"geschriebenBytes":null,"gelesenBytes":null,)x"
              R"x("einschaltungen":null,"unsichereAbschaltungen":null,"medienfehler":null,"kritischeWarnung":null}])x");
    EXPECT_FALSE(r.Akku.has_value());
    ASSERT_EQ(r.Temperaturen.size(), 1u);
    EXPECT_EQ(r.Temperaturen[0].C, 52.0);
    // The order counts: first the missing programs, then the note on the counters. A thermal zone
    // was read, so there is no note on temperatures.
    EXPECT_EQ(r.Hinweise, (std::vector<std::string>{std::string(h::HinweisOhneDmidecode),
                                                    std::string(h::HinweisOhneSmartctl),
                                                    std::string(h::LinuxHinweise.zaehler)}))
        << fehlt;
  }
}

// An ordinary user: the serial number cannot be read, dmidecode and smartctl are refused.
TEST(Linux, OhneAdministratorrechte) {
  // Works on a copy, since the test replaces a file and the fixture itself must stay as it is for
  // the other tests.
  TempOrdner t;
  // Links stay links; by default the copy would follow them and put their targets in their place.
  fs::copy(linux_() / "desktop", t.pfad / "desktop", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto serie = t.pfad / "desktop/sys/class/dmi/id/product_serial";
  fs::remove(serie);
  fs::create_directory(serie);  // exists, but reading fails (as root, a mode of 0400 would not stop us)
  auto w = wurzeln("desktop");
  // Just the root moves to the copy. The variable set by `wurzeln` still names the original
  // fixture's outputs.
  w.wurzel = t.pfad / "desktop";
  w.dmidecode = linux_() / "helfer/dmidecode-verweigert";
  w.smartctl = linux_() / "helfer/smartctl-verweigert";
  auto r = erhebe(w);
  EXPECT_EQ(r.System.Seriennummer, "");
  EXPECT_TRUE(r.Speicher.Module.empty());
  // 33590693888 bytes, less than the 34359738368 that the modules add up to when dmidecode can be
  // read: the kernel's total is a fallback, not the installed size.
  EXPECT_EQ(r.Speicher.GesamtBytes, 32803412ll * 1024);
  ASSERT_EQ(r.Datentraeger.size(), 1u);
  // 16 characters, the length of the product field in a SCSI inquiry; smartctl would have given
  // the full name.
  EXPECT_EQ(r.Datentraeger[0].Name, "WDC WD20EZBX-00A");  // the kernel's (cut) model name
  EXPECT_EQ(r.Datentraeger[0].Smart, "UNBEKANNT");
  EXPECT_FALSE(r.Datentraeger[0].Betriebsstunden.has_value());
  // Unlike a missing smartctl, a refused one has no note of its own here; the note on the counters
  // covers it.
  EXPECT_EQ(r.Hinweise, (std::vector<std::string>{std::string(h::HinweisSeriennummer),
                                                  std::string(h::HinweisDmidecodeVerweigert),
                                                  std::string(h::LinuxHinweise.zaehler)}));
}

// The note names why dmidecode read no modules: administrator rights only when it was refused.
TEST(Linux, DmidecodeHinweisNenntDenGrund) {
  struct Fall {
    std::string helfer;
    std::string hinweis;
  };
  // In the third case the reason is not one of the known ones, so the note quotes the helper's own
  // message between German quotation marks.
  const Fall faelle[] = {
      {"dmidecode-verweigert", std::string(h::HinweisDmidecodeVerweigert)},
      {"dmidecode-ohne-smbios", std::string(h::HinweisOhneSmbios)},
      {"dmidecode-gesperrt", std::string(h::HinweisDmidecodeFehler) + "\u201e/dev/mem: Operation not permitted\u201c."},
  };
  for (const auto& f : faelle) {
    auto w = wurzeln("desktop");
    w.dmidecode = linux_() / "helfer" / f.helfer;
    auto r = erhebe(w);
    EXPECT_TRUE(r.Speicher.Module.empty()) << f.helfer;
    // Exactly one note: disk and temperature were read as usual, and a serial number that is
    // merely a placeholder does not count as unreadable.
    EXPECT_EQ(r.Hinweise, std::vector<std::string>{f.hinweis}) << f.helfer;
  }
}

// Running out of time and being cancelled both yield an error instead of a partial report, with
// different texts so that the user learns which it was.
TEST(Linux, ZeitlimitBeendetDieErhebung) {
  auto w = wurzeln("desktop");
  w.smartctl = linux_() / "helfer/haengt";
  // The message gives whole seconds: 1500 ms appears as 2.
  w.frist = std::chrono::milliseconds(1500);
  auto r = h::LinuxErheben(w, b::Kontext());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "die Erhebung dauerte l\u00e4nger als 2 Sekunden und wurde abgebrochen.");

  b::Kontext k;
  // Cancelled before the survey starts, with helpers that would answer normally, so the error can
  // come from the context alone.
  k.Abbrechen();
  r = h::LinuxErheben(wurzeln("desktop"), k);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "die Erhebung wurde abgebrochen.");
}

// Whatever this machine has: a report that the JSON rules accept, made within the limit.
TEST(Linux, DieserRechner) {
  // Real hardware differs from machine to machine, so the checks below name permitted values
  // instead of expected ones. The list of disks may be empty.
  auto r = h::LinuxErheben(h::Wurzeln::DieserRechner(), b::Kontext());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->System.Name.empty());
  EXPECT_GT(r->Speicher.GesamtBytes, 0);
  for (const auto& d : r->Datentraeger) {
    EXPECT_FALSE(d.Name.starts_with("loop")) << d.Name;
    EXPECT_TRUE(d.Art == "SSD" || d.Art == "HDD" || d.Art == "unbekannt") << d.Art;
    EXPECT_TRUE(d.Smart == "OK" || d.Smart == "FEHLER" || d.Smart == "UNBEKANNT") << d.Smart;
  }
  auto karte = h::AlsKarte(*r);
  ASSERT_TRUE(karte.has_value()) << karte.error();
  EXPECT_TRUE((*karte)["datentraeger"].is_array());
  EXPECT_TRUE((*karte)["hinweise"].is_array());
  // Typed report to generic object to text and back: the generic form must still be readable as a
  // report.
  auto zurueck = b::Dekodiere<h::Bericht>(b::KodiereObjekt(*karte));
  ASSERT_TRUE(zurueck.has_value());
  EXPECT_EQ(zurueck->System.Name, r->System.Name);
  EXPECT_EQ(zurueck->Hinweise, r->Hinweise);
}

TEST(Lauf, ArgumenteOhneShellUndStatus) {
  // Full of characters a shell would act on. The program must receive them unchanged as one
  // argument; had a shell seen them, `touch` would have created the file checked below.
  std::string boese = "$(touch /tmp/tandril-hw-nie); `id` | ; \"'*";
  auto r = h::Fuehre({"printf", "%s|%s", boese, ""}, b::Kontext());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->ausgabe, boese + "|");
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(fs::exists("/tmp/tandril-hw-nie"));

  // A non-zero exit is not an error of the run: the caller gets the output so far and the status
  // and has to look at it. A program that cannot be found is an error, as the last case shows.
  r = h::Fuehre({"sh", "-c", "printf teil; exit 3"}, b::Kontext());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ausgabe, "teil");
  EXPECT_EQ(r->status, 3);

  auto fehlt = h::Fuehre({"/gibt/es/nicht"}, b::Kontext());
  ASSERT_FALSE(fehlt.has_value());
  EXPECT_EQ(fehlt.error().art, h::LaufFehler::Fehlt);
}

// At the limit the helper and what it started are killed, although they hold the output open.
TEST(Lauf, FristToetetDieGanzeGruppe) {
  TempOrdner t;
  auto pidDatei = t.pfad / "pid";
  // The argument after the script becomes `$0`, so the path needs no quoting inside the script.
  // The background sleep inherits the output, and `wait` keeps the shell alive beyond the 300 ms.
  auto r = h::Fuehre({"sh", "-c", "sleep 120 & echo $! > \"$0\"; wait", pidDatei.string()},
                     b::Kontext().MitFrist(std::chrono::milliseconds(300)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().art, h::LaufFehler::Frist);
  // Stays 0 if the script never wrote its file, which the ASSERT below then reports.
  pid_t kind = 0;
  std::ifstream(pidDatei) >> kind;
  ASSERT_GT(kind, 0);
  // The orphaned sleep is reaped by init; until then it may linger as a zombie, never as a sleeper.
  bool weg = false;
  // Up to 200 rounds of 10 ms, so about two seconds for the killed process to disappear.
  for (int i = 0; i < 200 && !weg; ++i) {
    std::ifstream stat("/proc/" + std::to_string(kind) + "/stat");
    std::string pid, name, zustand;
    // The state is the third field of the stat file; splitting at blanks works because "(sleep)"
    // contains none. If the file is gone, the read fails and the process counts as ended.
    weg = !(stat >> pid >> name >> zustand) || zustand == "Z";
    if (!weg) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weg);
}
