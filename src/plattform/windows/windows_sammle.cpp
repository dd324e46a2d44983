/*
 * Gathers the hardware report by running a PowerShell script in a hidden process and evaluating
 * the JSON it prints. The script text and its options become one quoted command line; the child
 * writes to a pipe that is drained while the caller waits for its end, the time limit or a
 * cancellation. The collected text then goes to the hardware evaluation, whose result is returned
 * as a map. Failures at each stage come back as a text for the user, and no state is kept between
 * calls.
 */
#include "plattform/windows/windows_sammle.h"

#include <algorithm>
#include <cstdio>

#include "basis/umgebung.h"
#include "hardware/hardware.h"
#include "hardware/windows_auswertung.h"
#include "plattform/windows/windows_system.h"
#include "plattform/windows/windows_text.h"

namespace tandril::plattform::win {

// Errors are silenced so that a query without an answer, such as the battery on a desktop machine,
// leaves its entry empty and the rest still arrives. The @( ) wrappers keep lists as arrays even
// with one element, and the [string] casts give enumeration names instead of numbers.
const std::wstring& SammelSkript() {
  static const std::wstring s =
      L"$ErrorActionPreference='SilentlyContinue'\n"
      L"$r=[ordered]@{}\n"
      L"$r.os=Get-CimInstance Win32_OperatingSystem | Select-Object Caption,Version\n"
      L"$r.cs=Get-CimInstance Win32_ComputerSystem | Select-Object Manufacturer,Model,TotalPhysicalMemory\n"
      L"$r.bios=Get-CimInstance Win32_BIOS | Select-Object SerialNumber\n"
      L"$r.cpu=@(Get-CimInstance Win32_Processor | Select-Object Name,NumberOfCores,NumberOfLogicalProcessors)\n"
      L"$r.ram=@(Get-CimInstance Win32_PhysicalMemory | Select-Object "
      L"Capacity,Speed,ConfiguredClockSpeed,SMBIOSMemoryType,Manufacturer)\n"
      L"$r.disks=@(Get-PhysicalDisk | ForEach-Object { $c=$_ | Get-StorageReliabilityCounter; [pscustomobject]@{"
      L"Name=$_.FriendlyName;Size=$_.Size;MediaType=[string]$_.MediaType;BusType=[string]$_.BusType;"
      L"Health=[string]$_.HealthStatus;Wear=$c.Wear;Temp=$c.Temperature;Hours=$c.PowerOnHours;"
      L"Starts=$c.StartStopCycleCount;ReadUnc=$c.ReadErrorsUncorrected;WriteUnc=$c.WriteErrorsUncorrected} })\n"
      L"$r.batt=@(Get-CimInstance Win32_Battery | Select-Object Name,EstimatedChargeRemaining,BatteryStatus)\n"
      L"$r.design=@(Get-CimInstance -Namespace root\\wmi -ClassName BatteryStaticData | Select-Object DesignedCapacity)\n"
      L"$r.full=@(Get-CimInstance -Namespace root\\wmi -ClassName BatteryFullChargedCapacity | "
      L"Select-Object FullChargedCapacity)\n"
      L"$r.cycle=@(Get-CimInstance -Namespace root\\wmi -ClassName BatteryCycleCount | Select-Object CycleCount)\n"
      L"$r.thermal=@(Get-CimInstance -Namespace root\\wmi -ClassName MSAcpi_ThermalZoneTemperature | "
      L"Select-Object InstanceName,CurrentTemperature)\n"
      L"$r | ConvertTo-Json -Depth 4 -Compress";
  return s;
}

// Quotes one argument so that the usual Windows splitting rules give back the same text. A plain
// word stays as it is; an empty argument becomes a pair of quotes, as it would otherwise vanish
// from the line.
std::wstring ZitiereArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  // Backslashes count only before a quote: double them there, and before the closing quote.
  std::wstring z = L"\"";
  // Backslashes are counted here and written only once the character after them is known.
  std::size_t striche = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++striche;
      continue;
    }
    if (c == L'"') {
      // Doubled, plus one that escapes the quote itself: two backslashes and a quote become five
      // backslashes and a quote.
      z.append(striche * 2 + 1, L'\\');
    } else {
      // Before other characters they stay single, so C:\a b only gains its surrounding quotes.
      z.append(striche, L'\\');
    }
    striche = 0;
    z.push_back(c);
  }
  z.append(striche * 2, L'\\');
  z.push_back(L'"');
  return z;
}

namespace {

// Closes its handles when it goes.
struct Griffe {
  std::vector<HANDLE> h;
  ~Griffe() {
    for (HANDLE x : h)
      if (x && x != INVALID_HANDLE_VALUE) CloseHandle(x);
  }
};

std::string startFehler(DWORD code) { return "PowerShell ließ sich nicht starten: " + SystemFehler(code); }

}  // namespace

