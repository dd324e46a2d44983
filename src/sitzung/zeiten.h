// The time limits of the session, in one place. Tests of the real program may shorten them
// (basis::Zeitwert: TANDRIL_TESTZEIT_<name> in milliseconds).
#pragma once

#include "basis/umgebung.h"

namespace tandril::sitzung::zeiten {

using basis::Dauer;

// Invitation check, and registration with consent together.
inline Dauer Dienst() { return basis::Zeitwert("DIENST", Dauer(20'000)); }
// Telling the service of a refusal.
inline Dauer Ablehnung() { return basis::Zeitwert("ABLEHNUNG", Dauer(10'000)); }
// Telling the service of the customer's end.
inline Dauer Ende() { return basis::Zeitwert("ENDE", Dauer(2'000)); }
// How long a checked invitation is remembered.
inline Dauer Merken() { return basis::Zeitwert("MERKEN", Dauer(30 * 60'000)); }
// Waiting after a failed mailbox poll: first and largest.
inline Dauer PostfachErsteWarte() { return basis::Zeitwert("POSTFACH_WARTE", Dauer(1'000)); }
inline Dauer PostfachLaengsteWarte() { return basis::Zeitwert("POSTFACH_WARTE_MAX", Dauer(15'000)); }
// File transfer: the rest of the data after "datei-ende"; the technician's answer to an offer; its
// confirmation after "datei-ende".
inline Dauer DateiDaten() { return basis::Zeitwert("DATEI_DATEN", Dauer(30'000)); }
inline Dauer DateiAntwort() { return basis::Zeitwert("DATEI_ANTWORT", Dauer(120'000)); }
inline Dauer DateiBestaetigung() { return basis::Zeitwert("DATEI_BESTAETIGUNG", Dauer(120'000)); }
// Sending a file: how long the data channel may take nothing off its send buffer (a dead technician, a
// stalled link) before the transfer fails. A piece of 64 KiB leaves within it down to about 20 kbit/s.
inline Dauer DateiStillstand() { return basis::Zeitwert("DATEI_STILLSTAND", Dauer(30'000)); }

}  // namespace tandril::sitzung::zeiten
