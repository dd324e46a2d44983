// The hardware report: its records, their JSON form, and the rules by which every survey (Windows,
// Linux) turns raw readings into report values and notes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json.h"

namespace tandril::hardware {

// The computer (a record of the report, not the platform interface).
struct System {
  std::string Name;
  std::string Hersteller;
  std::string Modell;
  std::string Modellname;
  std::string Seriennummer;
  std::string Prozessor;
  int Kerne = 0;
  std::optional<bool> Aktivierungssperre;
};

struct Modul {
  std::int64_t GroesseBytes = 0;
  std::string Typ;
  std::string Geschwindigkeit;
  std::string Hersteller;
};

struct Speicher {
  std::int64_t GesamtBytes = 0;
  std::vector<Modul> Module;
};

struct Datentraeger {
  std::string Name;
  std::int64_t GroesseBytes = 0;
  std::string Art;    // "SSD", "HDD" or "unbekannt"
  std::string Smart;  // "OK", "FEHLER" or "UNBEKANNT"
  std::optional<std::int64_t> Betriebsstunden;
  std::optional<int> AbnutzungProzent;
  std::optional<std::int64_t> NeuZugewiesen;
  std::optional<double> TemperaturC;
  std::optional<int> ReserveProzent;
  std::optional<int> ReserveSchwelleProzent;
  std::optional<std::int64_t> GeschriebenBytes;
  std::optional<std::int64_t> GelesenBytes;
  std::optional<std::int64_t> Einschaltungen;
  std::optional<std::int64_t> UnsichereAbschaltungen;
  std::optional<std::int64_t> Medienfehler;
  std::optional<int> KritischeWarnung;
};

struct Akku {
  bool Vorhanden = true;
  std::optional<int> Zyklen;
  std::optional<int> DesignMah;  // in the unit of `Einheit`
  std::optional<int> IstMah;
  std::optional<int> GesundheitProzent;
  std::string Zustand;
  std::optional<double> TemperaturC;
  bool Laedt = false;
  std::string Einheit = "mWh";
};

struct Temperatur {
  std::string Name;
  double C = 0;
  std::optional<double> MittelC;
  int Fuehler = 0;
};

struct Bericht {
  std::string Erstellt;
  hardware::System System;
  hardware::Speicher Speicher;
  std::vector<hardware::Datentraeger> Datentraeger;
  std::optional<hardware::Akku> Akku;
  std::vector<Temperatur> Temperaturen;
  std::vector<std::string> Hinweise;
};

// A new report created now: the lists empty, everything else zero, empty or null.
Bericht neu();

// The report as a generic JSON object: what the platform's `Hardware` returns and what is sent.
std::expected<basis::Objekt, std::string> AlsKarte(const Bericht& b);

// Rule 1: the operating system's caption without a leading "Microsoft ", and the version in brackets.
std::string SystemName(std::string_view caption, std::string_view version);

// Rule 2: the first processor name that is not blank, and the cores of all processors together.
struct Prozessor {
  std::string name;
  int kerne = 0;
};
void SetzeProzessoren(System& s, const std::vector<Prozessor>& prozessoren);

// Rule 3: one module per entry; the total is their sum, or `gesamtSonst` when that sum is 0.
struct RohModul {
  std::int64_t groesse = 0;
  std::int64_t takt = 0;      // configured speed, 0 when unknown
  std::int64_t nenntakt = 0;  // rated speed, 0 when unknown
  int typ = 0;                // SMBIOS memory type number
  std::string hersteller;
};
void SetzeSpeicher(Speicher& s, const std::vector<RohModul>& module, std::int64_t gesamtSonst);

// The memory type table: SMBIOS number to name; empty for any number not in the table.
std::string SpeicherTyp(int nummer);
// The other direction, for surveys that only see the name (0 when the name is not in the table).
int SpeicherTypNummer(std::string_view name);

// The serial number, or empty for a placeholder such as "To be filled by O.E.M.".
std::string Seriennummer(std::string_view roh);

// Rule 4: "SSD", "HDD" or "unbekannt" from the media type and the bus type.
std::string DatentraegerArt(std::string_view medientyp, std::string_view bustyp);
// Rule 5: "OK", "FEHLER" or "UNBEKANNT" from a health status ("Healthy", "Warning", "Unhealthy").
std::string SmartZustand(std::string_view status);
// Rule 6: the sum of the known uncorrected read and write errors; null when neither is known.
std::optional<std::int64_t> Medienfehler(std::optional<std::int64_t> lesen, std::optional<std::int64_t> schreiben);
// Rule 7: a disk temperature counts only when known and above 0.
std::optional<double> DatentraegerTemperatur(std::optional<double> c);
// Rule 8: full-charge capacity over design capacity in percent, rounded half up, at most 100.
std::optional<int> AkkuGesundheit(std::optional<int> design, std::optional<int> ist);

// Rule 9: a zone temperature rounded to one decimal; null unless strictly between 0 and 120 °C.
std::optional<double> ZonenGrad(double celsius);
// Rule 9 for readings in tenths of a kelvin.
std::optional<double> ZonenGradAusKelvin(double zehntelKelvin);
// Rule 10: the short name of a thermal zone ("ACPI\ThermalZone\TZ00_0" gives "TZ00").
std::string kurz(std::string_view name);

// The two notes, in the wording of the system that made the report.
struct Hinweistexte {
  std::string_view zaehler;     // a listed disk has neither power-on hours nor wear
  std::string_view temperatur;  // no thermal zone and no disk temperature
};
inline constexpr Hinweistexte WindowsHinweise{
    "Abnutzung und Betriebsstunden der Datentr\u00e4ger liefert Windows meist nur, wenn die Tandril mit "
    "Administratorrechten l\u00e4uft.",
    "Temperaturen gibt Windows auf diesem Rechner nicht heraus, ohne Administratorrechte meist gar nicht."};
// Appends the notes whose condition holds, after all values are filled.
void HaengeHinweiseAn(Bericht& b, const Hinweistexte& texte);

}  // namespace tandril::hardware

