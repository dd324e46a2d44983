// The Windows platform: `System` and `Prozess` on the Win32 API (built with MinGW-w64 or MSVC).
// This header names no Windows type, so start-up can include it beside the other platforms.
#pragma once

#include <memory>

#include "plattform/prozess.h"
#include "plattform/system.h"

namespace tandril::plattform {

std::unique_ptr<System> NeuesWindowsSystem();
std::unique_ptr<Prozess> NeuerWindowsProzess();

// Declares the process per-monitor DPI aware (version 2), so monitor rectangles, captured pixels and
// the pointer are all in physical pixels. Call once at start, before any window or capture exists.
void WindowsDpiBewusst();

}  // namespace tandril::plattform
