// The Linux survey's readers: the input is cut at NUL bytes into the files and helper outputs the survey
// reads (os-release, cpuinfo, meminfo, a disk's model and size, a battery's values, a thermal zone, then
// the output of dmidecode and of smartctl), written into a stand-in root folder. The survey always gives a
// report.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/temp_ordner.h"
#include "hardware/linux_survey.h"

using namespace tandril;
namespace fs = std::filesystem;

namespace {
const char* const dateien[] = {
    "etc/os-release",
    "proc/cpuinfo",
    "proc/meminfo",
    "sys/block/sda/device/model",
    "sys/block/sda/size",
    "sys/block/sda/queue/rotational",
    "sys/class/power_supply/BAT0/energy_full",
    "sys/class/power_supply/BAT0/energy_full_design",
    "sys/class/power_supply/BAT0/cycle_count",
    "sys/class/thermal/thermal_zone0/temp",
    "sys/class/thermal/thermal_zone0/type",
    "dmidecode.txt",
    "smartctl.txt",
};

void schreibe(const fs::path& p, std::string_view inhalt) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(inhalt.data(), std::streamsize(inhalt.size()));
}

// The stand-in root of this process, removed at exit.
struct Ordner {
  test::TempOrdner t;
  fs::path p = t.Pfad();
  Ordner() {
    schreibe(p / "sys/class/power_supply/BAT0/type", "Battery\n");
    schreibe(p / "sys/class/power_supply/BAT0/present", "1\n");
    for (const char* helfer : {"dmidecode", "smartctl"}) {
      auto h = p / helfer;
      schreibe(h, "#!/bin/sh\nexec cat \"" + (p / (std::string(helfer) + ".txt")).string() + "\"\n");
      fs::permissions(h, fs::perms::owner_all);
    }
  }
};

const fs::path& ordner() {
  static const Ordner o;
  return o.p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const auto& o = ordner();
  std::string_view rest(reinterpret_cast<const char*>(daten), n);
  for (const char* d : dateien) {
    auto ende = rest.find('\0');
    schreibe(o / d, rest.substr(0, ende));
    rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende + 1);
  }
  hardware::Wurzeln w;
  w.wurzel = o;
  w.dmidecode = (o / "dmidecode").string();
  w.smartctl = (o / "smartctl").string();
  w.frist = std::chrono::seconds(10);
  auto b = hardware::LinuxErheben(w, basis::Kontext{});
  if (!b) std::abort();
  (void)basis::Kodiere(*b);
  return 0;
}
