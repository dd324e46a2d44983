/*
 * Serves remote-help sessions over HTTP: a technician creates an invitation, an agent registers
 * with it, and the two then exchange numbered messages through one mailbox per direction. Richte
 * binds the routes to handlers that look up the invitation under mu_, check its state, and read or
 * change it. Senders append to a mailbox and then notify cv_, which wakes the polls waiting in
 * halte; changes that end or reset a session notify the same way. Ahead of routing, a request may
 * be delayed or answered by an injected fault, and agent API requests are recorded just before
 * their reply leaves.
 */
#include "dienst.h"

#include "basis/zeit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <random>
#include <regex>

namespace tandril::dienst {

namespace {

using Objekt = basis::Objekt;

void antworte(httplib::Response& a, int status, const Objekt& o) {
  a.status = status;
  a.set_content(basis::KodiereObjekt(o), "application/json");
}

// Returns void like the handlers, so that they can write the error and leave in one step with
// "return fehler(...)".
void fehler(httplib::Response& a, int status, const std::string& text) { antworte(a, status, {{"error", text}}); }

// The request body as a JSON object; nullopt when it is not one.
std::optional<Objekt> koerper(const httplib::Request& q) {
  // The false switches parse exceptions off: malformed text comes back as a discarded value, which
  // the next check catches.
  auto j = Objekt::parse(q.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A missing field and one of the wrong type are treated alike: both give `standard`. Callers that
// require a field therefore test the result for empty.
std::string text(const Objekt& j, const char* name, std::string standard = {}) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : standard;
}

// Only JSON integers count; 1.5 or "5" in quotes gives `standard`.
std::int64_t zahl(const Objekt& j, const char* name, std::int64_t standard) {
  auto it = j.find(name);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : standard;
}

// A random key of `n` characters from A-Z, a-z, 0-9, "_" and "-".
std::string zufall(std::size_t n) {
  static const char zeichen[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  static std::mutex mu;
  static std::random_device quelle;
  // The generator is shared by the worker threads. Callers may already hold mu_; that cannot
  // deadlock, because nothing in here takes a second lock.
  std::lock_guard l(mu);
  // 64 characters, so indexes 0 to 63. Index 64 would be the string's terminating zero; change the
  // range together with the table.
  std::uniform_int_distribution<int> w(0, 63);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += zeichen[w(quelle)];
  return s;
}

std::string zeitText(Uhr::time_point t) { return basis::Rfc3339(t, false); }

std::string prozent(const std::string& s) {
  std::string r;
  // Unsigned matters: a negative char is not a valid argument for isalnum, and %02X would print it
  // with more than two digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      // Percent sign, two hex digits and the terminating zero.
      char p[4];
      std::snprintf(p, sizeof p, "%%%02X", c);
      r += p;
    }
  }
  return r;
}

// The states that end a session. In them sends are refused with 410, polls return at once, and
// only setzeZustand can lead out again.
bool istEnde(const std::string& z) { return z == "BEENDET" || z == "ABGELEHNT" || z == "ABGELAUFEN"; }

bool gueltigerSchluessel(const std::string& s) {
  // Same alphabet as the route pattern in Richte, so every accepted key can be addressed. The
  // minimum of 32 also keeps a key from being "agent", which is a fixed part of the agent routes.
  static const std::regex muster("^[A-Za-z0-9_-]{32,100}$");
  return std::regex_match(s, muster);
}

std::optional<std::int64_t> nachParameter(const httplib::Request& q) {
  if (!q.has_param("nach")) return std::nullopt;
  const std::string v = q.get_param_value("nach");
  // At most 18 digits, since any such number fits into 64 bits and stoll cannot overflow. Signs
  // and blanks are refused too, so the result is never negative.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(v);
}

constexpr const char* kSchonVerwendet = "Diese Einladung wurde schon verwendet.";
constexpr const char* kUnbekannt =
    "Diese Einladung gibt es nicht. Bitte lassen Sie sich von der Werkstatt einen neuen Link schicken.";

}  // namespace

Dienst::Dienst(Einstellungen e) : einst_(std::move(e)) {}

void Dienst::Stoppe() {
  {
    // The flag is set under the mutex so that a poll cannot test it, miss the notification and
    // then sleep on. It is never reset: later polls are answered without waiting.
    std::lock_guard l(mu_);
    stopp_ = true;
  }
  cv_.notify_all();
}

// Call this before the server starts to listen: basis_ is written without the lock and read by the
// handlers. The routes capture `this`, so the object must live for as long as the server handles
// requests.
void Dienst::Richte(httplib::Server& s, const std::string& basis) {
  basis_ = basis;
  // Turns a member function into a route handler bound to this object.
  auto mit = [this](void (Dienst::*f)(const httplib::Request&, httplib::Response&)) {
    return [this, f](const httplib::Request& q, httplib::Response& a) { (this->*f)(q, a); };
  };
  // Captures exactly one path segment, which the handlers read as matches[1].
  const std::string k = "([A-Za-z0-9_-]+)";
  s.Get("/api/public/tandril/" + k, mit(&Dienst::stand));
  s.Post("/api/public/tandril/" + k + "/anmelden", mit(&Dienst::anmelden));
  s.Post("/api/public/tandril/agent/einwilligung", mit(&Dienst::einwilligung));
  s.Get("/api/public/tandril/agent/signal", mit(&Dienst::agentHole));
  s.Post("/api/public/tandril/agent/signal", mit(&Dienst::agentSende));
  s.Post("/api/public/tandril/agent/ereignis", mit(&Dienst::ereignis));
  s.Post("/api/public/tandril/agent/hardware", mit(&Dienst::hardware));
  s.Post("/api/public/tandril/agent/beenden", mit(&Dienst::agentBeende));
  s.Get("/tandril/" + k, mit(&Dienst::landeseite));

  s.Post("/api/techniker/einladungen", mit(&Dienst::neueEinladung));
  s.Get("/api/techniker/einladungen/" + k, mit(&Dienst::zeigeEinladung));
  s.Post("/api/techniker/einladungen/" + k + "/zustand", mit(&Dienst::setzeZustand));
  s.Post("/api/techniker/einladungen/" + k + "/signal", mit(&Dienst::technikerSende));
  s.Get("/api/techniker/einladungen/" + k + "/signal", mit(&Dienst::technikerHole));
  s.Post("/api/techniker/einladungen/" + k + "/beenden", mit(&Dienst::technikerBeende));
  s.Get("/api/techniker/einladungen/" + k + "/ereignisse", mit(&Dienst::ereignisse));
  s.Get("/api/techniker/einladungen/" + k + "/hardware", mit(&Dienst::berichte));
  // Needs no lock, because einst_ does not change after construction.
  s.Get("/api/techniker/ice", [this](const httplib::Request&, httplib::Response& a) {
    antworte(a, 200, {{"iceServers", einst_.ice}});
  });

  s.Get("/api/test/protokoll", mit(&Dienst::protokoll));
  s.Post("/api/test/stoerung", mit(&Dienst::neueStoerung));
  // Drops faults that are still pending. A request already being held keeps its own deadline and
  // waits it out.
  s.Delete("/api/test/stoerung", [this](const httplib::Request&, httplib::Response& a) {
    std::lock_guard l(mu_);
    stoerungen_.clear();
    antworte(a, 200, Objekt::object());
  });

  if (!einst_.statisch.empty()) s.set_mount_point("/konsole", einst_.statisch);

  // Handled ends the request with the reply the fault wrote; Unhandled lets it go on to its route.
  s.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& a) {
    return stoere(q, a) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  // Runs before the reply goes out, so a test that got its reply finds the request recorded.
  s.set_post_routing_handler([this](const httplib::Request& q, httplib::Response& a) {
    if (q.path.starts_with("/api/public/")) protokolliere(q, a);
  });
}

// The pointer stays valid after the lock is released, because map nodes do not move and
// invitations are never erased. halte relies on this while it waits.
Dienst::Einladung* Dienst::einladung(const std::string& schluessel) {
  auto it = einladungen_.find(schluessel);
  if (it == einladungen_.end()) return nullptr;
  auto& e = it->second;
  // Expiry is applied on access, there is no timer. It concerns only waiting invitations: once an
  // agent has registered, passing `ablauf` no longer ends the session.
  if (e.zustand == "WARTET" && Uhr::now() > e.ablauf) e.zustand = "ABGELAUFEN";
  return &e;
}

// On nullptr the error reply is already written and the caller just returns. An unknown or
// replaced agent key gives 401, an ended session 410, unless `auchBeendet` lets it through.
Dienst::Einladung* Dienst::agentVon(const httplib::Request& q, httplib::Response& a, bool auchBeendet) {
  const std::string kopf = q.get_header_value("Authorization");
  Einladung* e = nullptr;
  if (kopf.starts_with("Bearer ")) {
    // 7 is the length of "Bearer " with its blank. The lookup goes from agent key to invitation
    // key to invitation, so expiry is applied here as well.
    if (auto it = agenten_.find(kopf.substr(7)); it != agenten_.end()) e = einladung(it->second);
  }
  if (!e) {
    fehler(a, 401, "Diese Sitzung ist nicht angemeldet.");
    return nullptr;
  }
  if (!auchBeendet && istEnde(e->zustand)) {
    fehler(a, 410, "Die Sitzung ist beendet.");
    return nullptr;
  }
  return e;
}

void Dienst::beende(Einladung& e, const std::string& grund, const char* von) {
  if (istEnde(e.zustand)) return;  // the first end keeps its reason
  e.zustand = "BEENDET";
  e.grund = grund;
  e.endeVon = von;
}

Objekt Dienst::standVon(const Einladung& e) {
  return Objekt{{"werkstatt", e.werkstatt}, {"techniker", e.techniker}, {"zweck", e.zweck}, {"bis", e.bis},
                {"zustand", e.zustand}};
}

// ---- agent side ----

void Dienst::stand(const httplib::Request& q, httplib::Response& a) {
  std::lock_guard l(mu_);
  Einladung* e = einladung(q.matches[1]);
  if (!e) return fehler(a, 404, kUnbekannt);
  antworte(a, 200, standVon(*e));
}

void Dienst::anmelden(const httplib::Request& q, httplib::Response& a) {
  std::lock_guard l(mu_);
  Einladung* e = einladung(q.matches[1]);
  if (!e) return fehler(a, 404, kUnbekannt);
  auto k = koerper(q);
  if (!k || !k->contains("programm") || !(*k)["programm"].is_object())
    return fehler(a, 400, "Die Anmeldung ist unvollständig.");
  // Checked after the body, so an incomplete registration does not use up the invitation. Any
  // state but WARTET is refused, including expired and ended ones; a second registration needs a
  // reset through setzeZustand.
  if (e->zustand != "WARTET") return fehler(a, 409, kSchonVerwendet);
  if (!e->agent.empty()) agenten_.erase(e->agent);
  e->agent = zufall(48);
  agenten_[e->agent] = e->schluessel;
  e->programm = (*k)["programm"];
  e->zustand = "ANGEMELDET";
  antworte(a, 200,
           Objekt{{"agentSchluessel", e->agent},
                  {"sitzung", {{"werkstatt", e->werkstatt}, {"techniker", e->techniker}, {"bis", e->bis}}},
                  {"iceServers", einst_.ice}});
}

void Dienst::einwilligung(const httplib::Request& q, httplib::Response& a) {
  {
    std::lock_guard l(mu_);
    Einladung* e = agentVon(q, a, false);
    if (!e) return;
    auto k = koerper(q);
    if (!k || !k->contains("erlaubt") || !(*k)["erlaubt"].is_boolean())
      return fehler(a, 400, "Die Einwilligung ist unvollständig.");
    // The whole body is kept, not just the yes or no, and zeigeEinladung shows it to the
    // technician.
    e->einwilligung = *k;
    // A refusal ends the session. Consent leaves the state as it is.
    if (!(*k)["erlaubt"].get<bool>()) {
      e->zustand = "ABGELEHNT";
      e->endeVon = "agent";
    }
    antworte(a, 200, Objekt::object());
  }
  // Wakes held polls, which on a refusal return with the final state. Notifying after the block
  // lets them take the mutex at once.
  cv_.notify_all();
}

void Dienst::halte(std::unique_lock<std::mutex>& l, Einladung& e, Postfach Einladung::*postfach,
                   std::int64_t nach, httplib::Response& a) {
  // Fixed once before the loop, so wake-ups do not extend the hold; the steady clock keeps it
  // independent of changes to the system time.
  auto bis = std::chrono::steady_clock::now() + einst_.halte;
  while (true) {
    Objekt liste = Objekt::array();
    // Messages are not removed on reading. With numbers 1, 2 and 3 stored, nach=1 returns 2 and 3,
    // and asking again with nach=1 returns them again, so a lost reply costs nothing.
    for (const auto& n : (e.*postfach).liste) {
      if (n.seq > nach) liste.push_back(Objekt{{"seq", n.seq}, {"art", n.art}, {"daten", n.daten}});
    }
    // Everything but a new message gives a reply with an empty list; the caller tells an end from
    // a timeout by "zustand".
    if (!liste.empty() || istEnde(e.zustand) || stopp_ || std::chrono::steady_clock::now() >= bis) {
      return antworte(a, 200, Objekt{{"zustand", e.zustand}, {"nachrichten", liste}});
    }
    // Releases the mutex while waiting, so that senders can get in. One condition variable serves
    // all invitations, so a wake-up may concern another one; the loop then checks again and goes
    // on waiting.
    cv_.wait_until(l, bis);
    // The invitation can expire during the hold, and nobody notifies for that; it is noticed at
    // the next wake-up, at the latest at the deadline.
    if (e.zustand == "WARTET" && Uhr::now() > e.ablauf) e.zustand = "ABGELAUFEN";
  }
}

// Runs under mu_; the caller notifies cv_ once it has released the lock, otherwise a held poll
// sees the message only at its deadline.
void Dienst::lege(const httplib::Request& q, httplib::Response& a, Einladung& e, Postfach Einladung::*postfach) {
  auto k = koerper(q);
  if (!k || text(*k, "art").empty()) return fehler(a, 400, "Die Nachricht hat keine Art.");
  auto& p = e.*postfach;
  // The first message gets number 1, so nach=0 fetches everything. A refused message uses up no
  // number; missing "daten" is stored as null.
  Nachricht n{++p.seq, text(*k, "art"), k->contains("daten") ? (*k)["daten"] : Objekt()};
  p.liste.push_back(std::move(n));
  antworte(a, 200, Objekt{{"seq", p.seq}});
}

void Dienst::agentHole(const httplib::Request& q, httplib::Response& a) {
  std::unique_lock l(mu_);
  // Ended sessions may still poll: halte then answers at once with the remaining messages and the
  // final state.
  Einladung* e = agentVon(q, a, true);
  if (!e) return;
  auto nach = nachParameter(q);
  if (!nach) return fehler(a, 400, "Der Parameter nach fehlt.");
  halte(l, *e, &Einladung::zumAgenten, *nach, a);
}

void Dienst::agentSende(const httplib::Request& q, httplib::Response& a) {
  // Must come before the lock, since it takes mu_ itself. The session may end during the hold,
  // which is why agentVon checks only afterwards.
  halteSignal(q);
  {
    std::lock_guard l(mu_);
    Einladung* e = agentVon(q, a, false);
    if (!e) return;
    lege(q, a, *e, &Einladung::zumTechniker);
  }
  cv_.notify_all();
}

void Dienst::ereignis(const httplib::Request& q, httplib::Response& a) {
  std::lock_guard l(mu_);
  Einladung* e = agentVon(q, a, false);
  if (!e) return;
  auto k = koerper(q);
  if (!k || text(*k, "art").empty()) return fehler(a, 400, "Das Ereignis hat keine Art.");
  // The time is the service's own, not one reported by the agent. No notification follows, as
  // nothing waits for events; the technician fetches them through ereignisse.
  Objekt eintrag{{"art", text(*k, "art")}, {"zeit", zeitText(Uhr::now())}};
  if (k->contains("details")) eintrag["details"] = (*k)["details"];
  e->ereignisse.push_back(std::move(eintrag));
  antworte(a, 200, Objekt::object());
}

void Dienst::hardware(const httplib::Request& q, httplib::Response& a) {
  std::lock_guard l(mu_);
  Einladung* e = agentVon(q, a, false);
  if (!e) return;
  auto k = koerper(q);
  if (!k || !k->contains("bericht") || !(*k)["bericht"].is_object())
    return fehler(a, 400, "Der Bericht fehlt.");
  // Appended, so a session can hold several reports in the order they arrived.
  e->berichte.push_back((*k)["bericht"]);
  antworte(a, 200, Objekt::object());
}

void Dienst::agentBeende(const httplib::Request& q, httplib::Response& a) {
  {
    std::lock_guard l(mu_);
    // Ended sessions are let through, so repeating the call gets 200 again while beende keeps the
    // first reason.
    Einladung* e = agentVon(q, a, true);
    if (!e) return;
    auto k = koerper(q);
    if (!k) return fehler(a, 400, "Die Anfrage ist ungültig.");
    beende(*e, text(*k, "grund"), "agent");
    antworte(a, 200, Objekt::object());
  }
  cv_.notify_all();
}

void Dienst::landeseite(const httplib::Request& q, httplib::Response& a) {
  std::lock_guard l(mu_);
  Einladung* e = einladung(q.matches[1]);
  if (!e) {
    a.status = 404;
    a.set_content("<!doctype html><meta charset=utf-8><p>Diese Einladung gibt es nicht.</p>", "text/html");
    return;
  }
  // The page offers the short form of the program link. It appears for every existing invitation,
  // whatever its state.
  std::string programm = links(e->schluessel)["programmKurz"].get<std::string>();
  // Names come from the technician's side; escape them for the page.
  std::string sicher;
  for (char c : e->werkstatt) {
    switch (c) {
      case '<': sicher += "&lt;"; break;
      case '>': sicher += "&gt;"; break;
      case '&': sicher += "&amp;"; break;
      case '"': sicher += "&quot;"; break;
      default: sicher += c;
    }
  }
  a.set_content("<!doctype html><meta charset=utf-8><title>Velkor Tandril</title><p>Einladung von " + sicher +
                    "</p><p><a href=\"" + programm + "\">Velkor Tandril öffnen</a></p>",
                "text/html");
}

// ---- technician side ----

Objekt Dienst::links(const std::string& schluessel) const {
  std::string lang = basis_ + "/api/public/tandril/" + schluessel;
  std::string kurz = basis_ + "/tandril/" + schluessel;
  return Objekt{{"lang", lang},
                {"kurz", kurz},
                {"programm", "vl-tandril://verbinden?ziel=" + prozent(lang)},
                {"programmKurz", "vl-tandril://verbinden?ziel=" + prozent(kurz)}};
}

void Dienst::neueEinladung(const httplib::Request& q, httplib::Response& a) {
  // An empty body means an invitation with default values. A body that is not a JSON object
  // becomes null here and is refused in the next line.
  Objekt k = q.body.empty() ? Objekt::object() : koerper(q).value_or(Objekt());
  if (!k.is_object()) return fehler(a, 400, "Die Anfrage ist ungültig.");
  std::lock_guard l(mu_);
  std::string schluessel = text(k, "schluessel");
  if (schluessel.empty()) schluessel = zufall(40);
  if (!gueltigerSchluessel(schluessel)) return fehler(a, 400, "Der Schlüssel ist ungültig.");
  if (einladungen_.count(schluessel)) return fehler(a, 409, "Diesen Schlüssel gibt es schon.");
  Einladung e;
  e.schluessel = schluessel;
  e.werkstatt = text(k, "werkstatt", "Werkstatt Muster");
  e.techniker = text(k, "techniker", "Techniker");
  e.zweck = text(k, "zweck", "Fernhilfe");
  // Negative minutes are accepted: -1 gives an invitation that the next lookup already reports as
  // ABGELAUFEN.
  e.ablauf = Uhr::now() + std::chrono::minutes(zahl(k, "minuten", 60));
  e.bis = zeitText(e.ablauf);
  // Built before the invitation is moved into the map, since it still reads e.bis.
  Objekt r{{"schluessel", schluessel}, {"bis", e.bis}, {"links", links(schluessel)}, {"iceServers", einst_.ice}};
  einladungen_.emplace(schluessel, std::move(e));
  antworte(a, 200, r);
}

void Dienst::zeigeEinladung(const httplib::Request& q, httplib::Response& a) {
  std::lock_guard l(mu_);
  Einladung* e = einladung(q.matches[1]);
  if (!e) return fehler(a, 404, kUnbekannt);
  Objekt o = standVon(*e);
  o["schluessel"] = e->schluessel;
  // Shows only whether an agent key exists, not the key itself.
  o["angemeldet"] = !e->agent.empty();
  o["programm"] = e->programm;
  o["einwilligung"] = e->einwilligung;
  o["grund"] = e->grund;
  o["endeVon"] = e->endeVon;
  o["links"] = links(e->schluessel);
  antworte(a, 200, o);
}

void Dienst::setzeZustand(const httplib::Request& q, httplib::Response& a) {
  {
    std::lock_guard l(mu_);
    Einladung* e = einladung(q.matches[1]);
    if (!e) return fehler(a, 404, kUnbekannt);
    auto k = koerper(q);
    std::string z = k ? text(*k, "zustand") : "";
    // ANGEMELDET cannot be set from here; only a registration leads to it.
    if (z != "WARTET" && !istEnde(z)) return fehler(a, 400, "Unbekannter Zustand.");
    if (z == "WARTET") {
      // A fresh start of the invitation: the old agent key is void, the mailboxes are emptied.
      if (!e->agent.empty()) agenten_.erase(e->agent);
      e->agent.clear();
      e->programm = nullptr;
      e->einwilligung = nullptr;
      e->grund.clear();
      e->endeVon.clear();
      // Only the lists are emptied, the counters run on. After message 5 the next one is 6, so a
      // poll with nach=5 still finds it. Events and reports also survive the reset.
      e->zumAgenten.liste.clear();
      e->zumTechniker.liste.clear();
      // Always 60 minutes, regardless of the "minuten" the invitation was created with.
      e->ablauf = Uhr::now() + std::chrono::minutes(60);
      e->bis = zeitText(e->ablauf);
    } else {
      // Unlike beende, this also overwrites an end that has already happened.
      e->endeVon = "techniker";
    }
    e->zustand = z;
    antworte(a, 200, Objekt::object());
  }
  cv_.notify_all();
}

void Dienst::technikerSende(const httplib::Request& q, httplib::Response& a) {
  {
    std::lock_guard l(mu_);
    Einladung* e = einladung(q.matches[1]);
    if (!e) return fehler(a, 404, kUnbekannt);
    if (istEnde(e->zustand)) return fehler(a, 410, "Die Sitzung ist beendet.");
    // No registered agent is needed: the message stays in the mailbox until one polls for it.
    lege(q, a, *e, &Einladung::zumAgenten);
  }
  cv_.notify_all();
}

void Dienst::technikerHole(const httplib::Request& q, httplib::Response& a) {
  std::unique_lock l(mu_);
  Einladung* e = einladung(q.matches[1]);
  if (!e) return fehler(a, 404, kUnbekannt);
  auto nach = nachParameter(q);
  if (!nach) return fehler(a, 400, "Der Parameter nach fehlt.");
  halte(l, *e, &Einladung::zumTechniker, *nach, a);
}

void Dienst::technikerBeende(const httplib::Request& q, httplib::Response& a) {
  {
    std::lock_guard l(mu_);
    Einladung* e = einladung(q.matches[1]);
    if (!e) return fehler(a, 404, kUnbekannt);
    auto k = koerper(q);
    // The body is optional here; without one the reason stays empty.
    beende(*e, k ? text(*k, "grund") : "", "techniker");
    antworte(a, 200, Objekt::object());
  }
  cv_.notify_all();
}

void Dienst::ereignisse(const httplib::Request& q, httplib::Response& a) {
  liste(q, a, &Einladung::ereignisse, "ereignisse");
}

void Dienst::berichte(const httplib::Request& q, httplib::Response& a) {
  liste(q, a, &Einladung::berichte, "berichte");
}

// Common part of ereignisse and berichte: `feld` picks the member to read, `name` the key in the
// reply.
void Dienst::liste(const httplib::Request& q, httplib::Response& a, std::vector<Objekt> Einladung::*feld,
                   const char* name) {
  std::lock_guard l(mu_);
  Einladung* e = einladung(q.matches[1]);
  if (!e) return fehler(a, 404, kUnbekannt);
  Objekt liste = Objekt::array();
  for (const auto& x : e->*feld) liste.push_back(x);
  antworte(a, 200, Objekt{{name, liste}});
}

// ---- tests ----

void Dienst::protokolliere(const httplib::Request& q, const httplib::Response& a) {
  Objekt kopf = Objekt::object();
  for (auto [name, schluessel] : {std::pair{"Accept", "accept"}, std::pair{"User-Agent", "userAgent"},
                                  std::pair{"Content-Type", "contentType"},
                                  std::pair{"Authorization", "authorization"}}) {
    if (q.has_header(name)) kopf[schluessel] = q.get_header_value(name);
  }
  Objekt inhalt = nullptr;
  if (!q.body.empty()) {
    inhalt = Objekt::parse(q.body, nullptr, false);
    // A body that is not JSON is recorded as plain text, an empty one as null.
    if (inhalt.is_discarded()) inhalt = q.body;
  }
  auto frage = q.target.find('?');
  std::lock_guard l(mu_);
  // Which invitation the request belongs to: by the agent key, or by the key in the address.
  std::string schluessel;
  const std::string auth = q.get_header_value("Authorization");
  // Without a bearer header this looks up the empty string, which is never an agent key, and so
  // falls through to the address.
  if (auto it = agenten_.find(auth.starts_with("Bearer ") ? auth.substr(7) : ""); it != agenten_.end()) {
    schluessel = it->second;
  } else if (std::string_view p = q.path; p.starts_with("/api/public/tandril/")) {
    // Also for requests that a fault answered before routing.
    p.remove_prefix(std::string_view("/api/public/tandril/").size());
    p = p.substr(0, p.find('/'));
    // On the agent routes this segment is the fixed word "agent", so a request there without a
    // valid agent key is recorded with an empty key.
    if (p != "agent") schluessel = p;
  }
  // Numbers start at 1 and follow the order of recording; size and append happen under the same
  // lock, so none is given twice.
  protokoll_.push_back(Objekt{{"nr", protokoll_.size() + 1},
                              {"zeit", zeitText(Uhr::now())},
                              {"methode", q.method},
                              {"pfad", q.path},
                              {"abfrage", frage == std::string::npos ? "" : q.target.substr(frage + 1)},
                              {"schluessel", schluessel},
                              {"kopf", kopf},
                              {"koerper", inhalt},
                              {"status", a.status},
                              {"verbindung", q.remote_addr + ":" + std::to_string(q.remote_port)}});
}

void Dienst::protokoll(const httplib::Request& q, httplib::Response& a) {
  // A missing or invalid "nach" counts as 0 and returns the record from its start. Together with
  // "schluessel", a test can fetch just the new requests of its own invitation.
  auto nach = nachParameter(q).value_or(0);
  std::string schluessel = q.get_param_value("schluessel");
  std::lock_guard l(mu_);
  Objekt liste = Objekt::array();
  for (const auto& x : protokoll_) {
    if (x["nr"].get<std::int64_t>() <= nach) continue;
    if (!schluessel.empty() && x["schluessel"] != schluessel) continue;
    liste.push_back(x);
  }
  antworte(a, 200, Objekt{{"eintraege", liste}});
}

void Dienst::neueStoerung(const httplib::Request& q, httplib::Response& a) {
  auto k = koerper(q);
  if (!k) return fehler(a, 400, "Die Anfrage ist ungültig.");
  Stoerung s;
  s.pfad = text(*k, "pfad");
  s.methode = text(*k, "methode");
  s.art = text(*k, "art");
  s.signal = text(*k, "signal");
  s.anzahl = static_cast<int>(zahl(*k, "anzahl", 1));
  // The default depends on the kind: 500 for "status", 200 for the others, so that "gross" and
  // "kaputt" look like successful replies with a bad body.
  s.status = static_cast<int>(zahl(*k, "status", s.art == "status" ? 500 : 200));
  s.koerper = text(*k, "koerper");
  s.ort = text(*k, "ort");
  s.ms = static_cast<int>(zahl(*k, "ms", 0));
  s.groesse = static_cast<std::size_t>(zahl(*k, "groesse", 5 * 1024 * 1024));
  // At least one use is required because the count is lowered before it is compared with 0. A
  // message kind is accepted only with "warte", since halteSignal can do nothing but delay.
  if (s.pfad.empty() || s.anzahl < 1 || (s.art != "status" && s.art != "gross" && s.art != "kaputt" && s.art != "warte") ||
      (!s.signal.empty() && s.art != "warte"))
    return fehler(a, 400, "Die Störung ist ungültig.");
  std::lock_guard l(mu_);
  stoerungen_.push_back(std::move(s));
  antworte(a, 200, Objekt::object());
}

bool Dienst::stoere(const httplib::Request& q, httplib::Response& a) {
  std::unique_lock l(mu_);
  auto it = std::find_if(stoerungen_.begin(), stoerungen_.end(), [&](const Stoerung& s) {
    // Path and method must match exactly; an empty method matches any. Faults bound to a message
    // kind are left to halteSignal, because that needs the body, which is not read yet at this
    // point.
    return s.signal.empty() && s.pfad == q.path && (s.methode.empty() || s.methode == q.method);
  });
  if (it == stoerungen_.end()) return false;
  // Copied because the entry may be erased in the next line. With "anzahl" 2 the first two
  // matching requests are hit and the third passes.
  Stoerung s = *it;
  if (--it->anzahl == 0) stoerungen_.erase(it);
  if (s.art == "warte") {
    // No answer for a while, then the request is handled as usual.
    auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ms);
    // Gives up the mutex during the delay, so other requests go on. Notifications about mailboxes
    // do not shorten it, only the stop does.
    cv_.wait_until(l, bis, [&] { return stopp_; });
    return false;
  }
  l.unlock();
  a.status = s.status;
  if (!s.ort.empty()) a.set_header("Location", s.ort);
  if (s.art == "gross") {
    // Well-formed JSON whose workshop name has `groesse` characters, 5242880 by default.
    a.set_content("{\"zustand\":\"WARTET\",\"werkstatt\":\"" + std::string(s.groesse, 'x') + "\"}",
                  "application/json");
  } else if (s.art == "kaputt") {
    // Breaks off after the comma, so a parser must fail on it.
    a.set_content("{\"zustand\":\"WARTET\",", "application/json");
  } else if (!s.koerper.empty()) {
    a.set_content(s.koerper, "application/json");
  }
  return true;
}

void Dienst::halteSignal(const httplib::Request& q) {
  auto k = koerper(q);
  if (!k) return;
  const std::string art = text(*k, "art");
  std::unique_lock l(mu_);
  // The first fault whose kind and path both fit is used; the method is not compared.
  auto it = std::find_if(stoerungen_.begin(), stoerungen_.end(),
                         [&](const Stoerung& s) { return !s.signal.empty() && s.signal == art && s.pfad == q.path; });
  if (it == stoerungen_.end()) return;
  // Read before the erase below, which makes `it` invalid.
  auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(it->ms);
  if (--it->anzahl == 0) stoerungen_.erase(it);
  cv_.wait_until(l, bis, [&] { return stopp_; });
}

}  // namespace tandril::dienst
