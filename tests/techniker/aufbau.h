// Shared by the end-to-end tests that use the native technician.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "basis/json.h"
#include "techniker/techniker.h"

namespace tandril::test {

// The technician's record on standard output: what a failed test most needs to show.
inline void ZeigeProtokoll(techniker::Techniker& t) {
  for (const auto& e : t.Ereignisse()) std::printf("techniker: %s\n", basis::KodiereObjekt(e).substr(0, 400).c_str());
}

}  // namespace tandril::test
