// The way from any task to the GTK window's thread, for the window host and the desktop services that
// must run there (clipboard, file chooser, file manager call).
//
// Thread rules: every function may be called from any thread. Work is dropped while no window loop
// runs; waiting callers return without a result when the loop ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "basis/kontext.h"

typedef struct _GtkWindow GtkWindow;

namespace tandril::plattform::gtk {

// Queues `f` for the window's thread (in the order queued); false when no window loop runs.
bool Schicke(std::function<void()> f);
// Queues `f` for the window's thread behind the window events that have arrived by then (GTK handles
// those first); false when no window loop runs.
bool SchickeNachEreignissen(std::function<void()> f);

// The window (only on the window's thread; null when there is none).
GtkWindow* Hauptfenster();

// Whether the caller runs on the window's thread.
bool ImFensterThread();

// A context that ends when the window loop ends (ended while there is none).
basis::Kontext FensterEnde();

// Runs `arbeit` on the window's thread and waits up to `frist` for the answer it gives through its
// argument (at once or later from a GTK callback). Nothing when no window loop runs, when the loop
// ends first, on the window's thread itself (waiting there would block the answer), or after `frist`.
template <class T>
std::optional<T> Erfrage(std::function<void(std::function<void(T)>)> arbeit, basis::Dauer frist) {
  if (ImFensterThread()) return std::nullopt;
  auto platz = std::make_shared<basis::EinPlatz<T>>();
  basis::Kontext ende = FensterEnde();
  if (!Schicke([arbeit = std::move(arbeit), platz] { arbeit([platz](T t) { platz->Lege(std::move(t)); }); }))
    return std::nullopt;
  return platz->Nimm(ende, frist);
}

}  // namespace tandril::plattform::gtk
