// Environment switches and the time constants of each part of the program.
#pragma once

#include <string>

#include "basis/kontext.h"

namespace tandril::basis {

// A switch is on only when the variable's value is exactly "1".
bool Schalter(const char* name);

// The value of an environment variable, empty when unset.
std::string Umgebung(const char* name);

// A time constant of the program. Tests of the real program shorten it with the environment variable
// TANDRIL_TESTZEIT_<name> (milliseconds); nothing else changes it. Read once per name and process.
Dauer Zeitwert(const char* name, Dauer standard);

}  // namespace tandril::basis
