// The view: the only message from the session to the page, pushed whole after every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basis/json.h"
#include "plattform/system.h"

namespace tandril::sitzung {

// One chat or notice line.
struct Zeile {
  std::string Von;   // "kunde", "werkstatt" or "hinweis"
  std::string Text;
  std::string Zeit;  // local "HH:MM"
  int Datei = 0;     // number of a received file (1-based), only on the saved-file notice
};

// The file transfer as the page shows it.
struct Uebertragung {
  std::uint32_t ID = 0;
  std::string Richtung;  // "zum-kunden" or "zum-techniker"
  std::string Name;
  std::int64_t Groesse = 0;
  std::int64_t Fertig = 0;
  bool Frage = false;   // the customer is asked to accept
  bool Wartet = false;  // waiting for the technician
};

// The state words.
namespace zustand {
inline constexpr const char* Start = "start";
inline constexpr const char* Pruefe = "pruefe";
inline constexpr const char* Einladung = "einladung";
inline constexpr const char* Rechte = "rechte";
inline constexpr const char* Warte = "warte";
inline constexpr const char* Aktiv = "aktiv";
inline constexpr const char* Getrennt = "getrennt";
inline constexpr const char* Beendet = "beendet";
inline constexpr const char* Fehler = "fehler";
}  // namespace zustand

struct Ansicht {
  std::string Zustand;
  std::string System;
  std::string Version;
  std::string Werkstatt;
  std::string Techniker;
  std::string Host;
  // Number of the link whose check this page shows; consent and refusal name it, so that a click meant
  // for one invitation never acts on another that replaced it meanwhile.
  std::int64_t Einladung = 0;
  bool Steuern = false;
  plattform::Rechte Rechte;
  std::string Code;
  std::string Seit;
  std::string Weg;
  std::string Fehler;
  bool Wach = false;
  std::vector<Zeile> Chat;
  bool HardwareFrage = false;
  bool HardwareLaeuft = false;
  bool KannAdmin = false;
  bool IstAdmin = false;
  std::string Ende;
  std::optional<sitzung::Uebertragung> Uebertragung;
};

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::Zeile> {
  using Z = tandril::sitzung::Zeile;
  static constexpr auto liste = std::tuple{feld("von", &Z::Von), feld("text", &Z::Text), feld("zeit", &Z::Zeit),
                                           feld("datei", &Z::Datei, Leer::Weglassen)};
};

template <>
struct tandril::basis::Felder<tandril::sitzung::Uebertragung> {
  using U = tandril::sitzung::Uebertragung;
  static constexpr auto liste =
      std::tuple{feld("id", &U::ID),         feld("richtung", &U::Richtung), feld("name", &U::Name),
                 feld("groesse", &U::Groesse), feld("fertig", &U::Fertig),   feld("frage", &U::Frage),
                 feld("wartet", &U::Wartet)};
};

template <>
struct tandril::basis::Felder<tandril::sitzung::Ansicht> {
  using A = tandril::sitzung::Ansicht;
  static constexpr auto W = Leer::Weglassen;
  static constexpr auto liste = std::tuple{
      feld("zustand", &A::Zustand),         feld("system", &A::System),
      feld("version", &A::Version),         feld("werkstatt", &A::Werkstatt, W),
      feld("techniker", &A::Techniker, W),  feld("host", &A::Host, W),
      feld("einladung", &A::Einladung, W),  feld("steuern", &A::Steuern),         feld("rechte", &A::Rechte),
      feld("code", &A::Code, W),            feld("seit", &A::Seit, W),
      feld("weg", &A::Weg, W),              feld("fehler", &A::Fehler, W),
      feld("wach", &A::Wach),               feld("chat", &A::Chat),
      feld("hardwareFrage", &A::HardwareFrage), feld("hardwareLaeuft", &A::HardwareLaeuft),
      feld("kannAdmin", &A::KannAdmin),     feld("istAdmin", &A::IstAdmin),
      feld("ende", &A::Ende, W),            feld("uebertragung", &A::Uebertragung, W)};
};
