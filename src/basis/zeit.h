// Times as text: RFC 3339 in local time with the zone offset ("Z" when the offset is zero).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::basis {

using Zeitpunkt = std::chrono::system_clock::time_point;

// "2026-10-31T14:05:09+01:00"; with `bruchteile` the nanoseconds follow the seconds with trailing zeros
// dropped ("…:09.5+01:00"), none when they are zero.
std::string Rfc3339(Zeitpunkt t, bool bruchteile);

// The current local time formatted with strftime's `format` ("%H:%M", "%d.%m.%Y %H:%M", …).
std::string Ortszeit(const char* format);

// Reads an RFC 3339 time (offset or Z, optional fraction of up to nine digits); nothing when invalid.
std::optional<Zeitpunkt> LiesRfc3339(std::string_view text);

}  // namespace tandril::basis
