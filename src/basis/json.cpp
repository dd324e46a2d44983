#include "basis/json.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tandril::basis::detail {

namespace {

bool gleichOhneFall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value of four hexadecimal digits at `i`, if there are four.
std::optional<unsigned> vierHex(std::string_view t, std::size_t i) {
  if (i + 4 > t.size()) return std::nullopt;
  unsigned wert = 0;
  for (char c : t.substr(i, 4)) {
    int z = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (z < 0) return std::nullopt;
    wert = wert * 16 + static_cast<unsigned>(z);
  }
  return wert;
}

bool hohesSurrogat(std::optional<unsigned> w) { return w && *w >= 0xD800 && *w <= 0xDBFF; }
bool tiefesSurrogat(std::optional<unsigned> w) { return w && *w >= 0xDC00 && *w <= 0xDFFF; }

// A peer's text may escape half of a surrogate pair ("\udc80", as a browser writes a string with a broken
// character). The reader refuses the whole message for it; like every other text that is not valid, it
// becomes U+FFFD instead. Escaped backslashes are stepped over, so "\\udc80" stays the text it is.
std::string ohneEinzelneSurrogate(std::string_view t) {
  std::string aus;
  aus.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = t[i] == '\\' && i + 1 < t.size() ? 2 : 1;  // a character, or an escape
    if (n == 2 && t[i + 1] == 'u') {
      auto w = vierHex(t, i + 2);
      if (hohesSurrogat(w) && t.substr(i + 6).starts_with("\\u") && tiefesSurrogat(vierHex(t, i + 8))) {
        n = 12;  // a whole pair
      } else if (w) {
        n = 6;
        if (hohesSurrogat(w) || tiefesSurrogat(w)) {
          aus += "\\ufffd";
          i += n;
          continue;
        }
      }
    }
    aus.append(t.substr(i, n));
    i += n;
  }
  return aus;
}

}  // namespace

const Objekt* suche(const Objekt& objekt, std::string_view name) {
  if (auto it = objekt.find(name); it != objekt.end()) return &*it;
  for (auto it = objekt.begin(); it != objekt.end(); ++it)
    if (gleichOhneFall(it.key(), name)) return &it.value();
  return nullptr;
}

void baueRoh(Baum& ziel, const RohJson& roh) {
  if (roh.text.empty()) {
    ziel = nullptr;
    return;
  }
  ziel = Baum::parse(roh.text, nullptr, false);
  if (ziel.is_discarded()) ziel = nullptr;
}

Baum zahl(double d) {
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) return Baum(static_cast<std::int64_t>(d));
  return Baum(d);
}

Baum ausObjekt(const Objekt& o) {
  // nlohmann's objects iterate in key order, so the ordered tree keeps them sorted.
  switch (o.type()) {
    case Objekt::value_t::object: {
      Baum b = Baum::object();
      for (auto it = o.begin(); it != o.end(); ++it) b[it.key()] = ausObjekt(it.value());
      return b;
    }
    case Objekt::value_t::array: {
      Baum b = Baum::array();
      for (const auto& e : o) b.push_back(ausObjekt(e));
      return b;
    }
    case Objekt::value_t::string: return Baum(o.get_ref<const std::string&>());
    case Objekt::value_t::boolean: return Baum(o.get<bool>());
    case Objekt::value_t::number_integer: return Baum(o.get<std::int64_t>());
    case Objekt::value_t::number_unsigned: return Baum(o.get<std::uint64_t>());
    case Objekt::value_t::number_float: return zahl(o.get<double>());
    default: return Baum(nullptr);
  }
}

std::string text(const Baum& b) {
  // Invalid UTF-8 is replaced by U+FFFD; <, > and & can only stand inside strings, so escaping them
  // in the finished text is exact.
  std::string roh = b.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string aus;
  aus.reserve(roh.size() + 16);
  for (char c : roh) {
    switch (c) {
      case '<': aus += "\\u003c"; break;
      case '>': aus += "\\u003e"; break;
      case '&': aus += "\\u0026"; break;
      default: aus += c;
    }
  }
  return aus;
}

std::expected<Objekt, std::string> parse(std::string_view text) {
  std::string ersetzt;
  if (text.find("\\u") != std::string_view::npos) {
    ersetzt = ohneEinzelneSurrogate(text);
    text = ersetzt;
  }
  Objekt j = Objekt::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected(std::string("json: invalid text"));
  return j;
}

}  // namespace tandril::basis::detail

namespace tandril::basis {

std::string KodiereObjekt(const Objekt& o) { return detail::text(detail::ausObjekt(o)); }

}  // namespace tandril::basis
