// The time constants of the service client, in one place (tests of the real program shorten them
// through basis::Zeitwert).
#pragma once

#include <chrono>

#include "basis/umgebung.h"

namespace tandril::vl {

// Overall limit of an ordinary request: connecting, sending, redirects and reading the reply.
inline basis::Dauer AnfrageLimit() { return basis::Zeitwert("VL_ANFRAGE", std::chrono::seconds(20)); }

// Overall limit of the mailbox poll, which the service holds open while nothing arrives.
inline basis::Dauer LangPollLimit() { return basis::Zeitwert("VL_LANGPOLL", std::chrono::seconds(40)); }

// How often a running request looks at its deadline; a cancellation wakes it at once anyway.
inline constexpr basis::Dauer kPruefTakt{50};

}  // namespace tandril::vl
