// The desktop shell of the Linux platform: data folder, link scheme files, single instance, restart
// with pkexec, and the desktop services (keep-awake, clipboard, rights, Downloads, file chooser, file
// manager).
//
// Thread rules: the free functions may be called from any thread. `Dienste` may be used from any
// thread, several at once; its clipboard, chooser and file-manager work runs on the GTK window's thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "plattform/system.h"

// GIO's connection, named without its headers (the same declaration as GIO's own).
typedef struct _GDBusConnection GDBusConnection;

namespace tandril::plattform::schale {

// "Velkor Tandril" in $XDG_DATA_HOME (else ~/.local/share), created closed to others; where that cannot
// be used, a folder of this user's own in the temporary folder.
std::string DatenOrdner();
// The folder of the single-instance lock: $XDG_RUNTIME_DIR when this process can use it, else the data
// folder.
std::string SperrOrdner();
// The running program's file. Replaced while it runs (a package upgrade), the file now at its place.
std::expected<std::string, std::string> ProgrammDatei();
// "PID START": a process with its start time, which tells it from a later process with the same pid; ""
// when there is no such process.
std::string Kennung(pid_t pid);
// Ends the desktop's startup notification of this start (for a start that shows no window).
void BeendeStartmeldung();

// The desktop entry that opens "vl-tandril:" links with `programm`.
std::string DesktopEintrag(const std::string& programm);
// `mimeapps` (the text of a mimeapps.list) with `desktop` as default application of `mime` in
// [Default Applications]; every other line kept.
std::string SetzeStandard(std::string_view mimeapps, std::string_view mime, std::string_view desktop);

// The argument vector of the restart through pkexec: the environment a graphical program needs
// (pkexec clears it), the user's folders (so that the elevated instance takes the user's lock, hand-over
// file, data and Downloads), the program, and the link without double quotes.
std::vector<std::string> AdminArgumente(const std::string& pkexec, const std::string& programm,
                                        const std::string& link);

// Raises the top-level window titled `titel` on the X display of $DISPLAY through the window manager's
// active-window request (directly without a window manager). False when none was found.
bool HebeFenster(const std::string& titel);

// The address of the D-Bus session bus, when one exists.
std::optional<std::string> SitzungsBus();
// A connection of its own to the session bus (its end also ends what was asked over it; it does not end
// the process when the bus goes); null without a bus.
GDBusConnection* NeueBusVerbindung();

// Whether the program's window has the keyboard now (false without a window).
bool FensterHatFokus();

// While the technician's text is typed (and a second after, for keys still on their way), the window
// takes no keys: typed text never operates the page. Held by an object for the time of the typing.
class FernText {
 public:
  FernText();
  ~FernText();
  FernText(const FernText&) = delete;
  FernText& operator=(const FernText&) = delete;
  static bool Laeuft();
};

// The desktop services of `LinuxSystem`.
class Dienste {
 public:
  Dienste();
  ~Dienste();
  Dienste(const Dienste&) = delete;
  Dienste& operator=(const Dienste&) = delete;

  void WachHalten(bool an);
  std::string Zwischenablage();
  plattform::Ablage SetzeZwischenablage(const std::string& text);
  plattform::Rechte Rechte();
  std::string Downloads();
  Wahl WaehleDatei();
  void ZeigeDatei(const std::string& pfad);

 private:
  std::mutex wachMu_;
  std::unique_ptr<basis::StoppSignal> wachStopp_;  // exists exactly while the keep-awake task runs
  basis::Aufgaben wachAufgaben_;
  std::once_flag rechteEinmal_;
  plattform::Rechte rechte_;
};

}  // namespace tandril::plattform::schale
