// The Linux desktop platform (X11). Created once by start-up.
#pragma once

#include <memory>

#include "plattform/fenster.h"
#include "plattform/prozess.h"
#include "plattform/system.h"

namespace tandril::plattform {

std::unique_ptr<System> NeuesLinuxSystem();

// Whether the effective user is root (the administrator question of the view).
bool LinuxIstAdmin();

// The process integration of the Linux desktop (data folder, link scheme, single instance, pkexec).
// `nachfolger`: the command that starts a new instance of the program with a link appended, for a link
// handed over while this instance is ending (none: such a link stays unshown).
std::unique_ptr<Prozess> NeuerLinuxProzess(std::vector<std::string> nachfolger = {});

// Whether an X display is named ($DISPLAY); the window host is then the GTK window.
bool AnzeigeGenannt();

// The GTK/WebKitGTK window host. Initialises GTK on the calling thread, which must be the main thread
// and stays the window's thread. Null when the display cannot be opened (the reason is then on
// standard error).
std::unique_ptr<Fenster> NeuesGtkFenster();

}  // namespace tandril::plattform
