/*
 * Turns a script of JSON lines into calls on a Techniker and records how each step went. Lauf
 * reads, numbers and parses the lines, and Schritt picks the action by the step's name, runs it
 * and adds its results to the entry that Lauf records. Wait steps and file reception share
 * gelesen_, a read position for each kind of event, so a later step goes on behind the event an
 * earlier one took. An error text from Schritt ends the run as failed, true ends it as finished,
 * and false lets the next line follow.
 */
#include "techniker/skript.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "basis/text.h"

namespace tandril::techniker {

namespace {

// A missing or non-numeric "ms" gives the caller's default. A fraction is cut, so 1.5 becomes 1.
Dauer ms(const Objekt& s, Dauer standard) {
  auto it = s.find("ms");
  return it != s.end() && it->is_number() ? Dauer(it->get<std::int64_t>()) : standard;
}

// Every key of `muster` is in `wert` with an equal value (objects compared the same way, recursively).
bool enthaelt(const Objekt& wert, const Objekt& muster) {
  // Scalars and arrays must be equal as a whole: the pattern [1] does not match [1,2]. Only
  // objects may hold more than the pattern asks for, and an empty pattern object matches any
  // object.
  if (!muster.is_object()) return wert == muster;
  if (!wert.is_object()) return false;
  for (auto it = muster.begin(); it != muster.end(); ++it) {
    auto w = wert.find(it.key());
    if (w == wert.end() || !enthaelt(*w, it.value())) return false;
  }
  return true;
}

std::expected<std::string, std::string> liesDatei(const std::string& pfad) {
  // Binary mode keeps the bytes as they are on disk, so the size and hash sent later belong to the
  // real file.
  std::ifstream f(pfad, std::ios::binary);
  if (!f) return std::unexpected("Datei nicht lesbar: " + pfad);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Bytes of a generated file: a repeating pattern that shows misplaced pieces.
std::string muster(std::size_t n) {
  std::string s(n, '\0');
  // The first term alone repeats every 256 bytes, which would make all 64 KiB blocks identical.
  // The second term shifts each block by one: byte 0 is 0, byte 65536 is (458752 + 1) & 0xFF = 1.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return s;
}

}  // namespace

bool Skript::Lauf(std::istream& ein) {
  std::string zeile;
  while (std::getline(ein, zeile)) {
    auto z = basis::Trimme(zeile);
    if (z.empty() || z.front() == '#') continue;
    ++nr_;
    Objekt ergebnis{{"art", "schritt"}, {"nr", nr_}};
    // With the last argument false a syntax error gives a discarded value instead of an exception,
    // so a bad line becomes an ordinary failed step.
    auto s = Objekt::parse(z, nullptr, false);
    std::expected<bool, std::string> r;
    if (s.is_discarded() || !s.is_object()) {
      r = std::unexpected("kein JSON-Objekt: " + std::string(z));
    } else {
      ergebnis["schritt"] = s.value("schritt", "");
      r = Schritt(s, ergebnis);
    }
    ergebnis["ok"] = r.has_value();
    if (!r) ergebnis["fehler"] = r.error();
    // Recorded before either return, so the failed step and "ende" are in the record too.
    t_.Notiere(ergebnis);
    if (!r) return false;
    if (*r) return true;
  }
  return true;
}

std::expected<bool, std::string> Skript::Schritt(const Objekt& s, Objekt& e) {
  const std::string was = s.value("schritt", "");
  // Adapts calls without a result value: success becomes false, "go on", because true is reserved
  // for "ende".
  auto nurOk = [](std::expected<void, std::string> r) -> std::expected<bool, std::string> {
    if (!r) return std::unexpected(r.error());
    return false;
  };
  if (was == "ende") return true;
  if (was == "angebot") return nurOk(t_.Biete());
  if (was == "neu") return nurOk(t_.SendeNeu());
  if (was == "signal") return nurOk(t_.SendeSignal(s.value("art", ""), s.value("daten", Objekt::object())));
  if (was == "dienst") return nurOk(t_.SetzeDienstZustand(s.value("zustand", "")));
  if (was == "kanal") return nurOk(t_.OeffneKanal(s.value("label", "")));
  if (was == "schliesse") {
    t_.Schliesse();
    return false;
  }
  if (was == "schlafe") {
    std::this_thread::sleep_for(ms(s, 0ms));
    return false;
  }
  if (was == "steuer" || was == "eingabe") {
    // "text" goes out unchanged and wins over "nachricht", so a script can also send something
    // that is not valid JSON.
    if (s.contains("text")) return nurOk(t_.SendeText(was, s.value("text", "")));
    if (!s.contains("nachricht")) return std::unexpected("\"nachricht\" oder \"text\" fehlt");
    return nurOk(was == "steuer" ? t_.Steuer(s["nachricht"]) : t_.Eingabe(s["nachricht"]));
  }
  if (was == "warte") {
    std::string art = s.value("art", "");
    Objekt felder = s.value("felder", Objekt::object());
    // The kind is derived only when "art" is absent, and "t" is looked at before "zustand".
    if (art.empty() && s.contains("t")) art = "steuer";
    if (art.empty() && s.contains("zustand")) art = "zustand";
    if (art.empty()) return std::unexpected("wofür warten? \"t\", \"zustand\" oder \"art\" fehlt");
    // The short form is folded into the field pattern, where it replaces a "zustand" given in
    // "felder".
    if (art == "zustand" && s.contains("zustand")) felder["zustand"] = s["zustand"];
    const std::string t = s.value("t", "");
    // A kind not waited for yet starts at 0, so events from before this step count. If a wait
    // finds its event at index 5, the next wait of that kind starts at 6. The position belongs to
    // the kind and not to "t": a control message passed over by one wait is not found by a later
    // one.
    std::size_t ab = s.value("neu", false) ? t_.Anzahl() : gelesen_[art];
    auto f = t_.Warte(
        [&](const Objekt& x) {
          if (x.value("art", "") != art) return false;
          if (art == "steuer") {
            // Control messages that were not a JSON object are recorded without "nachricht".
            if (!x.contains("nachricht")) return false;
            const auto& n = x["nachricht"];
            return (t.empty() || n.value("t", "") == t) && enthaelt(n, felder);
          }
          return enthaelt(x, felder);
        },
        ms(s, 20s), ab);
    if (!f) return std::unexpected("nicht eingetroffen: " + basis::KodiereObjekt(s));
    gelesen_[art] = f->index + 1;
    e["ereignis"] = f->ereignis;
    return false;
  }
  if (was == "bilder") {
    // With 12 frames so far and "anzahl" 3 the step waits for frame 15; with "gesamt" it is
    // content with 3 in all.
    const auto vorher = s.value("gesamt", false) ? 0 : t_.Bild().frames;
    const auto anzahl = s.value("anzahl", std::uint64_t{1});
    bool ok = t_.WarteBild([&](const BildStand& b) { return b.frames >= vorher + anzahl; }, ms(s, 20s));
    // Read again after the wait, so the results show the present state even when the time ran out.
    auto b = t_.Bild();
    e["frames"] = b.frames;
    e["nr"] = b.nr;
    e["breite"] = b.breite;
    e["hoehe"] = b.hoehe;
    if (!ok) return std::unexpected("zu wenige Frames");
    return false;
  }
  if (was == "bild-pause" || was == "bild-weiter") {
    t_.PausiereBild(was == "bild-pause");
    return false;
  }
  if (was == "png") return nurOk(t_.SchreibePng(s.value("pfad", "")));
  if (was == "datei-senden") {
    DateiSenden d;
    d.id = s.value("id", std::uint32_t{1});
    d.name = s.value("name", d.name);
    if (s.contains("pfad")) {
      auto inhalt = liesDatei(s.value("pfad", ""));
      if (!inhalt) return std::unexpected(inhalt.error());
      d.inhalt = std::move(*inhalt);
    } else if (s.contains("inhalt")) {
      d.inhalt = s.value("inhalt", "");
    } else {
      d.inhalt = muster(s.value("groesse", std::size_t{0}));
    }
    // Changes only the size named in the offer; the content sent stays the same.
    if (s.contains("angesagt")) d.groesse = s.value("angesagt", std::int64_t{0});
    // A null here clears the direction, while a missing key keeps the default of DateiSenden.
    if (s.contains("richtung")) d.richtung = s["richtung"].is_string() ? std::optional(s.value("richtung", "")) : std::nullopt;
    d.rahmen = s.value("rahmen", d.rahmen);
    d.falscherHash = s.value("falscherHash", false);
    d.endeVorLetzten = s.value("endeVorLetzten", 0);
    if (s.contains("nurBytes")) d.nurBytes = s.value("nurBytes", std::size_t{0});
    d.ohneEnde = s.value("ohneEnde", false);
    d.zurueckziehen = s.value("zurueckziehen", false);
    d.zurueckziehenNach = Dauer(s.value("zurueckziehenMs", std::int64_t{300}));
    d.aufFertigWarten = s.value("warten", true);
    d.zeit = ms(s, 60s);
    auto r = t_.SendeDatei(d);
    if (!r) return std::unexpected(r.error());
    e["angenommen"] = r->angenommen;
    if (!r->grund.empty()) e["grund"] = r->grund;
    e["gesendet"] = r->gesendet;
    e["rahmen"] = r->rahmen;
    if (r->fertig) e["fertig"] = *r->fertig;
    if (r->abbruch) e["abbruch"] = *r->abbruch;
    return false;
  }
  if (was == "datei-empfangen") {
    DateiEmpfangen d;
    d.annehmen = s.value("annehmen", true);
    d.grund = s.value("grund", "");
    d.antworten = s.value("antworten", true);
    d.fertigSenden = s.value("fertig", true);
    // Left unset, EmpfangeDatei decides the verdict from hash and size.
    if (s.contains("fertigOk")) d.fertigOk = s.value("fertigOk", true);
    d.fertigGrund = s.value("fertigGrund", "");
    d.zeit = ms(s, 60s);
    // Offers have a position of their own, apart from "steuer", so a wait step for the same offer
    // does not use it up.
    auto r = t_.EmpfangeDatei(d, gelesen_["datei-angebot"]);
    if (!r) return std::unexpected(r.error());
    // The next receive step waits for a later offer.
    if (auto f = t_.Warte([&](const Objekt& x) { return x.contains("nachricht") && x["nachricht"] == r->angebot; }, 0ms,
                          gelesen_["datei-angebot"]))
      gelesen_["datei-angebot"] = f->index + 1;
    e["angebot"] = r->angebot;
    e["bytes"] = r->daten.size();
    e["rahmen"] = r->rahmen;
    e["sha256"] = Sha256(r->daten);
    e["hashStimmt"] = r->hashStimmt;
    if (r->ende) e["ende"] = *r->ende;
    if (r->abbruch) e["abbruch"] = *r->abbruch;
    if (auto ziel = s.value("ziel", ""); !ziel.empty()) {
      std::ofstream f(ziel, std::ios::binary);
      f.write(r->daten.data(), static_cast<std::streamsize>(r->daten.size()));
      // Covers a failed open as well, since write does nothing on a stream that has already
      // failed.
      if (!f) return std::unexpected("nicht geschrieben: " + ziel);
    }
    return false;
  }
  return std::unexpected("unbekannter Schritt \"" + was + "\"");
}

}  // namespace tandril::techniker
