// Shared pieces of the file-transfer tests: a connected session of the real program with the native
// technician, the receive folder of test mode, and looks at the chat.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "gemeinsam/sitzung.h"

namespace tandril::test {

namespace fs = std::filesystem;

inline std::string zufall(std::size_t n, unsigned saat = 7) {
  std::mt19937 g(saat);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

inline std::string lies(const std::string& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// The file names in a folder, sorted; nothing when it does not exist.
inline std::vector<std::string> namenIn(const std::string& ordner) {
  std::vector<std::string> v;
  std::error_code f;
  for (auto& e : fs::directory_iterator(ordner, f)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// A control message of the technician's record: of type `typ` (any when empty) and with this id.
inline bool istNachricht(const basis::Objekt& e, const std::string& typ, std::int64_t id) {
  if (e.value("art", "") != "steuer" || !e.contains("nachricht") || !e["nachricht"].is_object()) return false;
  const auto& n = e["nachricht"];
  return (typ.empty() || n.value("t", "") == typ) && n.value("id", std::int64_t{-1}) == id;
}

// The newest view of the program. Views of different tasks may reach the page out of order; the chat
// only grows, so the one with the most lines is the newest.
inline basis::Objekt neuesteAnsicht(Programm& p) {
  basis::Objekt r = basis::Objekt::object();
  std::size_t n = 0;
  for (auto& v : p.Ansichten())
    if (v.contains("chat") && v["chat"].size() >= n) {
      n = v["chat"].size();
      r = v;
    }
  return r;
}

// The service's "datei" events of the session's invitation.
inline std::vector<basis::Objekt> dateiEreignisse(Sitzung& s) {
  std::vector<basis::Objekt> v;
  const basis::Objekt antwort = s.dienst.Rufe("GET", "/api/techniker/einladungen/" + s.schluessel + "/ereignisse");
  if (!antwort.is_object() || !antwort.contains("ereignisse")) return v;
  for (auto& e : antwort["ereignisse"])
    if (e.value("art", "") == "datei") v.push_back(e["details"]);
  return v;
}

// A session of the real program, active, with the technician connected and its file channel open.
struct Verbunden {
  explicit Verbunden(bool automatisch = true, std::map<std::string, std::string> umgebung = {},
                     std::vector<std::string> vorsatz = {})
      : a(Sitzung::Optionen{.umgebung = std::move(umgebung), .automatisch = automatisch, .vorsatz = std::move(vorsatz)}) {
    auto& p = *a.programm;
    if (!automatisch) {
      if (!p.WarteAufZustand("einladung", 30s)) return;
      p.Aktion(R"({"a":"erlauben","steuern":true})");
    }
    if (!p.WarteAufZustand("warte", 30s)) return;
    if (!Verbinde()) return;
    bereit = true;
  }

  // Offers a (new) connection and waits until the session is active and every channel is set.
  bool Verbinde() {
    std::size_t ab = t().Anzahl();
    if (!t().Biete()) return false;
    if (!t().WarteZustand(rtc::VerbindungsZustand::Connected, 30s, ab)) return false;
    // "hallo" is sent once "steuer" is open; the file channel opens in the same round.
    if (!t().WarteSteuer("hallo", 20s, ab)) {
      for (auto& e : t().Ereignisse()) std::fprintf(stderr, "EREIGNIS %s\n", e.dump().c_str());
      for (auto& e : p().kind->Fehler()) std::fprintf(stderr, "PROGRAMM %s\n", e.c_str());
      return false;
    }
    if (!p().WarteAufAnsicht([](const basis::Objekt& v) { return v.value("zustand", "") == "aktiv"; }, 30s)) return false;
    // The file channel opens in the same round as "steuer"; give its open event a moment on our side.
    std::this_thread::sleep_for(500ms);
    return true;
  }

  Programm& p() { return *a.programm; }
  techniker::Techniker& t() { return *a.techniker; }
  std::string downloads() { return p().Heim() + "/tmp/tandril-pruefmodus-downloads"; }

  basis::Objekt jetzt() { return neuesteAnsicht(p()); }
  // Chat lines of the newest view with exactly this text.
  std::vector<basis::Objekt> zeilen(const std::string& text) {
    std::vector<basis::Objekt> r;
    const basis::Objekt v = jetzt();  // the range below must not hang on a temporary
    for (auto& z : v["chat"])
      if (z.value("text", "") == text) r.push_back(z);
    return r;
  }
  // Waits until a view holds the line.
  bool warteAufZeile(const std::string& text, std::chrono::milliseconds zeit = 20s) {
    return p()
        .WarteAufAnsicht(
            [&](const basis::Objekt& v) {
              for (auto& z : v["chat"])
                if (z.value("text", "") == text) return true;
              return false;
            },
            zeit)
        .has_value();
  }
  // Waits for the view that adds the line: it shows no transfer any more.
  bool warteEnde(const std::string& text, std::chrono::milliseconds zeit = 20s) {
    return p()
        .WarteAufAnsicht(
            [&](const basis::Objekt& v) {
              if (v.contains("uebertragung")) return false;
              for (auto& z : v["chat"])
                if (z.value("text", "") == text) return true;
              return false;
            },
            zeit)
        .has_value();
  }
  // The file messages the technician received with this type and id.
  std::vector<basis::Objekt> nachrichten(const std::string& typ, std::uint32_t id) {
    std::vector<basis::Objekt> r;
    for (auto& e : t().Ereignisse())
      if (istNachricht(e, typ, id)) r.push_back(e["nachricht"]);
    return r;
  }
  // The service's "datei" events of this invitation.
  std::vector<basis::Objekt> dateiEreignisse() { return test::dateiEreignisse(a); }

  Sitzung a;
  bool bereit = false;
};

}  // namespace tandril::test
