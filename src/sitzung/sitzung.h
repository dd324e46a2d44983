// The one session of the process: the view the page shows, the invitation and the service client,
// the peer connection and its channels, the streaming settings and the file-transfer state.
//
// Thread rules: every public operation may be called from any task. `mu` guards the view and the
// connection fields, `dm` the file-transfer fields; the two are never held together, and neither is held
// across a network call, a platform call that can wait, the view callback or a call into the WebRTC
// layer. The one platform call under `mu` is `Rechte`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "plattform/fenster.h"
#include "plattform/prozess.h"
#include "plattform/system.h"
#include "sitzung/ansicht.h"

namespace tandril::sitzung {

// The services of the desktop shell the session uses besides System. Either may be null (tests).
struct Schale {
  plattform::Fenster* fenster = nullptr;
  plattform::Prozess* prozess = nullptr;
};

class Sitzung {
 public:
  using Zeiger = std::function<void(const Ansicht&)>;

  // A new session in state "start". Nothing is published yet.
  static std::unique_ptr<Sitzung> Neu(plattform::System& sys, std::string version, Zeiger zeige, Schale schale = {});
  ~Sitzung();

  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;

  // Decodes and dispatches one action of the page.
  void Aktion(const std::string& text);
  // Publishes the current view.
  void Zeige();
  // True while a session runs: "warte", "aktiv" or "getrennt".
  bool Laeuft();

  // A copy of the current view (for tests and start-up).
  Ansicht Jetzt();

  friend struct SitzungsZugang;  // tests reach the internal operations

 private:
  Sitzung(plattform::System& sys, std::string version, Zeiger zeige, Schale schale);

  void setze(const std::function<void(Ansicht&)>& aenderung);
  void fehler(const std::string& text);
  void zeile(const std::string& von, const std::string& text);
  void hinweis(const std::string& text);

  plattform::System& sys;
  const std::string version;
  const Zeiger zeige;
  const Schale schale;

  std::mutex mu;
  Ansicht a;                 // mu
  std::string link;          // mu when written

  basis::Kontext ctx;        // parent of every service call and of the mailbox loop; cancelled once at the end
  basis::Aufgaben aufgaben;  // the session's own tasks; joined when the session goes

  std::mutex dm;
};

}  // namespace tandril::sitzung
