// The session's file transfer: the record of the one running transfer and the messages of the file
// protocol ("datei-…" on "steuer", data frames on "datei").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "basis/json.h"
#include "basis/kontext.h"
#include "datei/empfang.h"

namespace tandril::sitzung {

// One answer of the technician to an own offer ("datei-antwort") or its result ("datei-fertig").
struct antwortFertig {
  bool ok = false;
  std::string grund;
};

struct uebertragung {
  const std::uint64_t nr;  // serial number of the record in this process (ties the view to it)
  std::uint32_t id = 0;
  bool zumKunden = false;
  std::string name;  // safe name
  std::int64_t groesse = 0;

  // Receiving, all under dm, except `emp`: once the transfer is accepted, only the task that writes the
  // file channel's frames touches it (a slow disk holds up that task and nothing else).
  bool angenommen = false;
  std::optional<datei::Empfang> emp;
  std::string teil;              // the partial file; set on acceptance, then never changed
  std::int64_t geschrieben = 0;  // bytes the writing task has written
  std::string sha;
  bool ende = false;
  std::optional<basis::Kontext> frist;  // ends the 30-second wait for the rest of the data
  basis::Uhr::time_point angezeigt{};   // last progress push

  // Sending.
  std::string pfad;
  basis::EinPlatz<antwortFertig> antwort, fertig;
  std::optional<basis::Kontext> stopp;  // a child of the session's context; ended once by `halt`

  uebertragung();
  void halt() {
    if (stopp) stopp->Abbrechen();
  }
  const char* richtung() const { return zumKunden ? "zum-kunden" : "zum-techniker"; }
};

namespace dateiprotokoll {

inline constexpr std::uint8_t RahmenTyp = 0x11;
inline constexpr std::size_t Kopf = 5;              // type byte and id
inline constexpr std::size_t Stueck = 65536;        // data bytes per frame, at most
inline constexpr std::uint64_t Tiefmarke = 1048576;  // low mark of the channel's send buffer
inline constexpr std::uint64_t Hochmarke = 4194304;  // the sender waits above it
inline constexpr std::size_t GrundGrenze = 300;     // reasons from the technician are cut to this

// Every file message read from the technician.
struct Eingang {
  std::string t;
  std::uint32_t id = 0;
  std::string name;
  std::int64_t groesse = 0;
  std::string richtung;
  bool ok = false;
  std::string sha256;
  std::string grund;
};

// "datei-antwort" and "datei-fertig" to the technician: `name` and `grund` only when set.
struct Ergebnis {
  std::string t;
  std::uint32_t id = 0;
  bool ok = false;
  std::string name;
  std::string grund;
};

struct Angebot {
  std::string t = "datei-angebot";
  std::uint32_t id = 0;
  std::string name;
  std::int64_t groesse = 0;
  std::string richtung = "zum-techniker";
};

struct Ende {
  std::string t = "datei-ende";
  std::uint32_t id = 0;
  std::string sha256;
};

struct Abbruch {
  std::string t = "datei-abbruch";
  std::uint32_t id = 0;
};

}  // namespace dateiprotokoll

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::dateiprotokoll::Eingang> {
  using E = tandril::sitzung::dateiprotokoll::Eingang;
  static constexpr auto liste =
      std::tuple{feld("t", &E::t),           feld("id", &E::id), feld("name", &E::name),
                 feld("groesse", &E::groesse), feld("richtung", &E::richtung), feld("ok", &E::ok),
                 feld("sha256", &E::sha256), feld("grund", &E::grund)};
};

template <>
struct tandril::basis::Felder<tandril::sitzung::dateiprotokoll::Ergebnis> {
  using E = tandril::sitzung::dateiprotokoll::Ergebnis;
  static constexpr auto liste = std::tuple{feld("t", &E::t), feld("id", &E::id), feld("ok", &E::ok),
                                           feld("name", &E::name, Leer::Weglassen),
                                           feld("grund", &E::grund, Leer::Weglassen)};
};

template <>
struct tandril::basis::Felder<tandril::sitzung::dateiprotokoll::Angebot> {
  using A = tandril::sitzung::dateiprotokoll::Angebot;
  static constexpr auto liste = std::tuple{feld("t", &A::t), feld("id", &A::id), feld("name", &A::name),
                                           feld("groesse", &A::groesse), feld("richtung", &A::richtung)};
};

template <>
struct tandril::basis::Felder<tandril::sitzung::dateiprotokoll::Ende> {
  using E = tandril::sitzung::dateiprotokoll::Ende;
  static constexpr auto liste = std::tuple{feld("t", &E::t), feld("id", &E::id), feld("sha256", &E::sha256)};
};

template <>
struct tandril::basis::Felder<tandril::sitzung::dateiprotokoll::Abbruch> {
  using A = tandril::sitzung::dateiprotokoll::Abbruch;
  static constexpr auto liste = std::tuple{feld("t", &A::t), feld("id", &A::id)};
};