std::expected<std::string, std::string> FuehreAus(const std::wstring& programm,
                                                  const std::vector<std::wstring>& argumente, basis::Dauer frist,
                                                  const basis::Kontext& abbruch) {
  // Only the PATH variable is searched, not the current folder.
  std::wstring suchpfad = UmgebungW(L"PATH");
  std::vector<wchar_t> gefunden(32768);
  // An unset PATH is passed as an empty text, because a null pointer would make SearchPathW use
  // its own search order.
  DWORD n = SearchPathW(suchpfad.empty() ? L"" : suchpfad.c_str(), programm.c_str(), nullptr,
                        static_cast<DWORD>(gefunden.size()), gefunden.data(), nullptr);
  // Zero means not found; a value at or above the buffer size is the length needed, and the buffer
  // then holds no path.
  if (n == 0 || n >= gefunden.size()) return std::unexpected(startFehler(ERROR_FILE_NOT_FOUND));
  std::wstring pfad(gefunden.data(), n);

  std::wstring zeile = ZitiereArgument(pfad);
  for (const auto& a : argumente) zeile += L" " + ZitiereArgument(a);

  Griffe g;
  SECURITY_ATTRIBUTES erben{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE lesen = nullptr, schreiben = nullptr;
  if (!CreatePipe(&lesen, &schreiben, &erben, 0)) return std::unexpected(startFehler(GetLastError()));
  g.h = {lesen, schreiben};
  // Both ends were created inheritable, but only the write end is for the child.
  SetHandleInformation(lesen, HANDLE_FLAG_INHERIT, 0);
  // Serves as input and error output: the child reads an end of file instead of waiting for keys,
  // and error messages stay out of the JSON.
  HANDLE nichts = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &erben,
                              OPEN_EXISTING, 0, nullptr);
  if (nichts == INVALID_HANDLE_VALUE) return std::unexpected(startFehler(GetLastError()));
  g.h.push_back(nichts);

  // The child inherits exactly these handles, not others that a parallel start left inheritable.
  HANDLE erbe[2] = {schreiben, nichts};
  SIZE_T groesse = 0;
  // This call is meant to fail; it only reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &groesse);
  std::vector<char> liste(groesse);
  auto* attr = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(liste.data());
  if (!InitializeProcThreadAttributeList(attr, 1, 0, &groesse)) return std::unexpected(startFehler(GetLastError()));
  // The list keeps a pointer to `erbe` and does not copy it, so the array must live until the
  // process has been created.
  UpdateProcThreadAttribute(attr, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, erbe, sizeof erbe, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nichts;
  si.StartupInfo.hStdOutput = schreiben;
  si.StartupInfo.hStdError = nichts;
  si.lpAttributeList = attr;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance has to
  // be on for the handle list to be allowed.
  BOOL ok = CreateProcessW(pfad.c_str(), zeile.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
  // Saved before the clean-up call, which could overwrite it.
  DWORD fehler = GetLastError();
  DeleteProcThreadAttributeList(attr);
  if (!ok) return std::unexpected(startFehler(fehler));
  g.h.push_back(pi.hProcess);
  g.h.push_back(pi.hThread);
  CloseHandle(schreiben);  // the child holds its copy; the pipe ends when the child does
  // Keeps `Griffe` from closing the same handle a second time.
  g.h[1] = nullptr;

  std::string ausgabe;
  // Reads what is there without blocking, so a grandchild that keeps the pipe open cannot hold us.
  auto leere = [&] {
    char puffer[16384];
    DWORD da = 0, gelesen = 0;
    // Reading no more than the peek reported keeps ReadFile from blocking; `da` is capped at the
    // buffer size and the loop fetches the rest.
    while (PeekNamedPipe(lesen, nullptr, 0, nullptr, &da, nullptr) && da > 0 &&
           ReadFile(lesen, puffer, std::min<DWORD>(da, sizeof puffer), &gelesen, nullptr) && gelesen > 0)
      ausgabe.append(puffer, gelesen);
  };
  const auto ende = basis::Uhr::now() + frist;
  for (;;) {
    // Drained before each wait, because a child that fills the pipe stops in its write and would
    // never end.
    leere();
    // The 20 ms wait also sets the pace of the loop, so a cancellation or the time limit is
    // noticed soon after.
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    if (abbruch.Abgebrochen()) {  // the session has ended: nobody waits for the report any more
      TerminateProcess(pi.hProcess, 1);
      // TerminateProcess only starts the ending; the wait gives it up to five seconds to finish.
      WaitForSingleObject(pi.hProcess, 5000);
      return std::unexpected(std::string("Die Erhebung wurde abgebrochen."));
    }
    if (basis::Uhr::now() >= ende) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
      char b[96];
      std::snprintf(b, sizeof b, "PowerShell brauchte länger als %lld Sekunden und wurde beendet.",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(frist).count()));
      return std::unexpected(std::string(b));
    }
  }
  // Picks up what the child wrote between the last drain and its end.
  leere();
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  // With a failure status the output is dropped, as it may be incomplete.
  if (status != 0) {
    char b[64];
    std::snprintf(b, sizeof b, "PowerShell endete mit Status %lu.", static_cast<unsigned long>(status));
    return std::unexpected(std::string(b));
  }
  return ausgabe;
}

// Blocks until PowerShell has ended, so it belongs on a task. A failed run and an unusable output
// both end here, each with its own text.
std::expected<basis::Objekt, std::string> Sammle(const basis::Kontext& abbruch) {
  auto ausgabe = FuehreAus(L"powershell.exe",
                           {L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command", SammelSkript()},
                           basis::Zeitwert("SAMMLE", basis::Dauer(60000)), abbruch);
  if (!ausgabe) return std::unexpected(ausgabe.error());
  auto bericht = hardware::WindowsAuswerten(*ausgabe);
  if (!bericht) return std::unexpected(bericht.error());
  return hardware::AlsKarte(*bericht);
}

}  // namespace tandril::plattform::win
