// The pieces of start-up that tests can reach: link choice, the publisher with the automatic
// answerer, and the process integration of this build.
#pragma once

#include <atomic>
#include <cstdint>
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
// it also answers the page's questions with yes. Only the views of the session of the moment reach the
// page.
class Verteiler {
 public:
  Verteiler(plattform::Fenster& fenster, bool protokoll) : fenster_(fenster), protokoll_(protokoll) {}
  ~Verteiler() { Stopp(); }

  // The view callback of the session numbered `nr`.
  sitzung::Sitzung::Zeiger Rueckruf(std::uint64_t nr);
  // Session `nr` is the session of the moment from now on.
  void Wechsle(std::uint64_t nr, sitzung::Sitzung& s);
  // Puts the automatic answerer in front of the publisher; its answers run as tasks of `aufgaben`.
  void Automatisch(basis::Aufgaben& aufgaben);
  // Stops the answerer's waiting tasks.
  void Stopp() { stopp_.Schliesse(); }

  void Veroeffentliche(const sitzung::Ansicht& a);

 private:
  void antworte(sitzung::Sitzung& s, const sitzung::Ansicht& a);

  plattform::Fenster& fenster_;
  const bool protokoll_;
  std::mutex mu_;  // held while a view is published: no view of an earlier session after a later one's
  std::uint64_t aktuell_ = 0;               // mu_
  sitzung::Sitzung* sitzung_ = nullptr;     // mu_
  basis::Aufgaben* aufgaben_ = nullptr;     // set before the first session
  bool eingeladen_ = false, dateiGesendet_ = false;  // mu_: what the answerer did in this session
  basis::StoppSignal stopp_;
};

// The session of the moment. A link given once a session has ended (its end page shows) starts a new
// session, so nothing of the old one reaches the new invitation. Ended sessions are kept until the
// program ends: what they still do on their own (the refusal's message to the service) is not cut short.
class Sitzungen {
 public:
  using Neu = std::function<std::unique_ptr<sitzung::Sitzung>(std::uint64_t nr)>;
  explicit Sitzungen(Neu neu) : neu_(std::move(neu)) { jetzt_ = neu_(nr_); }

  std::shared_ptr<sitzung::Sitzung> Jetzt();
  // `Link` of the session of the moment, or of a new one when it has ended.
  void Link(const std::string& text);
  // `Aktion` of the session of the moment; a link goes through `Link`.
  void Aktion(const std::string& text);

 private:
  Neu neu_;
  std::mutex mu_;
  std::uint64_t nr_ = 1;                      // mu_
  std::shared_ptr<sitzung::Sitzung> jetzt_;   // mu_
  std::vector<std::shared_ptr<sitzung::Sitzung>> alte_;  // mu_
};

}  // namespace tandril::app
