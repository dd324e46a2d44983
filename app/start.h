// The pieces of start-up that tests can reach: link choice, the publisher with the automatic
// answerer, and the process integration of this build.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "plattform/fenster.h"
#include "plattform/prozess.h"
#include "sitzung/sitzung.h"
#include "tandril/version.h"

namespace tandril::app {

inline constexpr const char* Version = TANDRIL_VERSION_TEXT;

// The first argument that begins with "vl-tandril:", "https://" or "http://" (case-sensitive), or "".
std::string WaehleLink(const std::vector<std::string>& argumente);

// The page built into the program.
std::string Seite();

// The process integration of this build; a new instance started by it gets the options of this start
// (`argumente`, without the link).
std::unique_ptr<plattform::Prozess> NeuerProzess(const std::vector<std::string>& argumente);

// The view callback: encodes each view and hands it to the page; in test mode with automatic consent
// it also answers the page's questions with yes.
class Verteiler {
 public:
  Verteiler(plattform::Fenster& fenster, bool protokoll) : fenster_(fenster), protokoll_(protokoll) {}
  ~Verteiler() { Stopp(); }

  sitzung::Sitzung::Zeiger Rueckruf();
  // Puts the automatic answerer in front of the publisher; its answers run as tasks of `aufgaben`.
  void Automatisch(sitzung::Sitzung& s, basis::Aufgaben& aufgaben);
  // Stops the answerer's waiting tasks.
  void Stopp() { stopp_.Schliesse(); }

  void Veroeffentliche(const sitzung::Ansicht& a);

 private:
  void antworte(const sitzung::Ansicht& a);

  plattform::Fenster& fenster_;
  const bool protokoll_;
  std::atomic<sitzung::Sitzung*> sitzung_{nullptr};
  basis::Aufgaben* aufgaben_ = nullptr;
  std::atomic<bool> eingeladen_{false}, dateiGesendet_{false};
  basis::StoppSignal stopp_;
};

}  // namespace tandril::app
