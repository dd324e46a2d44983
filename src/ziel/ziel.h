// The target of an invitation link: which service issued it and the invitation's key.
// Pure functions on text; nothing here touches the network. Safe to call from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tandril::ziel {

// The one error text for every rejected link.
inline constexpr std::string_view KeinLink = "Das ist kein gültiger Link einer Velkor-Werkstatt.";

// A checked invitation link.
struct Ziel {
  // Scheme, "://" and the host part exactly as the link wrote it (port included, if any); no path, no
  // trailing slash. Example: "https://Team.velkor.example:443".
  std::string Basis;
  // The invitation key: 32 to 100 characters of A-Z, a-z, 0-9, "_" and "-".
  std::string Schluessel;

  // The invitation's address at the service: Basis + "/api/public/tandril/" + Schluessel (for both path
  // forms of the link).
  std::string Einladung() const;
  // The host part of Basis (with the port, if any), for display.
  std::string Host() const;
};

// Turns a link into a Ziel. Accepted: https to the service domain or a name below it (no port or 443),
// http to localhost or 127.0.0.1 (any port), each with the path /api/public/tandril/KEY or /tandril/KEY,
// and either of these percent-encoded in the query parameter "ziel" of "vl-tandril://verbinden".
// Everything else gives the error KeinLink.
std::expected<Ziel, std::string> Aus(std::string_view text);

// The service domain this program was built for (build setting TANDRIL_DIENST_DOMAIN).
std::string_view DienstDomain();

}  // namespace tandril::ziel
