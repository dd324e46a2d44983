// The hardware survey on Linux: fills the same report by the same rules as on Windows, from the files the
// kernel offers and two helper programs (dmidecode for memory modules, smartctl for disk health).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "basis/kontext.h"
#include "hardware/hardware.h"

namespace tandril::hardware {

// Where the survey looks. Tests point `wurzel` at a folder that stands in for /, and the helpers at
// stand-ins that print prepared output.
struct Wurzeln {
  std::filesystem::path wurzel = "/";  // holds etc/os-release, proc/..., sys/...
  std::string dmidecode;               // path of the program; empty or missing: not installed
  std::string smartctl;
  basis::Dauer frist = std::chrono::seconds(60);  // for the whole survey

  // This computer: the root folder and the helpers found in PATH or the usual sbin folders.
  static Wurzeln DieserRechner();
};

inline constexpr Hinweistexte LinuxHinweise{
    "Abnutzung und Betriebsstunden der Datentr\u00e4ger liefert Linux nur \u00fcber smartctl und meist nur mit "
    "Administratorrechten.",
    "Temperaturen gibt Linux auf diesem Rechner nicht heraus."};
inline constexpr std::string_view HinweisSeriennummer =
    "Die Seriennummer gibt Linux nur mit Administratorrechten heraus.";
inline constexpr std::string_view HinweisOhneDmidecode =
    "Die Speichermodule bleiben unbekannt: dmidecode ist nicht installiert.";
inline constexpr std::string_view HinweisDmidecodeVerweigert =
    "Die Speichermodule lie\u00dfen sich nicht auslesen; dmidecode braucht dazu Administratorrechte.";
inline constexpr std::string_view HinweisOhneSmbios =
    "Die Speichermodule bleiben unbekannt: dieser Rechner stellt keine SMBIOS-Tabelle bereit.";
// Any other failure of dmidecode: this, followed by its last message in quotes (or its exit status).
inline constexpr std::string_view HinweisDmidecodeFehler = "Die Speichermodule lie\u00dfen sich nicht auslesen; dmidecode meldete: ";
inline constexpr std::string_view HinweisOhneSmartctl =
    "Zustand und Z\u00e4hler der Datentr\u00e4ger bleiben unbekannt: smartctl (smartmontools) ist nicht "
    "installiert.";

// Runs the survey. Fails only when the time limit passes (the running helper is killed) or `k` ends;
// what cannot be read stays empty or null and is named in the notes.
std::expected<Bericht, std::string> LinuxErheben(const Wurzeln& w, basis::Kontext k);

}  // namespace tandril::hardware
