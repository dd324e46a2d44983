// The window host: the program's one window with the page in a web view, and the bridge between page
// and session. Implementations: the console host (konsole.h) and the GTK/WebKitGTK window (linux/).
//
// Thread rules: `StarteOberflaeche` runs on the main thread and returns when the window has closed.
// All other operations may be called from any thread; they reach the window's thread through
// `mitFenster` and do nothing while no window exists.
#pragma once

#include <functional>
#include <string>

namespace tandril::plattform {

class Fenster {
 public:
  virtual ~Fenster() = default;

  using Aktion = std::function<void(const std::string& text)>;
  // Shows `seite`, hands each action of the page to `aktion` on a task of its own, calls `gezeigt` once
  // the page shows, and `schliessen` when the window closes. Returns when the window has closed, or at
  // once when it could not be created (then it has told the user itself; the result is false).
  virtual bool StarteOberflaeche(const std::string& seite, Aktion aktion, std::function<void()> gezeigt,
                                 std::function<void()> schliessen) = 0;
  // Runs a script in the page.
  virtual void JS(const std::string& skript) = 0;
  // Compact mode (small, bottom right, kept above) while connected; normal mode otherwise.
  virtual void FensterModus(bool kompakt) = 0;
  // Brings the window to the front.
  virtual void NachVorn() = 0;
  // Ends the window; the close callback then runs.
  virtual void Beenden() = 0;
  // Runs `f` on the window's thread; dropped while no window exists.
  virtual void mitFenster(std::function<void()> f) = 0;
};

}  // namespace tandril::plattform
