// Process integration: the data folder, the link scheme, the single-instance guard and the restart
// with administrator rights. One implementation per platform.
//
// Thread rules: called by start-up on the main thread, except the hand-over callback, which runs on the
// guard's watcher task, and `AlsAdminNeuStarten`, which runs on an action task.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tandril::plattform {

// Why the restart with administrator rights did not happen.
struct NeustartFehler {
  bool abgelehnt = false;  // the customer declined the prompt: nothing to tell
  std::string grund;       // for the log
};

class Prozess {
 public:
  virtual ~Prozess() = default;

  // False when another instance runs: it has been given `link` and brought to the front, and this
  // process must end. True when this is the only instance; links handed over by later starts arrive
  // through `weiter` from then on.
  virtual bool Einzig(const std::string& link, std::function<void(const std::string&)> weiter) = 0;
  // Registers the "vl-tandril" link scheme for the current user; nothing where the system's own entry
  // (an installed package) already opens the links with this program.
  virtual std::expected<void, std::string> RegistriereLinks() = 0;
  // Starts the program again with administrator rights, passing `link` (may be empty). Returns once the
  // new instance shows its window (this one may end now), or once the restart did not happen.
  virtual std::expected<void, NeustartFehler> AlsAdminNeuStarten(const std::string& link) = 0;
  // This instance's window shows: when it is the elevated restart of another, that one may end now.
  virtual void Angezeigt() = 0;
  // Whether the restart with administrator rights is possible here.
  virtual bool KannAdmin() = 0;
  // Whether this process runs with administrator rights.
  virtual bool IstAdmin() = 0;
  // The program's data folder (created on demand).
  virtual std::string DatenOrdner() = 0;
  // This instance is ending (its window has closed): it takes no more links, and a link handed over from
  // now on reaches an instance that shows it. Returns at once.
  virtual void Abschied() = 0;
  // `Abschied`, then waits for the guard's watcher task (at exit, before the link callback's target goes).
  virtual void Stopp() = 0;
};

}  // namespace tandril::plattform
