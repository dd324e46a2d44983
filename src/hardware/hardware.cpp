/*
 * Turns raw hardware readings into the values of a report. neu stamps an empty report with the
 * time, the two Setze functions rebuild their part of it from lists, and the smaller functions
 * each judge one reading, answering an unusable one with null, an empty text or a fixed word.
 * HaengeHinweiseAn reads the disks and temperatures already entered, so it belongs after them, and
 * AlsKarte converts the finished report. Apart from the clock read in neu, results depend on the
 * arguments alone.
 */
#include "hardware/hardware.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "basis/text.h"

namespace tandril::hardware {

namespace {

// RFC 3339 in UTC with whole seconds; calendar arithmetic of <chrono> so that MinGW needs no gmtime_r.
std::string jetztUtc() {
  using namespace std::chrono;
  auto jetzt = floor<seconds>(system_clock::now());
  // Rounds down to midnight UTC, so the rest, jetzt - tage, lies within one day and is never
  // negative.
  auto tage = floor<days>(jetzt);
  year_month_day datum{tage};
  hh_mm_ss zeit{jetzt - tage};
  char puffer[32];
  std::snprintf(puffer, sizeof puffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(datum.year()),
                static_cast<unsigned>(datum.month()), static_cast<unsigned>(datum.day()),
                static_cast<int>(zeit.hours().count()), static_cast<int>(zeit.minutes().count()),
                static_cast<int>(zeit.seconds().count()));
  return puffer;
}

// Changes ASCII letters only: the locale plays no part and the bytes of UTF-8 umlauts stay as they
// are.
std::string gross(std::string_view s) {
  std::string aus(s);
  for (char& c : aus)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return aus;
}

std::string klein(std::string_view s) {
  std::string aus(s);
  for (char& c : aus)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aus;
}

// Searched in both directions with the first match winning, so numbers and names must both stay
// unique.
constexpr std::array<std::pair<int, std::string_view>, 8> speicherTypen{{
    {20, "DDR"},
    {21, "DDR2"},
    {24, "DDR3"},
    {26, "DDR4"},
    {29, "LPDDR3"},
    {30, "LPDDR4"},
    {34, "DDR5"},
    {35, "LPDDR5"},
}};

}  // namespace

Bericht neu() {
  Bericht b;
  b.Erstellt = jetztUtc();
  return b;
}

// Goes through JSON text and back, so the Felder lists in the header alone decide keys and
// omissions here too.
std::expected<basis::Objekt, std::string> AlsKarte(const Bericht& b) {
  return basis::Dekodiere<basis::Objekt>(basis::Kodiere(b));
}

// "Microsoft Windows 11 Pro" with "10.0" gives "Windows 11 Pro (10.0)"; without a version the
// brackets are left out.
std::string SystemName(std::string_view caption, std::string_view version) {
  constexpr std::string_view vorsilbe = "Microsoft ";
  if (caption.starts_with(vorsilbe)) caption.remove_prefix(vorsilbe.size());
  std::string name(basis::Trimme(caption));
  if (!version.empty()) name += " (" + std::string(version) + ")";
  return name;
}

// Resets both fields first, so a repeated call does not add up. A processor with a blank name
// still counts its cores: ("", 4) and ("X", 8) give "X" and 12.
void SetzeProzessoren(System& s, const std::vector<Prozessor>& prozessoren) {
  s.Prozessor.clear();
  s.Kerne = 0;
  for (const auto& p : prozessoren) {
    auto name = basis::Trimme(p.name);
    if (s.Prozessor.empty() && !name.empty()) s.Prozessor = name;
    s.Kerne += p.kerne;
  }
}

void SetzeSpeicher(Speicher& s, const std::vector<RohModul>& module, std::int64_t gesamtSonst) {
  s.Module.clear();
  std::int64_t summe = 0;
  for (const auto& r : module) {
    Modul m;
    m.GroesseBytes = r.groesse;
    m.Typ = SpeicherTyp(r.typ);
    m.Hersteller = basis::Trimme(r.hersteller);
    // The rated speed only stands in for a configured speed of 0. With neither, Geschwindigkeit
    // stays empty and is left out of the JSON.
    std::int64_t takt = r.takt != 0 ? r.takt : r.nenntakt;
    if (takt > 0) {
      char puffer[40];
      std::snprintf(puffer, sizeof puffer, "%lld MT/s", static_cast<long long>(takt));
      m.Geschwindigkeit = puffer;
    }
    summe += r.groesse;
    s.Module.push_back(std::move(m));
  }
  // Modules of unknown size stay listed even when the total comes from gesamtSonst.
  s.GesamtBytes = summe != 0 ? summe : gesamtSonst;
}

std::string SpeicherTyp(int nummer) {
  for (const auto& [n, name] : speicherTypen)
    if (n == nummer) return std::string(name);
  return {};
}

int SpeicherTypNummer(std::string_view name) {
  for (const auto& [n, typ] : speicherTypen)
    if (typ == name) return n;
  return 0;
}

std::string Seriennummer(std::string_view roh) {
  auto getrimmt = basis::Trimme(roh);
  static constexpr std::array<std::string_view, 6> platzhalter{
      "", "TO BE FILLED BY O.E.M.", "DEFAULT STRING", "SYSTEM SERIAL NUMBER", "0", "NONE"};
  // The placeholders are in capitals, so a new one must be too. Only a match of the whole value
  // counts: "0" is dropped, "S0" is kept, in its original letter case.
  auto g = gross(getrimmt);
  if (std::find(platzhalter.begin(), platzhalter.end(), g) != platzhalter.end()) return {};
  return std::string(getrimmt);
}

std::string DatentraegerArt(std::string_view medientyp, std::string_view bustyp) {
  auto m = gross(medientyp);
  if (m == "SSD" || m == "HDD") return m;
  // The bus is asked only when the media type settles nothing: "Unspecified" on "NVMe" gives
  // "SSD", on "SATA" "unbekannt".
  return klein(bustyp) == "nvme" ? "SSD" : "unbekannt";
}

std::string SmartZustand(std::string_view status) {
  auto s = klein(status);
  if (s == "healthy") return "OK";
  if (s == "warning" || s == "unhealthy") return "FEHLER";
  return "UNBEKANNT";
}

std::optional<std::int64_t> Medienfehler(std::optional<std::int64_t> lesen, std::optional<std::int64_t> schreiben) {
  // A known 0 stays 0 and is not turned into null; 3 read errors with unknown write errors give 3.
  if (!lesen && !schreiben) return std::nullopt;
  return lesen.value_or(0) + schreiben.value_or(0);
}

std::optional<double> DatentraegerTemperatur(std::optional<double> c) {
  if (c && *c > 0) return c;
  return std::nullopt;
}

std::optional<int> AkkuGesundheit(std::optional<int> design, std::optional<int> ist) {
  if (!design || !ist || *design < 1 || *ist < 1) return std::nullopt;
  double prozent = static_cast<double>(*ist) / static_cast<double>(*design) * 100 + 0.5;
  // The inner limit comes before the cast, because a tiny design value could give a percentage
  // beyond the range of int. 43210 of 50000 is 86.42, plus 0.5 is 86.92, cut to 86.
  return std::min(100, static_cast<int>(std::min(prozent, 1000.0)));
}

std::optional<double> ZonenGrad(double celsius) {
  double c = std::round(celsius * 10) / 10;
  // Tested after rounding: 0.04 has become 0 and 119.96 has become 120, so both give null.
  if (c > 0 && c < 120) return c;
  return std::nullopt;
}

// 2982 is 25.05 °C before rounding; a reading of 0 becomes -273.15 and ends as null.
std::optional<double> ZonenGradAusKelvin(double zehntelKelvin) { return ZonenGrad(zehntelKelvin / 10 - 273.15); }

std::string kurz(std::string_view name) {
  std::string_view n = name;
  // A separator at the very end cuts nothing, so a name that is not empty never becomes empty.
  if (auto i = n.find_last_of("\\."); i != std::string_view::npos && i + 1 < n.size()) n.remove_prefix(i + 1);
  // The "_0" goes only when a name of more than one character remains.
  if (n.ends_with("_0") && n.size() - 2 > 1) n.remove_suffix(2);
  return std::string(n);
}

// One disk without both counters is enough for the first note, and one disk temperature is enough
// to suppress the second. Each call appends again, so call it once per report.
void HaengeHinweiseAn(Bericht& b, const Hinweistexte& texte) {
  bool ohneZaehler = std::any_of(b.Datentraeger.begin(), b.Datentraeger.end(), [](const Datentraeger& d) {
    return !d.Betriebsstunden && !d.AbnutzungProzent;
  });
  bool diskTemperatur = std::any_of(b.Datentraeger.begin(), b.Datentraeger.end(),
                                    [](const Datentraeger& d) { return d.TemperaturC.has_value(); });
  if (ohneZaehler) b.Hinweise.emplace_back(texte.zaehler);
  if (b.Temperaturen.empty() && !diskTemperatur) b.Hinweise.emplace_back(texte.temperatur);
}

}  // namespace tandril::hardware
