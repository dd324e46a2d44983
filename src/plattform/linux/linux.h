// The Linux desktop platform (X11). Created once by start-up.
#pragma once

#include <memory>

#include "plattform/prozess.h"
#include "plattform/system.h"

namespace tandril::plattform {

std::unique_ptr<System> NeuesLinuxSystem();

// Whether the effective user is root (the administrator question of the view).
bool LinuxIstAdmin();

}  // namespace tandril::plattform
