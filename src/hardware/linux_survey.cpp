/*
 * Builds the hardware report by reading text files below one root folder and by running two helper
 * programs. LinuxErheben calls the section functions in turn and fills one Bericht from what they
 * return. File access goes mostly through `lies` and its shorthands, which turn a missing or
 * unreadable source into an empty value; some of these gaps also add a note for the user. Helper
 * output is parsed apart from the runs, in dmiModule and smartWerte. Both helpers share one
 * deadline, and a run ended by it or by cancellation makes the whole survey return an error.
 */
#include "hardware/linux_survey.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "basis/text.h"
#include "basis/umgebung.h"
#include "hardware/lauf.h"

namespace tandril::hardware {

namespace fs = std::filesystem;

namespace {

// Unlesbar covers every failure other than a missing path, so a withheld serial number can get a
// note while an absent one gets none.
enum class Stand { Da, Fehlt, Unlesbar };
struct Inhalt {
  Stand stand = Stand::Fehlt;
  std::string text;
};

// Kernel files are read with plain system calls: a file that exists but refuses reading (root-only
// attributes) must be told apart from one that does not exist.
Inhalt lies(const fs::path& p) {
  constexpr std::size_t hoechstens = 8u << 20;
  // O_NONBLOCK keeps the open from waiting on a FIFO; O_CLOEXEC keeps the descriptor out of
  // programs that another thread may start meanwhile.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
  // Other errors, such as EACCES, count as Unlesbar.
  if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? Stand::Fehlt : Stand::Unlesbar, {}};
  Inhalt i{Stand::Da, {}};
  char puffer[65536];
  // The limit is tested before each read, so the text can pass 8 MiB by less than one 64 KiB
  // buffer; anything after that is left unread.
  while (i.text.size() < hoechstens) {
    auto n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    // An attribute may open and then refuse the read. The text gathered so far is dropped, so
    // Unlesbar never comes with half a file.
    if (n < 0) {
      i = {Stand::Unlesbar, {}};
      break;
    }
    if (n == 0) break;
    i.text.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return i;
}

// Missing, unreadable and blank files all give an empty string here; a caller that must tell them
// apart uses `lies`.
std::string wert(const fs::path& p) {
  auto i = lies(p);
  return i.stand == Stand::Da ? std::string(basis::Trimme(i.text)) : std::string();
}

// Reads the leading number and ignores what follows it, so "3200MT" gives 3200. Empty text, text
// without leading digits and values beyond 64 bits give nullopt.
std::optional<std::int64_t> zahl(std::string_view text) {
  text = basis::Trimme(text);
  std::int64_t z = 0;
  auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), z);
  if (fehler != std::errc() || text.empty()) return std::nullopt;
  (void)ende;
  return z;
}

std::optional<std::int64_t> ganz(const fs::path& p) { return zahl(wert(p)); }

// Zero and negative values count as unknown, as does anything too large for an int, so the cast
// cannot change the number.
std::optional<int> positivInt(std::optional<std::int64_t> z) {
  if (!z || *z <= 0 || *z > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*z);
}

// Blank lines stay in the list as empty strings; prozessoren and dmiModule need them to see where
// a block ends.
std::vector<std::string> zeilen(std::string_view text) {
  std::vector<std::string> z;
  std::istringstream s{std::string(text)};
  for (std::string l; std::getline(s, l);) z.push_back(std::move(l));
  return z;
}

// "Key : value" split at the first colon, both sides trimmed.
std::pair<std::string, std::string> schluesselWert(std::string_view zeile) {
  auto i = zeile.find(':');
  if (i == std::string_view::npos) return {std::string(basis::Trimme(zeile)), {}};
  return {std::string(basis::Trimme(zeile.substr(0, i))), std::string(basis::Trimme(zeile.substr(i + 1)))};
}

