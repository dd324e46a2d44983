// Reading the output of the Windows survey: the one JSON object that the PowerShell run prints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json.h"
#include "basis/text.h"
#include "hardware/hardware.h"

namespace tandril::hardware {

// The survey's output as read. Fields that PowerShell writes as one object, a list or null are kept as raw
// text and read by `vieles`.
struct winOS {
  std::string Caption, Version;
};
// The memory size is in bytes and needs 64 bits: 16 GiB is 17179869184, far beyond a 32-bit int.
struct winCS {
  std::string Manufacturer, Model;
  std::int64_t TotalPhysicalMemory = 0;
};
struct winBIOS {
  std::string SerialNumber;
};
// One entry per processor, not per core; each becomes one Prozessor in the report.
struct winCPU {
  std::string Name;
  int NumberOfCores = 0;
};
// Speed is the rated value and ConfiguredClockSpeed the one in use; dmiModule draws the same
// distinction on Linux.
struct winRAM {
  std::int64_t Capacity = 0;
  std::int64_t Speed = 0;
  std::int64_t ConfiguredClockSpeed = 0;
  int SMBIOSMemoryType = 0;
  std::string Manufacturer;
};
// The optional members keep "not reported" apart from a real 0, which matters for wear and error
// counts. BusType also decides whether the disk enters the report at all.
struct winDisk {
  std::string Name, MediaType, BusType, Health;
  std::int64_t Size = 0;
  std::optional<int> Wear;
  std::optional<double> Temp;
  std::optional<std::int64_t> Hours, Starts, ReadUnc, WriteUnc;
};
// Only the presence of an entry is used; the name does not reach the report.
struct winBatt {
  std::string Name;
};
// In mWh, like FullChargedCapacity below. The default of 0 is read as unknown by erstesPositiv.
struct winDesign {
  int DesignedCapacity = 0;
};
struct winFull {
  int FullChargedCapacity = 0;
};
struct winCycle {
  int CycleCount = 0;
};
// The temperature is still in the source's own unit; ZonenGradAusKelvin converts it.
struct winTherm {
  std::string InstanceName;
  double CurrentTemperature = 0;
};
// The first three members are decoded directly as single objects. The others stay raw because
// their JSON form varies with the number of entries, and a fixed type could not take all three
// forms.
struct winRoh {
  winOS OS;
  winCS CS;
  winBIOS BIOS;
  basis::RohJson CPU, RAM, Disks, Batt, Design, Full, Cycle, Therm;
};

// One list field in any of PowerShell's three forms: null or nothing, one object, or an array.
// An element that does not fit `T` makes the whole field unreadable.
template <class T>
std::expected<std::vector<T>, std::string> vieles(const basis::RohJson& feld) {
  // For example, `null` gives an empty list, `{"CycleCount":5}` a list of one, and
  // `[{"CycleCount":5},{"CycleCount":7}]` a list of two.
  auto text = basis::Trimme(feld.text);
  if (text.empty() || text == "null") return std::vector<T>{};
  if (text.front() == '[') return basis::Dekodiere<std::vector<T>>(text);
  // PowerShell tends to unwrap a list with a single element into the bare object, so that object
  // is wrapped again here.
  auto eins = basis::Dekodiere<T>(text);
  if (!eins) return std::unexpected(eins.error());
  return std::vector<T>{std::move(*eins)};
}

// The report from the survey's output; "Systembericht nicht lesbar: ..." when it is not the expected JSON.
std::expected<Bericht, std::string> WindowsAuswerten(std::string_view ausgabe);

}  // namespace tandril::hardware

// These specialisations tie JSON keys to members for basis::Dekodiere. They must be seen before
// the first use that decodes the type; `vieles` may stand above them because, as a template, it is
// instantiated only where it is called. A member can be renamed freely, but a key must match what
// the survey prints.
template <>
struct tandril::basis::Felder<tandril::hardware::winOS> {
  using T = tandril::hardware::winOS;
  static constexpr auto liste = std::tuple{feld("Caption", &T::Caption), feld("Version", &T::Version)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winCS> {
  using T = tandril::hardware::winCS;
  static constexpr auto liste = std::tuple{feld("Manufacturer", &T::Manufacturer), feld("Model", &T::Model),
                                           feld("TotalPhysicalMemory", &T::TotalPhysicalMemory)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winBIOS> {
  using T = tandril::hardware::winBIOS;
  static constexpr auto liste = std::tuple{feld("SerialNumber", &T::SerialNumber)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winCPU> {
  using T = tandril::hardware::winCPU;
  static constexpr auto liste = std::tuple{feld("Name", &T::Name), feld("NumberOfCores", &T::NumberOfCores)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winRAM> {
  using T = tandril::hardware::winRAM;
  // Entries are bound by name, so their order need not follow the struct.
  static constexpr auto liste =
      std::tuple{feld("Capacity", &T::Capacity), feld("Speed", &T::Speed),
                 feld("ConfiguredClockSpeed", &T::ConfiguredClockSpeed),
                 feld("SMBIOSMemoryType", &T::SMBIOSMemoryType), feld("Manufacturer", &T::Manufacturer)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winDisk> {
  using T = tandril::hardware::winDisk;
  // A new member of winDisk needs an entry here as well, or decoding has no key for it.
  static constexpr auto liste =
      std::tuple{feld("Name", &T::Name),     feld("MediaType", &T::MediaType), feld("BusType", &T::BusType),
                 feld("Health", &T::Health), feld("Size", &T::Size),           feld("Wear", &T::Wear),
                 feld("Temp", &T::Temp),     feld("Hours", &T::Hours),         feld("Starts", &T::Starts),
                 feld("ReadUnc", &T::ReadUnc), feld("WriteUnc", &T::WriteUnc)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winBatt> {
  using T = tandril::hardware::winBatt;
  static constexpr auto liste = std::tuple{feld("Name", &T::Name)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winDesign> {
  using T = tandril::hardware::winDesign;
  static constexpr auto liste = std::tuple{feld("DesignedCapacity", &T::DesignedCapacity)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winFull> {
  using T = tandril::hardware::winFull;
  static constexpr auto liste = std::tuple{feld("FullChargedCapacity", &T::FullChargedCapacity)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winCycle> {
  using T = tandril::hardware::winCycle;
  static constexpr auto liste = std::tuple{feld("CycleCount", &T::CycleCount)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winTherm> {
  using T = tandril::hardware::winTherm;
  static constexpr auto liste =
      std::tuple{feld("InstanceName", &T::InstanceName), feld("CurrentTemperature", &T::CurrentTemperature)};
};
template <>
struct tandril::basis::Felder<tandril::hardware::winRoh> {
  using T = tandril::hardware::winRoh;
  // The keys at this level are in lower case, unlike those of the inner objects, and Therm is
  // stored under "thermal".
  static constexpr auto liste =
      std::tuple{feld("os", &T::OS),         feld("cs", &T::CS),         feld("bios", &T::BIOS),
                 feld("cpu", &T::CPU),       feld("ram", &T::RAM),       feld("disks", &T::Disks),
                 feld("batt", &T::Batt),     feld("design", &T::Design), feld("full", &T::Full),
                 feld("cycle", &T::Cycle),   feld("thermal", &T::Therm)};
};
