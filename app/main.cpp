// Start-up and wiring: log, platform, the one session, the page and the window host.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/start.h"
#include "basis/aufgaben.h"
#include "basis/json.h"
#include "basis/kontext.h"
#include "basis/log.h"
#include "basis/umgebung.h"
#include "plattform/konsole.h"
#include "plattform/linux/endsignale.h"
#include "plattform/linux/linux.h"
#include "plattform/pruef.h"
#include "sitzung/sitzung.h"

using namespace tandril;

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // Every captured picture is a fresh buffer of a few MiB, ten or more a second. glibc raises its mapping
  // threshold to the size of the first such buffer freed, so later pictures come from the heaps of the
  // threads that draw them; those heaps keep up to twice that size of freed memory and fragment, and the
  // resident memory crept up by a picture at a time over a long session. A fixed threshold keeps large
  // buffers mapped on their own and returned to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
  // From the first moment: a signal that comes before the window is answered once there is one.
  plattform::Endsignale endsignale;
  std::vector<std::string> argumente(argv + 1, argv + argc);

  // The platform: the desktop, wrapped in the test platform in test mode.
  std::unique_ptr<plattform::System> sys = plattform::NeuesLinuxSystem();
  bool testbild = basis::Schalter("TANDRIL_TESTBILD");
  if (testbild) {
    basis::Log("Prüfmodus: Testbild statt Bildschirm, Eingaben nur im Protokoll");
    sys = std::make_unique<plattform::Pruef>(std::move(sys));
  }
  bool protokoll = basis::Schalter("TANDRIL_PROTOKOLL");

  // The desktop window when a display is named and the console host is not asked for (--konsole).
  std::unique_ptr<plattform::Fenster> fenster;
  bool konsole = std::find(argumente.begin(), argumente.end(), "--konsole") != argumente.end();
  if (!konsole && plattform::AnzeigeGenannt()) {
    fenster = plattform::NeuesGtkFenster();
    if (!fenster) return 1;  // it has said why
  } else {
    fenster = std::make_unique<plattform::Konsole>();
  }
  std::unique_ptr<plattform::Prozess> prozess = app::NeuerProzess(argumente);

  app::Verteiler verteiler(*fenster, protokoll);
  basis::Aufgaben aufgaben;
  if (testbild && basis::Schalter("TANDRIL_AUTO_ERLAUBEN")) verteiler.Automatisch(aufgaben);
  app::Sitzungen sitzungen([&](std::uint64_t nr) {
    auto s = sitzung::Sitzung::Neu(*sys, app::Version, verteiler.Rueckruf(nr),
                                   sitzung::Schale{fenster.get(), prozess.get()});
    verteiler.Wechsle(nr, *s);
    return s;
  });

  // Logout and shutdown end the program as closing its window does.
  std::atomic<bool> geschlossen{false};
  endsignale.BeiSignal([&] {
    fenster->Beenden();
    return geschlossen.load();
  });

  std::string link = app::WaehleLink(argumente);
  if (!prozess->Einzig(link, [&sitzungen](const std::string& l) { sitzungen.Link(l); })) return 0;
  if (auto r = prozess->RegistriereLinks(); !r) basis::Log("Link-Anmeldung: " + r.error());
  if (link.empty()) link = sitzungen.Jetzt()->GemerkterLink();
  if (!link.empty()) aufgaben.Starte([&sitzungen, link] { sitzungen.Link(link); });

  auto aktion = [&sitzungen, protokoll](const std::string& text) {
    if (protokoll) basis::Log("Oberfläche: " + text);
    sitzungen.Aktion(text);
  };
  // Once the window has closed, this instance shows no more links: later starts take over at once.
  fenster->StarteOberflaeche(
      app::Seite(), aktion, [&] { prozess->Angezeigt(); },
      [&] {
        prozess->Abschied();
        sitzungen.Jetzt()->Beende("Programm geschlossen");
        geschlossen = true;
      });

  endsignale.Stopp();
  prozess->Stopp();
  verteiler.Stopp();
  aufgaben.WarteAlle();
  return 0;
}