// A folder that cannot be opened gives an empty list, and an error on the way keeps the entries
// found so far. Sorting makes the report's order independent of the order in which the folder is
// listed.
std::vector<fs::path> eintraege(const fs::path& ordner) {
  std::vector<fs::path> e;
  std::error_code ec;
  for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec)) e.push_back(it->path());
  std::sort(e.begin(), e.end());
  return e;
}

// ---- operating system ----

std::string entquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string aus;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // A backslash is dropped and the character after it taken as it is: "A\"B" in double quotes
      // becomes A"B. A backslash right before the closing quote has nothing to escape and is kept.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      aus += v[i];
    }
    return aus;
  }
  return std::string(v);
}

std::string systemName(const fs::path& wurzel) {
  auto datei = lies(wurzel / "etc/os-release");
  // The second path is tried on any failure of the first. If both fail, the text is empty and the
  // name ends up as "Linux".
  if (datei.stand != Stand::Da) datei = lies(wurzel / "usr/lib/os-release");
  std::map<std::string, std::string> felder;
  for (const auto& z : zeilen(datei.text)) {
    auto t = basis::Trimme(z);
    auto gleich = t.find('=');
    if (t.empty() || t.front() == '#' || gleich == std::string_view::npos) continue;
    felder[std::string(t.substr(0, gleich))] = entquote(basis::Trimme(t.substr(gleich + 1)));
  }
  // operator[] creates missing keys as empty strings, so an absent field and an empty one are
  // handled alike.
  if (!felder["NAME"].empty()) return SystemName(felder["NAME"], felder["VERSION_ID"]);
  if (!felder["PRETTY_NAME"].empty()) return SystemName(felder["PRETTY_NAME"], "");
  return "Linux";
}

// ---- processor ----

std::vector<Prozessor> prozessoren(const fs::path& wurzel) {
  struct Paket {
    std::string name;
    int kerne = 0;
    std::set<std::string> kernIds;
  };
  // Keyed by physical package: the logical processors of one package fall into one entry, and the
  // list comes out in order of package number.
  std::map<std::int64_t, Paket> pakete;
  auto cpuinfo = lies(wurzel / "proc/cpuinfo");
  std::map<std::string, std::string> block;
  auto schliesse = [&] {
    if (block.count("processor")) {  // blocks without it describe the board, not a processor
      // Without a "physical id" the lookup yields an empty string, which is no number, so the
      // block is counted to package 0.
      auto& p = pakete[zahl(block["physical id"]).value_or(0)];
      if (p.name.empty()) p.name = block["model name"];
      if (p.kerne == 0) p.kerne = positivInt(zahl(block["cpu cores"])).value_or(0);
    }
    block.clear();
  };
  for (const auto& z : zeilen(cpuinfo.text)) {
    if (basis::Trimme(z).empty()) {
      schliesse();
      continue;
    }
    auto [k, v] = schluesselWert(z);
    // emplace keeps the first value if a key occurs twice in a block.
    block.emplace(k, v);
  }
  // The last block may end without a blank line. If it was already closed, the block is empty and
  // this call does nothing.
  schliesse();
  // Where /proc/cpuinfo names no core count (ARM, for one), the topology in sysfs does.
  for (const auto& cpu : eintraege(wurzel / "sys/devices/system/cpu")) {
    auto n = cpu.filename().string();
    // Keeps cpu0, cpu1 and so on, and leaves out neighbours such as cpufreq and cpuidle.
    if (n.size() < 4 || !n.starts_with("cpu") || !std::all_of(n.begin() + 3, n.end(), ::isdigit)) continue;
    auto kern = wert(cpu / "topology/core_id");
    if (kern.empty()) continue;
    // Threads of one core share its core_id, so the set counts cores: ids 0, 0, 1, 1 from four
    // logical processors make 2.
    pakete[ganz(cpu / "topology/physical_package_id").value_or(0)].kernIds.insert(kern);
  }
  std::vector<Prozessor> liste;
  for (const auto& [id, p] : pakete)
    liste.push_back({p.name, p.kerne > 0 ? p.kerne : static_cast<int>(p.kernIds.size())});
  return liste;
}

