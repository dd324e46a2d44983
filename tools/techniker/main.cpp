// tandril-techniker: the scripted native technician (see skript.h for the steps).
//
//   tandril-techniker --dienst URL (--schluessel KEY | --neu [JSON]) [--skript FILE|-] [--nur-relais]
//                     [--ice JSON] [--ohne-loopback] [--kanaele steuer,datei,...]
//
// Everything it records is written to standard output as JSON lines (picture frames summarised, one
// line per frame). --neu creates the invitation first (its reply is the first line). The script is read
// from standard input unless --skript names a file; --kanaele names the channels each offer opens (all four
// by default). Exit code 0 when the script ran through, 1 when a step failed, 2 on wrong arguments.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "techniker/skript.h"

namespace {

int abbruch(const std::string& text) {
  std::fprintf(stderr, "tandril-techniker: %s\n", text.c_str());
  return 2;
}

void zeile(const tandril::techniker::Objekt& o) {
  std::string s = tandril::basis::KodiereObjekt(o) + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tandril::techniker;
  Optionen o;
  std::string skript = "-";
  bool neu = false;
  Objekt angaben = Objekt::object();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto wert = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* w = nullptr;
    if (a == "--dienst" && (w = wert())) {
      o.dienst = w;
    } else if (a == "--schluessel" && (w = wert())) {
      o.schluessel = w;
    } else if (a == "--skript" && (w = wert())) {
      skript = w;
    } else if (a == "--neu") {
      neu = true;
      if (i + 1 < argc && argv[i + 1][0] == '{') {
        angaben = Objekt::parse(argv[++i], nullptr, false);
        if (!angaben.is_object()) return abbruch("--neu erwartet ein JSON-Objekt");
      }
    } else if (a == "--nur-relais") {
      o.nurRelais = true;
    } else if (a == "--ohne-loopback") {
      o.loopbackErlaubt = false;
    } else if (a == "--kanaele" && (w = wert())) {
      o.kanaele.clear();
      for (std::string_view rest = w; !rest.empty();) {
        auto komma = rest.find(',');
        o.kanaele.emplace_back(rest.substr(0, komma));
        rest = komma == std::string_view::npos ? std::string_view() : rest.substr(komma + 1);
      }
    } else if (a == "--ice" && (w = wert())) {
      auto j = Objekt::parse(w, nullptr, false);
      if (!j.is_array()) return abbruch("--ice erwartet eine JSON-Liste von ICE-Servern");
      std::vector<tandril::rtc::IceServer> liste;
      for (const auto& s : j) {
        tandril::rtc::IceServer e;
        if (s.contains("urls") && s["urls"].is_array())
          for (const auto& u : s["urls"]) e.urls.push_back(u.get<std::string>());
        else e.urls.push_back(s.value("urls", ""));
        e.benutzer = s.value("username", "");
        e.passwort = s.value("credential", "");
        liste.push_back(std::move(e));
      }
      o.iceServer = std::move(liste);
    } else {
      return abbruch(
          "Aufruf: tandril-techniker --dienst URL (--schluessel KEY | --neu [JSON]) [--skript DATEI|-] "
          "[--nur-relais] [--ice JSON] [--ohne-loopback] [--kanaele steuer,datei,...]");
    }
  }
  if (o.dienst.empty()) return abbruch("--dienst fehlt");
  if (neu) {
    auto e = NeueEinladung(o.dienst, angaben);
    if (!e) return abbruch("Einladung: " + e.error());
    o.schluessel = e->value("schluessel", "");
    zeile(Objekt{{"art", "einladung"}, {"einladung", *e}});
  }
  if (o.schluessel.empty()) return abbruch("--schluessel fehlt");

  std::ifstream datei;
  std::istream* ein = &std::cin;
  if (skript != "-") {
    datei.open(skript);
    if (!datei) return abbruch("Skript nicht lesbar: " + skript);
    ein = &datei;
  }

  bool ok = true;
  {
    Techniker t(o);
    std::atomic<bool> fertig = false;
    // The record goes out in its own order, from a task of its own.
    std::thread schreiber([&] {
      std::size_t ab = 0;
      while (true) {
        const bool zuletzt = fertig.load();
        for (const auto& e : t.Neue(ab, 100ms)) {
          zeile(e);
          ++ab;
        }
        if (zuletzt) break;
      }
    });
    Skript s(t);
    ok = s.Lauf(*ein);
    fertig = true;
    schreiber.join();
  }
  return ok ? 0 : 1;
}
