/*
 * Turns the printed JSON into the same Bericht that the Linux survey fills. Decoding takes two
 * steps: first the outer object, with its list fields kept as raw text, then each of those fields
 * through `lese` into Listen. Only when all of them have been read does the report get built, so
 * an error never comes with a partial report. Values then pass through shared helpers such as
 * SetzeSpeicher and SmartZustand, which keep both systems to the same rules.
 */
#include "hardware/windows_auswertung.h"

#include <utility>

namespace tandril::hardware {

namespace {

std::unexpected<std::string> unlesbar(const std::string& grund) {
  return std::unexpected("Systembericht nicht lesbar: " + grund);
}

// The value of the first entry, when there is one and it is above 0.
template <class T, class F>
std::optional<int> erstesPositiv(const std::vector<T>& liste, F wert) {
  // Only the first entry is looked at. A reported 0 counts as unknown, so it does not enter the
  // health calculation.
  if (liste.empty() || wert(liste.front()) <= 0) return std::nullopt;
  return wert(liste.front());
}

// Folds ASCII letters only and is independent of the locale: "usb" equals "USB", and other bytes
// must match exactly.
bool gleichOhneFall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

struct Listen {
  std::vector<winCPU> cpu;
  std::vector<winRAM> ram;
  std::vector<winDisk> disks;
  std::vector<winBatt> batt;
  std::vector<winDesign> design;
  std::vector<winFull> full;
  std::vector<winCycle> cycle;
  std::vector<winTherm> therm;
};

template <class T>
bool lese(const basis::RohJson& feld, std::vector<T>& ziel, std::string& fehler) {
  // `ziel` changes only on success and `fehler` only on failure, so the chained calls below stop
  // at the first bad field with its message intact.
  auto l = vieles<T>(feld);
  if (!l) {
    fehler = l.error();
    return false;
  }
  ziel = std::move(*l);
  return true;
}

}  // namespace

std::expected<Bericht, std::string> WindowsAuswerten(std::string_view ausgabe) {
  auto text = basis::Trimme(ausgabe);
  // A UTF-8 byte order mark is not part of the JSON and has to go before decoding.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  auto roh = basis::Dekodiere<winRoh>(text);
  if (!roh) return unlesbar(roh.error());
  Listen l;
  std::string fehler;
  if (!lese(roh->CPU, l.cpu, fehler) || !lese(roh->RAM, l.ram, fehler) || !lese(roh->Disks, l.disks, fehler) ||
      !lese(roh->Batt, l.batt, fehler) || !lese(roh->Design, l.design, fehler) ||
      !lese(roh->Full, l.full, fehler) || !lese(roh->Cycle, l.cycle, fehler) ||
      !lese(roh->Therm, l.therm, fehler))
    return unlesbar(fehler);

  Bericht b = neu();
  b.System.Name = SystemName(roh->OS.Caption, roh->OS.Version);
  b.System.Hersteller = basis::Trimme(roh->CS.Manufacturer);
  b.System.Modell = basis::Trimme(roh->CS.Model);
  b.System.Seriennummer = Seriennummer(roh->BIOS.SerialNumber);
  std::vector<Prozessor> prozessoren;
  for (const auto& c : l.cpu) prozessoren.push_back({c.Name, c.NumberOfCores});
  SetzeProzessoren(b.System, prozessoren);

  std::vector<RohModul> module;
  // Filled by position: the configured clock comes before the rated speed, the reverse of their
  // order in winRAM. Both are 64-bit integers, so the compiler would not notice a swap.
  for (const auto& r : l.ram)
    module.push_back({r.Capacity, r.ConfiguredClockSpeed, r.Speed, r.SMBIOSMemoryType, r.Manufacturer});
  SetzeSpeicher(b.Speicher, module, roh->CS.TotalPhysicalMemory);

  for (const auto& d : l.disks) {
    // Sticks and card readers are not part of the computer.
    if (gleichOhneFall(d.BusType, "USB") || gleichOhneFall(d.BusType, "SD")) continue;
    Datentraeger t;
    t.Name = basis::Trimme(d.Name);
    t.GroesseBytes = d.Size;
    t.Art = DatentraegerArt(d.MediaType, d.BusType);
    t.Smart = SmartZustand(d.Health);
    // The optional values are passed on as they are, so a counter that was not reported stays
    // empty instead of becoming 0.
    t.Betriebsstunden = d.Hours;
    t.AbnutzungProzent = d.Wear;
    t.Einschaltungen = d.Starts;
    t.Medienfehler = Medienfehler(d.ReadUnc, d.WriteUnc);
    t.TemperaturC = DatentraegerTemperatur(d.Temp);
    b.Datentraeger.push_back(std::move(t));
  }

  // The battery list only decides whether there is a battery; the figures come from three separate
  // lists, any of which may be empty.
  if (!l.batt.empty()) {
    Akku a;
    a.DesignMah = erstesPositiv(l.design, [](const winDesign& x) { return x.DesignedCapacity; });
    a.IstMah = erstesPositiv(l.full, [](const winFull& x) { return x.FullChargedCapacity; });
    a.Zyklen = erstesPositiv(l.cycle, [](const winCycle& x) { return x.CycleCount; });
    a.GesundheitProzent = AkkuGesundheit(a.DesignMah, a.IstMah);
    a.Einheit = "mWh";
    b.Akku = std::move(a);
  }

  for (const auto& z : l.therm)
    if (auto c = ZonenGradAusKelvin(z.CurrentTemperature))
      b.Temperaturen.push_back({"Temperaturzone " + kurz(z.InstanceName), *c, std::nullopt, 0});

  HaengeHinweiseAn(b, WindowsHinweise);
  return b;
}

}  // namespace tandril::hardware