// ---- memory ----

std::int64_t gesamtSpeicher(const fs::path& wurzel) {
  for (const auto& z : zeilen(lies(wurzel / "proc/meminfo").text)) {
    auto [k, v] = schluesselWert(z);
    // The last two characters are cut off before the number is read: "16000000 kB" gives 16000000
    // * 1024 = 16384000000 bytes.
    if (k == "MemTotal" && v.ends_with("kB")) return zahl(v.substr(0, v.size() - 2)).value_or(0) * 1024;
  }
  return 0;
}

// "16 GB", "8192 MB", "3200 MT/s", "2666 MHz": the number and the unit.
std::pair<std::int64_t, std::string> mitEinheit(std::string_view v) {
  auto leer = v.find(' ');
  auto z = zahl(v.substr(0, leer));
  if (!z) return {0, {}};
  return {*z, leer == std::string_view::npos ? std::string() : std::string(basis::Trimme(v.substr(leer + 1)))};
}

// "16 GB" gives 16 * 2^30 = 17179869184. Text without a leading number, such as "No Module
// Installed", and unknown units give 0, which dmiModule takes as an empty slot.
std::int64_t bytes(std::string_view v) {
  auto [z, einheit] = mitEinheit(v);
  static const std::map<std::string, std::int64_t> faktor{
      {"bytes", 1}, {"kB", 1ll << 10}, {"MB", 1ll << 20}, {"GB", 1ll << 30}, {"TB", 1ll << 40}};
  auto f = faktor.find(einheit);
  return f == faktor.end() ? 0 : z * f->second;
}

// The "Memory Device" entries of `dmidecode -t 17`; empty slots are not modules.
std::vector<RohModul> dmiModule(std::string_view ausgabe) {
  std::vector<RohModul> module;
  RohModul m;
  bool drin = false;  // inside a "Memory Device" entry
  // Keeps the entry if it had a size, then resets `m`, so that no value leaks into the next
  // module.
  auto schliesse = [&] {
    if (drin && m.groesse > 0) module.push_back(m);
    drin = false;
    m = RohModul{};
  };
  for (const auto& z : zeilen(ausgabe)) {
    // Properties are indented and headings are not, so any unindented or empty line ends the
    // current entry. The heading must match in full; "Memory Device Mapped Address" does not start
    // a module.
    if (z.empty() || (z[0] != '\t' && z[0] != ' ')) {
      schliesse();
      drin = basis::Trimme(z) == "Memory Device";
      continue;
    }
    if (!drin) continue;
    auto [k, v] = schluesselWert(z);
    if (k == "Size") m.groesse = bytes(v);
    else if (k == "Type") m.typ = SpeicherTypNummer(v);
    else if (k == "Speed") m.nenntakt = mitEinheit(v).first;
    else if (k == "Configured Memory Speed" || k == "Configured Clock Speed") m.takt = mitEinheit(v).first;
    else if (k == "Manufacturer" && v != "Not Specified") m.hersteller = v;
  }
  schliesse();
  return module;
}

// Why dmidecode read no table, when it did not: only a refusal is a matter of administrator rights.
std::optional<std::string> dmiHinweis(const Lauf& l) {
  // Matching English messages works because Fuehre runs the helper in the C locale.
  auto meldet = [&](std::string_view s) {
    return l.fehler.find(s) != std::string::npos || l.ausgabe.find(s) != std::string::npos;
  };
  const bool ohneTabelle = meldet("No SMBIOS nor DMI entry point found");
  // The status alone does not settle it: a run that ends with 0 but reports no entry point still
  // gets a note.
  if (l.status == 0 && !ohneTabelle) return std::nullopt;
  if (meldet("Permission denied")) return std::string(HinweisDmidecodeVerweigert);
  if (ohneTabelle || meldet("No such file or directory")) return std::string(HinweisOhneSmbios);
  auto meldungen = zeilen(l.fehler);
  // Blank lines are removed so that the last remaining line, which is quoted below, holds a
  // message.
  std::erase_if(meldungen, [](std::string_view z) { return basis::Trimme(z).empty(); });
  if (meldungen.empty()) return std::string(HinweisDmidecodeFehler) + "Status " + std::to_string(l.status) + ".";
  return std::string(HinweisDmidecodeFehler) + "\u201e" + basis::Schneide(basis::Trimme(meldungen.back()), 300) + "\u201c.";
}

