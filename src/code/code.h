// The six-digit security code that customer and technician compare: both ends derive it from the two
// DTLS certificate fingerprints of the session descriptions, independent of which side is local.
// Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tandril::code {

// The value of the first "a=fingerprint:sha-256 <hex:hex:...>" line of an SDP text (session or media
// level, letter case ignored, trailing white space allowed), upper-cased; empty when there is none.
// Fingerprints of other hash functions are ignored.
std::string AusSDP(std::string_view sdp);

// The code for two fingerprints: six digits with a blank after the third ("012 345"); empty when either
// fingerprint is empty. The order of the arguments does not matter.
std::string Sicherheitscode(std::string_view a, std::string_view b);

}  // namespace tandril::code