template <>
struct tandril::basis::Felder<tandril::hardware::System> {
  using S = tandril::hardware::System;
  static constexpr auto liste = std::tuple{
      feld("name", &S::Name),
      feld("hersteller", &S::Hersteller, Leer::Weglassen),
      feld("modell", &S::Modell, Leer::Weglassen),
      feld("modellname", &S::Modellname, Leer::Weglassen),
      feld("seriennummer", &S::Seriennummer, Leer::Weglassen),
      feld("prozessor", &S::Prozessor, Leer::Weglassen),
      feld("kerne", &S::Kerne, Leer::Weglassen),
      feld("aktivierungssperre", &S::Aktivierungssperre)};
};

template <>
struct tandril::basis::Felder<tandril::hardware::Modul> {
  using M = tandril::hardware::Modul;
  static constexpr auto liste = std::tuple{
      feld("groesseBytes", &M::GroesseBytes, Leer::Weglassen), feld("typ", &M::Typ, Leer::Weglassen),
      feld("geschwindigkeit", &M::Geschwindigkeit, Leer::Weglassen),
      feld("hersteller", &M::Hersteller, Leer::Weglassen)};
};

template <>
struct tandril::basis::Felder<tandril::hardware::Speicher> {
  using S = tandril::hardware::Speicher;
  static constexpr auto liste = std::tuple{feld("gesamtBytes", &S::GesamtBytes), feld("module", &S::Module)};
};

template <>
struct tandril::basis::Felder<tandril::hardware::Datentraeger> {
  using D = tandril::hardware::Datentraeger;
  static constexpr auto liste = std::tuple{feld("name", &D::Name),
                                           feld("groesseBytes", &D::GroesseBytes),
                                           feld("art", &D::Art),
                                           feld("smart", &D::Smart),
                                           feld("betriebsstunden", &D::Betriebsstunden),
                                           feld("abnutzungProzent", &D::AbnutzungProzent),
                                           feld("neuZugewiesen", &D::NeuZugewiesen),
                                           feld("temperaturC", &D::TemperaturC),
                                           feld("reserveProzent", &D::ReserveProzent),
                                           feld("reserveSchwelleProzent", &D::ReserveSchwelleProzent),
                                           feld("geschriebenBytes", &D::GeschriebenBytes),
                                           feld("gelesenBytes", &D::GelesenBytes),
                                           feld("einschaltungen", &D::Einschaltungen),
                                           feld("unsichereAbschaltungen", &D::UnsichereAbschaltungen),
                                           feld("medienfehler", &D::Medienfehler),
                                           feld("kritischeWarnung", &D::KritischeWarnung)};
};

template <>
struct tandril::basis::Felder<tandril::hardware::Akku> {
  using A = tandril::hardware::Akku;
  static constexpr auto liste = std::tuple{feld("vorhanden", &A::Vorhanden),
                                           feld("zyklen", &A::Zyklen),
                                           feld("designMah", &A::DesignMah),
                                           feld("istMah", &A::IstMah),
                                           feld("gesundheitProzent", &A::GesundheitProzent),
                                           feld("zustand", &A::Zustand, Leer::Weglassen),
                                           feld("temperaturC", &A::TemperaturC),
                                           feld("laedt", &A::Laedt),
                                           feld("einheit", &A::Einheit)};
};

template <>
struct tandril::basis::Felder<tandril::hardware::Temperatur> {
  using T = tandril::hardware::Temperatur;
  static constexpr auto liste = std::tuple{feld("name", &T::Name), feld("c", &T::C),
                                           feld("mittelC", &T::MittelC, Leer::Weglassen),
                                           feld("fuehler", &T::Fuehler, Leer::Weglassen)};
};

template <>
struct tandril::basis::Felder<tandril::hardware::Bericht> {
  using B = tandril::hardware::Bericht;
  static constexpr auto liste =
      std::tuple{feld("erstellt", &B::Erstellt),         feld("system", &B::System),
                 feld("speicher", &B::Speicher),         feld("datentraeger", &B::Datentraeger),
                 feld("akku", &B::Akku),                 feld("temperaturen", &B::Temperaturen),
                 feld("hinweise", &B::Hinweise)};
};