// ---- disks ----

bool istLaufwerk(const fs::path& wurzel, const fs::path& eintrag) {
  auto name = eintrag.filename().string();
  for (std::string_view v : {"loop", "ram", "zram", "dm-"})
    if (name.starts_with(v)) return false;
  std::error_code ec;
  // Only the part below the root counts: the root folder's own name may hold anything.
  auto echt = "/" + fs::canonical(eintrag, ec).lexically_relative(fs::canonical(wurzel, ec)).generic_string();
  // Entries in sys/block are normally links into sys/devices; only the resolved path shows which
  // bus or virtual device a disk belongs to.
  if (echt.find("/devices/virtual/") != std::string::npos) return false;
  if (echt.find("/usb") != std::string::npos) return false;  // sticks and USB disks hang below a USB host
  // A missing attribute reads as an empty string and therefore does not exclude the disk.
  if (wert(eintrag / "removable") == "1" || wert(eintrag / "hidden") == "1") return false;
  if (wert(eintrag / "device/type") == "SD") return false;  // a memory card (eMMC says "MMC")
  return true;
}

// Follows the keys one level at a time. Returns nullptr as soon as a key is missing or a level is
// not an object. The pointer leads into `j` and is valid only while `j` lives unchanged.
const basis::Objekt* pfad(const basis::Objekt& j, std::initializer_list<std::string_view> schluessel) {
  const basis::Objekt* p = &j;
  for (auto s : schluessel) {
    if (!p->is_object()) return nullptr;
    auto it = p->find(s);
    if (it == p->end()) return nullptr;
    p = &*it;
  }
  return p;
}

