// One JSON rule set for every record of the program (view, actions, service, control and input
// messages, hardware report):
//  - decoding: a key matches the field of the same name, failing that a field whose name differs only in
//    letter case; unknown keys are ignored; missing keys (and null) leave the empty value; a value of the
//    wrong type makes the whole message fail;
//  - encoding: fields in record order, generic objects with sorted keys, an empty list as [], the
//    characters <, > and & inside strings as \u003c, \u003e, \u0026, invalid UTF-8 as U+FFFD.
//
// A record describes its fields once, for both directions:
//
//   struct Zeile { std::string von, text; int datei = 0; };
//   template <> struct tandril::basis::Felder<Zeile> {
//     static constexpr auto liste = std::tuple{feld("von", &Zeile::von), feld("text", &Zeile::text),
//                                              feld("datei", &Zeile::datei, Leer::Weglassen)};
//   };
//
// Field types: std::string, bool, integers, double, std::optional<T> (null when empty), std::vector<T>,
// described records, Objekt (a generic JSON value, objects with sorted keys) and RohJson (raw text).
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandril::basis {

// A generic JSON value; its objects keep their keys sorted.
using Objekt = nlohmann::json;
// The value tree used while encoding: objects keep the order in which fields were written.
using Baum = nlohmann::ordered_json;

// Raw JSON text, kept as it came until someone decodes it.
struct RohJson {
  std::string text;  // empty: no value
  bool operator==(const RohJson&) const = default;
};

enum class Leer { Schreiben, Weglassen };  // what encoding does with an empty value

template <class R, class M>
struct Feld {
  std::string_view name;
  M R::*zeiger;
  Leer leer = Leer::Schreiben;
};

template <class R, class M>
constexpr Feld<R, M> feld(std::string_view name, M R::*zeiger, Leer leer = Leer::Schreiben) {
  return {name, zeiger, leer};
}

// Specialise with `static constexpr auto liste = std::tuple{feld(...), ...};`
template <class T>
struct Felder;

template <class T>
concept Beschrieben = requires { Felder<T>::liste; };

namespace detail {

template <class T> struct istOptional : std::false_type {};
template <class T> struct istOptional<std::optional<T>> : std::true_type {};
template <class T> struct istVektor : std::false_type {};
template <class T, class A> struct istVektor<std::vector<T, A>> : std::true_type {};

template <class T>
bool istLeer(const T& w) {
  if constexpr (std::is_same_v<T, bool>) return !w;
  else if constexpr (std::is_arithmetic_v<T>) return w == T{};
  else if constexpr (std::is_same_v<T, std::string>) return w.empty();
  else if constexpr (std::is_same_v<T, RohJson>) return w.text.empty();
  else if constexpr (std::is_same_v<T, Objekt>) return w.is_null() || (w.is_structured() && w.empty());
  else if constexpr (istOptional<T>::value) return !w.has_value();
  else if constexpr (istVektor<T>::value) return w.empty();
  else return false;  // records are never empty
}

void baueRoh(Baum& ziel, const RohJson& roh);
Baum zahl(double d);  // whole numbers without a decimal point (1, not 1.0)  // invalid raw text becomes null
Baum ausObjekt(const Objekt& o);

template <class T>
Baum baue(const T& w) {
  if constexpr (std::is_floating_point_v<T>) {
    return zahl(static_cast<double>(w));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Baum(w);
  } else if constexpr (std::is_same_v<T, RohJson>) {
    Baum b;
    baueRoh(b, w);
    return b;
  } else if constexpr (std::is_same_v<T, Objekt>) {
    return ausObjekt(w);
  } else if constexpr (istOptional<T>::value) {
    return w ? baue(*w) : Baum(nullptr);
  } else if constexpr (istVektor<T>::value) {
    Baum b = Baum::array();
    for (const auto& e : w) b.push_back(baue(e));
    return b;
  } else {
    static_assert(Beschrieben<T>, "record without a field description (basis::Felder)");
    Baum b = Baum::object();
    std::apply(
        [&](const auto&... f) {
          (([&] {
             const auto& wert = w.*(f.zeiger);
             if (f.leer == Leer::Weglassen && istLeer(wert)) return;
             b[std::string(f.name)] = baue(wert);
           }()),
           ...);
        },
        Felder<T>::liste);
    return b;
  }
}

const Objekt* suche(const Objekt& objekt, std::string_view name);  // exact, then ignoring case

template <class T>
bool lies(const Objekt& j, T& ziel) {
  if (j.is_null()) return true;  // null leaves the empty value
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return false;
    ziel = j.get_ref<const std::string&>();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return false;
    ziel = j.get<bool>();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      ziel = static_cast<T>(v);
      return true;
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return false;
        if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return false;
      }
      ziel = static_cast<T>(v);
      return true;
    }
    if (j.is_number_float()) {  // 2.0 is an integer, 2.5 is not
      double d = j.get<double>();
      if (d != static_cast<double>(static_cast<std::int64_t>(d))) return false;
      if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d > static_cast<double>(std::numeric_limits<T>::max()))
        return false;
      ziel = static_cast<T>(d);
      return true;
    }
    return false;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return false;
    ziel = j.get<T>();
    return true;
  } else if constexpr (std::is_same_v<T, RohJson>) {
    ziel.text = j.dump();
    return true;
  } else if constexpr (std::is_same_v<T, Objekt>) {
    ziel = j;
    return true;
  } else if constexpr (istOptional<T>::value) {
    typename T::value_type w{};
    if (!lies(j, w)) return false;
    ziel = std::move(w);
    return true;
  } else if constexpr (istVektor<T>::value) {
    if (!j.is_array()) return false;
    T liste;
    liste.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type w{};
      if (!lies(e, w)) return false;
      liste.push_back(std::move(w));
    }
    ziel = std::move(liste);
    return true;
  } else {
    static_assert(Beschrieben<T>, "record without a field description (basis::Felder)");
    if (!j.is_object()) return false;
    return std::apply(
        [&](const auto&... f) {
          return ([&] {
            const Objekt* wert = suche(j, f.name);
            return wert == nullptr || lies(*wert, ziel.*(f.zeiger));
          }() && ...);
        },
        Felder<T>::liste);
  }
}

std::string text(const Baum& b);
std::expected<Objekt, std::string> parse(std::string_view text);

}  // namespace detail

// The JSON text of a value, following the rules above.
template <class T>
std::string Kodiere(const T& wert) {
  return detail::text(detail::baue(wert));
}

// The value tree of a value (for embedding it into a generic object).
template <class T>
Objekt AlsObjekt(const T& wert) {
  return nlohmann::json::parse(Kodiere(wert));
}

// Decodes a JSON text into a value; the error names what was wrong (in English: it is for logs only).
template <class T>
std::expected<T, std::string> Dekodiere(std::string_view text) {
  auto j = detail::parse(text);
  if (!j) return std::unexpected(j.error());
  T wert{};
  if (!detail::lies(*j, wert)) return std::unexpected(std::string("json: value of the wrong type"));
  return wert;
}

// Decodes an already parsed value.
template <class T>
std::expected<T, std::string> AusObjekt(const Objekt& j) {
  T wert{};
  if (!detail::lies(j, wert)) return std::unexpected(std::string("json: value of the wrong type"));
  return wert;
}

// Encodes a generic value by the same rules (sorted keys, escapes).
std::string KodiereObjekt(const Objekt& o);

}  // namespace tandril::basis
