// The program's one log, on standard error: "YYYY/MM/DD HH:MM:SS Tandril: message" in local time.
// Only the events the program names are logged; never a secret.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tandril::basis {

void Log(std::string_view nachricht);

// Tests may catch the lines (the full line, without the line break); nullptr restores standard error.
void SetzeLogZiel(std::function<void(const std::string&)> ziel);

}  // namespace tandril::basis