std::optional<std::int64_t> zahlIn(const basis::Objekt& j, std::initializer_list<std::string_view> schluessel) {
  auto p = pfad(j, schluessel);
  if (!p) return std::nullopt;
  if (p->is_number_integer()) return p->get<std::int64_t>();
  if (p->is_number_unsigned() && p->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(p->get<std::uint64_t>());
  return std::nullopt;
}

std::optional<int> intIn(const basis::Objekt& j, std::initializer_list<std::string_view> schluessel) {
  auto z = zahlIn(j, schluessel);
  if (!z || *z < std::numeric_limits<int>::min() || *z > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*z);
}

// Tests against INT64_MAX / faktor before multiplying, since signed overflow is undefined; an
// absent, negative or too large count gives nullopt.
std::optional<std::int64_t> mal(std::optional<std::int64_t> z, std::int64_t faktor) {
  if (!z || *z < 0 || (faktor > 0 && *z > INT64_MAX / faktor)) return std::nullopt;
  return *z * faktor;
}

// Fills the health fields from `smartctl --json -a` (any exit status: the bits only say what failed).
void smartWerte(Datentraeger& d, std::string_view ausgabe) {
  auto j = basis::Dekodiere<basis::Objekt>(ausgabe);
  // Without a JSON object the disk keeps the values already set from sysfs.
  if (!j || !j->is_object()) return;
  if (auto m = pfad(*j, {"model_name"}); m && m->is_string() && !basis::Trimme(m->get<std::string>()).empty())
    d.Name = basis::Trimme(m->get<std::string>());
  if (auto p = pfad(*j, {"smart_status", "passed"}); p && p->is_boolean())
    d.Smart = SmartZustand(p->get<bool>() ? "Healthy" : "Unhealthy");
  // These general fields come first; the NVMe log below fills the hours and power cycles only if
  // they are still empty.
  d.Betriebsstunden = zahlIn(*j, {"power_on_time", "hours"});
  d.Einschaltungen = zahlIn(*j, {"power_cycle_count"});
  if (auto t = pfad(*j, {"temperature", "current"}); t && t->is_number())
    d.TemperaturC = DatentraegerTemperatur(t->get<double>());

  if (auto nvme = pfad(*j, {"nvme_smart_health_information_log"}); nvme && nvme->is_object()) {
    constexpr std::int64_t einheit = 512000;  // an NVMe data unit is 1000 blocks of 512 bytes
    if (!d.Betriebsstunden) d.Betriebsstunden = zahlIn(*nvme, {"power_on_hours"});
    if (!d.Einschaltungen) d.Einschaltungen = zahlIn(*nvme, {"power_cycles"});
    d.AbnutzungProzent = intIn(*nvme, {"percentage_used"});
    d.ReserveProzent = intIn(*nvme, {"available_spare"});
    d.ReserveSchwelleProzent = intIn(*nvme, {"available_spare_threshold"});
    // Two data units give 2 * 512000 = 1024000 bytes.
    d.GeschriebenBytes = mal(zahlIn(*nvme, {"data_units_written"}), einheit);
    d.GelesenBytes = mal(zahlIn(*nvme, {"data_units_read"}), einheit);
    d.UnsichereAbschaltungen = zahlIn(*nvme, {"unsafe_shutdowns"});
    d.Medienfehler = Medienfehler(zahlIn(*nvme, {"media_errors"}), std::nullopt);
    d.KritischeWarnung = intIn(*nvme, {"critical_warning"});
  }
  if (auto tabelle = pfad(*j, {"ata_smart_attributes", "table"}); tabelle && tabelle->is_array()) {
    // LBA counts are scaled by the disk's own block size, or by 512 if none is given: 1000 LBAs
    // then make 512000 bytes.
    auto block = zahlIn(*j, {"logical_block_size"}).value_or(512);
    for (const auto& a : *tabelle) {
      auto id = zahlIn(a, {"id"});
      auto roh = zahlIn(a, {"raw", "value"});
      auto name = pfad(a, {"name"});
      std::string n = name && name->is_string() ? name->get<std::string>() : "";
      // The number decides for 5 and 187 and the name for the byte counters. The branches exclude
      // each other, so each attribute sets at most one field.
      if (id == 5) d.NeuZugewiesen = roh;
      else if (id == 187) d.Medienfehler = Medienfehler(roh, std::nullopt);
      // Only these names count LBAs; other makers use the numbers for other units.
      else if (n == "Total_LBAs_Written") d.GeschriebenBytes = mal(roh, block);
      else if (n == "Total_LBAs_Read") d.GelesenBytes = mal(roh, block);
    }
  }
  if (auto scsi = pfad(*j, {"scsi_error_counter_log"}); scsi && scsi->is_object())
    d.Medienfehler = Medienfehler(zahlIn(*scsi, {"read", "total_uncorrected_errors"}),
                                  zahlIn(*scsi, {"write", "total_uncorrected_errors"}));
}

// ---- battery and temperatures ----

std::optional<Akku> akku(const fs::path& wurzel) {
  for (const auto& q : eintraege(wurzel / "sys/class/power_supply")) {
    // A scope of "Device" marks the battery of a peripheral, such as a wireless mouse. `present`
    // must say "0" to exclude an entry; a missing file does not. The first battery that passes is
    // the one reported.
    if (wert(q / "type") != "Battery" || wert(q / "scope") == "Device" || wert(q / "present") == "0") continue;
    Akku a;
    // 50000000 becomes 50000. Anything below 1000 becomes 0 in the integer division and so counts
    // as unknown.
    auto inMilli = [&](const char* datei) { return positivInt(ganz(q / datei).transform([](auto z) { return z / 1000; })); };
    // One file of a pair is enough to choose the unit, and both values are then read from that
    // pair, so energy and charge are never mixed in the health figure.
    if (fs::exists(q / "energy_full_design") || fs::exists(q / "energy_full")) {
      a.Einheit = "mWh";  // the kernel counts µWh
      a.DesignMah = inMilli("energy_full_design");
      a.IstMah = inMilli("energy_full");
    } else if (fs::exists(q / "charge_full_design") || fs::exists(q / "charge_full")) {
      a.Einheit = "mAh";  // µAh
      a.DesignMah = inMilli("charge_full_design");
      a.IstMah = inMilli("charge_full");
    }
    a.Zyklen = positivInt(ganz(q / "cycle_count"));
    a.GesundheitProzent = AkkuGesundheit(a.DesignMah, a.IstMah);
    // A reading of 298 means 29.8 °C.
    if (auto t = ganz(q / "temp")) a.TemperaturC = static_cast<double>(*t) / 10;  // tenths of °C
    a.Laedt = wert(q / "status") == "Charging";
    if (auto h = wert(q / "health"); h != "Unknown") a.Zustand = h;
    return a;
  }
  return std::nullopt;
}

std::vector<Temperatur> temperaturen(const fs::path& wurzel) {
  // Paired with the number because eintraege sorts by text, which puts 10 before 9.
  std::vector<std::pair<std::int64_t, fs::path>> zonen;
  for (const auto& z : eintraege(wurzel / "sys/class/thermal")) {
    auto n = z.filename().string();
    if (n.starts_with("thermal_zone"))
      if (auto nr = zahl(std::string_view(n).substr(12))) zonen.emplace_back(*nr, z);
  }
  std::sort(zonen.begin(), zonen.end());  // thermal_zone10 after thermal_zone9
  std::vector<Temperatur> liste;
  for (const auto& [nr, z] : zonen) {
    // Thousandths of a degree: 45000 is 45 °C. Zones that cannot be read, or for which ZonenGrad
    // gives no value, are left out.
    auto milli = ganz(z / "temp");
    if (!milli) continue;
    if (auto c = ZonenGrad(static_cast<double>(*milli) / 1000)) {
      auto typ = wert(z / "type");
      liste.push_back({"Temperaturzone " + kurz(typ.empty() ? z.filename().string() : typ), *c, std::nullopt, 0});
    }
  }
  return liste;
}

// Returns the full path of the first match, or an empty string, which LinuxErheben takes as not
// installed.
std::string findeProgramm(const std::string& name) {
  std::string suchpfad = basis::Umgebung("PATH");
  // The sbin folders are often absent from an ordinary user's PATH. They come last, so PATH keeps
  // precedence.
  suchpfad += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::istringstream s(suchpfad);
  for (std::string ordner; std::getline(s, ordner, ':');) {
    if (ordner.empty()) continue;
    auto p = fs::path(ordner) / name;
    // Folders can carry the execute bit too, so access alone would accept a folder with the
    // helper's name.
    if (::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return p.string();
  }
  return {};
}

}  // namespace

Wurzeln Wurzeln::DieserRechner() {
  Wurzeln w;
  w.dmidecode = findeProgramm("dmidecode");
  w.smartctl = findeProgramm("smartctl");
  return w;
}

std::expected<Bericht, std::string> LinuxErheben(const Wurzeln& w, basis::Kontext k) {
  // Derived once and passed to each helper run, so the time spent on dmidecode and on every disk
  // comes out of the same allowance.
  auto frist = k.MitFrist(w.frist);
  auto fehler = [&](const LaufFehler& f) -> std::unexpected<std::string> {
    if (f.art == LaufFehler::Frist) {
      // Rounds up to whole seconds: a count of 1500 gives 2, and 60000 gives 60.
      auto s = (w.frist.count() + 999) / 1000;
      return std::unexpected("die Erhebung dauerte l\u00e4nger als " + std::to_string(s) +
                             " Sekunden und wurde abgebrochen.");
    }
    return std::unexpected(std::string("die Erhebung wurde abgebrochen."));
  };
  auto abbruch = [](const LaufFehler& f) { return f.art == LaufFehler::Frist || f.art == LaufFehler::Abgebrochen; };
  const auto& r = w.wurzel;
  std::vector<std::string> hinweise;

  Bericht b = neu();
  b.System.Name = systemName(r);
  auto dmi = r / "sys/class/dmi/id";
  b.System.Hersteller = wert(dmi / "sys_vendor");
  b.System.Modell = wert(dmi / "product_name");
  // Read with `lies` rather than `wert`, because a refusal gets a note and a missing file does
  // not.
  auto serie = lies(dmi / "product_serial");
  if (serie.stand == Stand::Da) b.System.Seriennummer = Seriennummer(serie.text);
  if (serie.stand == Stand::Unlesbar) hinweise.emplace_back(HinweisSeriennummer);
  SetzeProzessoren(b.System, prozessoren(r));

  std::vector<RohModul> module;
  std::optional<LaufFehler> dmiFehler;
  if (w.dmidecode.empty()) {
    dmiFehler = LaufFehler{LaufFehler::Fehlt, {}};
  } else if (auto lauf = Fuehre({w.dmidecode, "-t", "17"}, frist); !lauf) {
    // An ended context stops the survey at once; other failures only leave the modules unknown.
    if (abbruch(lauf.error())) return fehler(lauf.error());
    dmiFehler = lauf.error();
  } else if (auto h = dmiHinweis(*lauf)) {
    hinweise.push_back(std::move(*h));
  } else {
    module = dmiModule(lauf->ausgabe);
  }
  if (dmiFehler) hinweise.emplace_back(HinweisOhneDmidecode);
  SetzeSpeicher(b.Speicher, module, gesamtSpeicher(r));

  bool ohneSmartctl = w.smartctl.empty();
  for (const auto& eintrag : eintraege(r / "sys/block")) {
    if (!istLaufwerk(r, eintrag)) continue;
    auto name = eintrag.filename().string();
    Datentraeger d;
    d.Name = wert(eintrag / "device/model");
    if (d.Name.empty()) d.Name = name;
    // A size of 2048 gives 1048576 bytes, whatever block size the disk itself uses.
    d.GroesseBytes = mal(ganz(eintrag / "size"), 512).value_or(0);  // always in 512-byte sectors
    auto dreht = wert(eintrag / "queue/rotational");
    d.Art = DatentraegerArt(dreht == "1" ? "HDD" : dreht == "0" ? "SSD" : "", name.starts_with("nvme") ? "NVMe" : "");
    // Set before smartctl runs, so the field has its value for an unknown state if the helper is
    // missing or reports none.
    d.Smart = SmartZustand("");
    if (!ohneSmartctl) {
      auto lauf = Fuehre({w.smartctl, "--json", "-a", "/dev/" + name}, frist);
      if (!lauf && abbruch(lauf.error())) return fehler(lauf.error());
      // One failed start turns smartctl off for the remaining disks, which are still listed with
      // their sysfs values. The note is added once, after the loop.
      if (!lauf) ohneSmartctl = true;
      else smartWerte(d, lauf->ausgabe);
    }
    b.Datentraeger.push_back(std::move(d));
  }
  if (ohneSmartctl && !b.Datentraeger.empty()) hinweise.emplace_back(HinweisOhneSmartctl);

  b.Akku = akku(r);
  b.Temperaturen = temperaturen(r);
  // This assignment replaces whatever the list held, so it must stay ahead of HaengeHinweiseAn,
  // which gets the otherwise finished report.
  b.Hinweise = std::move(hinweise);
  HaengeHinweiseAn(b, LinuxHinweise);
  return b;
}

}  // namespace tandril::hardware
