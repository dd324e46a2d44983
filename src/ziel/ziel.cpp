/*
 * Turns the text of an invitation link into a checked Ziel, or into the one error KeinLink
 * whatever was wrong with it. Aus trims the text, zerlege splits it with libcurl's URL parser and
 * insists that the host part reads as the parser understood it, and pruefe applies the rules for
 * scheme, host, port, path and key. A vl-tandril link is a wrapper: its query parameter is decoded
 * and the result goes through zerlege and pruefe in turn. Since pruefe takes nothing but http and
 * https, a wrapper inside a wrapper is rejected.
 */
#include "ziel/ziel.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "basis/text.h"

namespace tandril::ziel {

namespace {

constexpr std::string_view domain = TANDRIL_DIENST_DOMAIN;

// One link as the URL parser split it; `host` and `port` as written.
struct Url {
  std::string schema;
  std::string host;  // with IPv6 brackets, without port
  std::string port;  // empty when the link has none
  std::string pfad;  // escaped form
  std::string query;
  std::string fragment;
  bool nutzer = false;  // user information present (even an empty one)
};

char klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string kleinText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = klein(c);
  return r;
}

std::optional<Url> zerlege(std::string_view text) {
  // c_str() below ends at the first NUL, so libcurl would judge a shorter text than the one
  // compared with its result further down.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string roh(text);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::nullopt;
  // Unknown schemes (vl-tandril) are fine; dot segments stay in the path as written.
  if (curl_url_set(h.get(), CURLUPART_URL, roh.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
      CURLUE_OK)
    return std::nullopt;
  // A part that is absent gives nullopt, one that is present but empty gives "". The user
  // information test depends on that difference. The string belongs to libcurl, so it is copied
  // before curl_free.
  auto teil = [&](CURLUPart p) -> std::optional<std::string> {
    char* wert = nullptr;
    if (curl_url_get(h.get(), p, &wert, 0) != CURLUE_OK) return std::nullopt;
    std::string r = wert ? wert : "";
    curl_free(wert);
    return r;
  };
  Url u;
  u.schema = teil(CURLUPART_SCHEME).value_or("");
  u.host = teil(CURLUPART_HOST).value_or("");
  u.port = teil(CURLUPART_PORT).value_or("");
  u.pfad = teil(CURLUPART_PATH).value_or("");
  u.query = teil(CURLUPART_QUERY).value_or("");
  u.fragment = teil(CURLUPART_FRAGMENT).value_or("");
  u.nutzer = teil(CURLUPART_USER) || teil(CURLUPART_PASSWORD) || teil(CURLUPART_OPTIONS);

  // The parser is lenient where RFC 3986 is not: it guesses a host for "https:/x" and "https:///x", and
  // normalises hosts and ports ("127.1", "%76elkor.example", ":0443"). The host part must follow "//"
  // and read exactly as the parser understood it, so Basis is the link's own text.
  const std::size_t start = u.schema.size() + 3;
  // For "https:/x" the three characters after the scheme are ":/x", so the link fails here
  // although the parser found a host.
  if (u.schema.empty() || text.size() <= start || kleinText(text.substr(0, u.schema.size())) != u.schema ||
      text.substr(u.schema.size(), 3) != "://")
    return std::nullopt;
  std::string_view geschrieben = text.substr(start, text.find_first_of("/?#", start) - start);
  if (u.nutzer) geschrieben.remove_prefix(geschrieben.rfind('@') + 1);
  // A port written ":0443" is reported as "443", so the rebuilt text differs and the link is
  // rejected.
  if (geschrieben != u.host + (u.port.empty() ? "" : ":" + u.port)) return std::nullopt;
  return u;
}

int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = klein(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Query-component decoding: "+" is a blank, %XX a byte; a broken escape makes the pair unusable.
std::optional<std::string> entschluessle(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      r += ' ';
    } else if (s[i] == '%') {
      // An escape needs two more characters: "%4" has size 2 and fails at i = 0, "%41" has size 3
      // and passes.
      if (i + 2 >= s.size()) return std::nullopt;
      const int a = hexWert(s[i + 1]), b = hexWert(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      r += static_cast<char>(a * 16 + b);
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// The first value of a query parameter; pairs with a ";" in the key or a broken escape are skipped.
std::string parameter(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  // After the last pair pos is size + 1, which ends the loop. A trailing "&" leaves pos equal to
  // size, still a valid start for substr.
  while (pos <= query.size()) {
    std::size_t ende = query.find('&', pos);
    if (ende == std::string_view::npos) ende = query.size();
    const std::string_view paar = query.substr(pos, ende - pos);
    pos = ende + 1;
    if (paar.empty()) continue;
    const std::size_t gleich = paar.find('=');
    const std::string_view k = paar.substr(0, gleich);
    const std::string_view w = gleich == std::string_view::npos ? std::string_view{} : paar.substr(gleich + 1);
    // Tested before decoding, so a key containing "%3B" is not skipped here.
    if (k.find(';') != std::string_view::npos) continue;
    auto schluessel = entschluessle(k);
    auto wert = entschluessle(w);
    if (!schluessel || !wert) continue;
    if (*schluessel == name) return *wert;
  }
  return {};
}

// "%" is not among the allowed characters, so an escaped key is rejected rather than decoded, and
// Einladung can append the key to the path as it is.
bool gueltigerSchluessel(std::string_view s) {
  if (s.size() < 32 || s.size() > 100) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

// Slashes at both ends are dropped, so "/tandril/KEY/" gives two segments. A doubled slash inside
// gives an empty one: "/tandril//KEY" has three and matches no accepted form. The views point into
// the caller's path, which must outlive them.
std::vector<std::string_view> segmente(std::string_view pfad) {
  while (!pfad.empty() && pfad.front() == '/') pfad.remove_prefix(1);
  while (!pfad.empty() && pfad.back() == '/') pfad.remove_suffix(1);
  std::vector<std::string_view> r;
  std::size_t pos = 0;
  while (true) {
    const std::size_t ende = pfad.find('/', pos);
    r.push_back(pfad.substr(pos, ende == std::string_view::npos ? std::string_view::npos : ende - pos));
    if (ende == std::string_view::npos) break;
    pos = ende + 1;
  }
  return r;
}

std::optional<Ziel> pruefe(const Url& u) {
  if (u.nutzer || !u.query.empty() || !u.fragment.empty()) return std::nullopt;
  std::string h = kleinText(u.host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (u.schema == "http") {
    if (h != "localhost" && h != "127.0.0.1") return std::nullopt;
  } else if (u.schema == "https") {
    // The character before the ending must be a dot. For a domain "a.example", "b.a.example" has
    // one at index 11 - 9 - 1 = 1, while "xa.example" has "x" at index 0. The size test comes
    // first so that the index cannot wrap around. h is lower case, so the domain has to be too.
    const bool darunter = h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.';
    if (h != domain && !darunter) return std::nullopt;
    if (!u.port.empty() && u.port != "443") return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Dot segments were left in place, so "/x/../tandril/KEY" counts as four segments starting with
  // "x" and is rejected.
  const auto s = segmente(u.pfad);
  std::string_view kandidat;
  if (s.size() == 4 && s[0] == "api" && s[1] == "public" && s[2] == "tandril")
    kandidat = s[3];
  else if (s.size() == 2 && s[0] == "tandril")
    kandidat = s[1];
  else
    return std::nullopt;
  if (!gueltigerSchluessel(kandidat)) return std::nullopt;
  // Built from u.host, not from the lower-cased h, to keep the link's own spelling. The key is
  // copied because kandidat points into u.
  return Ziel{u.schema + "://" + u.host + (u.port.empty() ? "" : ":" + u.port), std::string(kandidat)};
}

std::optional<Ziel> aus(std::string_view text) {
  auto u = zerlege(basis::Trimme(text));
  if (!u) return std::nullopt;
  if (u->schema != "vl-tandril") return pruefe(*u);
  if (u->host != "verbinden" || !u->port.empty()) return std::nullopt;
  // An absent parameter and an empty one both come back as "", and both are rejected.
  const std::string innen = parameter(u->query, "ziel");
  if (innen.empty()) return std::nullopt;
  auto v = zerlege(innen);
  if (!v) return std::nullopt;
  return pruefe(*v);
}

}  // namespace

std::string Ziel::Einladung() const { return Basis + "/api/public/tandril/" + Schluessel; }

std::string Ziel::Host() const {
  const std::size_t p = Basis.find("://");
  return p == std::string::npos ? Basis : Basis.substr(p + 3);
}

std::expected<Ziel, std::string> Aus(std::string_view text) {
  if (auto z = aus(text)) return *z;
  return std::unexpected(std::string(KeinLink));
}

std::string_view DienstDomain() { return domain; }

}  // namespace tandril::ziel
