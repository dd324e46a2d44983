/*
 * Turns session operations into HTTP requests with JSON bodies and turns the replies into typed
 * results or errors with a German message. Small body structs and their field lists feed the JSON
 * encoder; the requests go through `anfrage`, with `hole` on top where a reply has to be decoded.
 * Registration must succeed first, because it stores the key that `anfrage` attaches to later
 * agent calls. That key is the state the operations change and share, and it is read and written
 * under a mutex.
 */
#include "vl/client.h"

#include <cstdio>

#include "vl/transport.h"
#include "vl/zeiten.h"

namespace tandril::vl {

namespace {

// Request and reply bodies that only this file knows.
struct AnmeldeKoerper {
  Programm programm;
};
struct EinwilligungsKoerper {
  bool erlaubt = false;
  std::optional<bool> steuern;  // only with consent
};
struct SignalKoerper {
  std::string art;
  basis::RohJson daten;
};
struct EreignisKoerper {
  std::string art;
  basis::Objekt details;
};
struct EndeKoerper {
  std::string grund;
};
struct HardwareKoerper {
  basis::Objekt bericht;
};
struct FehlerAntwort {
  std::string error;
};

}  // namespace
}  // namespace tandril::vl

namespace tandril::basis {
using namespace tandril::vl;
// A specialization has to be declared before the first encode or decode that would instantiate it,
// so these stand ahead of the client code.
template <>
struct Felder<AnmeldeKoerper> {
  static constexpr auto liste = std::tuple{feld("programm", &AnmeldeKoerper::programm)};
};
template <>
struct Felder<EinwilligungsKoerper> {
  static constexpr auto liste = std::tuple{feld("erlaubt", &EinwilligungsKoerper::erlaubt),
                                           feld("steuern", &EinwilligungsKoerper::steuern, Leer::Weglassen)};
};
template <>
struct Felder<SignalKoerper> {
  static constexpr auto liste = std::tuple{feld("art", &SignalKoerper::art), feld("daten", &SignalKoerper::daten)};
};
template <>
struct Felder<EreignisKoerper> {
  static constexpr auto liste = std::tuple{feld("art", &EreignisKoerper::art),
                                           feld("details", &EreignisKoerper::details, Leer::Weglassen)};
};
template <>
struct Felder<EndeKoerper> {
  static constexpr auto liste = std::tuple{feld("grund", &EndeKoerper::grund)};
};
template <>
struct Felder<HardwareKoerper> {
  static constexpr auto liste = std::tuple{feld("bericht", &HardwareKoerper::bericht)};
};
template <>
struct Felder<FehlerAntwort> {
  static constexpr auto liste = std::tuple{feld("error", &FehlerAntwort::error)};
};
}  // namespace tandril::basis

namespace tandril::vl {

// Errors without an HTTP reply carry status 0 and land in the default branch, as do statuses such
// as 429 or 500.
bool Endgueltig(const Fehler& f) {
  switch (f.Status) {
    case 401:
    case 403:
    case 404:
    case 409:
    case 410:
      return true;
    default:
      return false;
  }
}

// A transport has one limit for all its requests. The poll gets its own, since by default the
// ordinary 20 seconds would cut off a wait that may last up to 40.
Client::Client(ziel::Ziel ziel, std::string version)
    : ziel_(std::move(ziel)),
      kennung_("Velkor-Tandril/" + version),
      http_(std::make_unique<Transport>(AnfrageLimit())),
      langPoll_(std::make_unique<Transport>(LangPollLimit())) {}

// Defined here because `Transport` is incomplete in the header and `unique_ptr` needs the full
// type to delete it.
Client::~Client() = default;

// Returns a copy made under the lock, as `MeldeAn` may replace the string while another task reads
// it.
std::string Client::Agent() const {
  std::lock_guard l(mu_);
  return agent_;
}

// The "/agent/" in this path is what `anfrage` looks for before adding the key, so the two must
// change together.
std::string Client::agentAdresse(const char* name) const {
  return ziel_.Basis + "/api/public/tandril/agent/" + name;
}

Erfolg Client::anfrage(const basis::Kontext& ctx, Transport& http, const char* methode,
                       const std::string& adresse, const std::string& koerper, std::string* antwort) {
  std::vector<std::string> kopf{"Accept: application/json", "User-Agent: " + kennung_};
  if (!koerper.empty()) kopf.push_back("Content-Type: application/json");
  // Before registration the key is empty and an agent request goes out without the Authorization
  // header.
  if (adresse.find("/agent/") != std::string::npos) {
    // The agent key goes only to agent addresses, never to the invitation address.
    if (auto agent = Agent(); !agent.empty()) kopf.push_back("Authorization: Bearer " + agent);
  }
  auto r = http.Fuehre(ctx, methode, adresse, kopf, koerper);
  if (!r) {
    const auto& f = r.error();
    // Advice about the internet connection would mislead for a malformed address, so only the
    // plain text is passed on.
    if (f.Adresse) return std::unexpected(Fehler{0, f.Text, f.Text});
    return std::unexpected(Fehler{
        0, "Die Werkstatt ist gerade nicht erreichbar. Bitte prüfen Sie Ihre Internetverbindung. (" + f.Text + ")",
        f.Text});
  }
  if (r->Status < 300) {
    if (antwort) *antwort = std::move(r->Koerper);
    return {};
  }
  std::string text;
  // An undecodable body or an empty `error` leaves `text` empty. A 502 with an HTML page thus ends
  // as "Die Werkstatt hat die Anfrage abgelehnt (502)."
  if (auto f = basis::Dekodiere<FehlerAntwort>(r->Koerper)) text = std::move(f->error);
  if (text.empty()) {
    char puffer[96];
    std::snprintf(puffer, sizeof puffer, "Die Werkstatt hat die Anfrage abgelehnt (%ld).", r->Status);
    text = puffer;
  }
  return std::unexpected(Fehler{static_cast<int>(r->Status), std::move(text), {}});
}

template <class T>
Ergebnis<T> Client::hole(const basis::Kontext& ctx, Transport& http, const char* methode,
                         const std::string& adresse, const std::string& koerper) {
  std::string antwort;
  if (auto r = anfrage(ctx, http, methode, adresse, koerper, &antwort); !r) return std::unexpected(r.error());
  auto wert = basis::Dekodiere<T>(antwort);
  // The service did accept the request here, but status 0 marks the unreadable reply, so
  // `Endgueltig` is false for it.
  if (!wert) return std::unexpected(Fehler{0, wert.error(), {}});
  return std::move(*wert);
}

Ergebnis<Stand> Client::Stand(const basis::Kontext& ctx) {
  // Inside the class `Stand` names this method, hence the qualified type.
  return hole<vl::Stand>(ctx, *http_, "GET", ziel_.Einladung(), {});
}

Ergebnis<Anmeldung> Client::MeldeAn(const basis::Kontext& ctx, const Programm& programm) {
  auto r = hole<Anmeldung>(ctx, *http_, "POST", ziel_.Einladung() + "/anmelden",
                           basis::Kodiere(AnmeldeKoerper{programm}));
  if (!r) return r;
  // Rejecting an empty key keeps the rule that an empty `agent_` means not registered.
  if (r->AgentSchluessel.empty()) return std::unexpected(Fehler{0, "Die Werkstatt hat keine Sitzung bestätigt.", {}});
  // Locked only after the reply has arrived, so other tasks can read the key while the request
  // runs.
  std::lock_guard l(mu_);
  agent_ = r->AgentSchluessel;
  return r;
}

Erfolg Client::Einwilligung(const basis::Kontext& ctx, bool erlaubt, bool steuern) {
  // A refusal drops `steuern` whatever the caller passed: (false, true) sends just `erlaubt` as
  // false.
  EinwilligungsKoerper k{erlaubt, erlaubt ? std::optional<bool>(steuern) : std::nullopt};
  return anfrage(ctx, *http_, "POST", agentAdresse("einwilligung"), basis::Kodiere(k), nullptr);
}

Ergebnis<Postfach> Client::Hole(const basis::Kontext& ctx, std::int64_t nach) {
  // With `nach` 17 the address ends in "signal?nach=17"; `Sende` posts to the same path without
  // the query.
  return hole<Postfach>(ctx, *langPoll_, "GET", agentAdresse("signal") + "?nach=" + std::to_string(nach), {});
}

Erfolg Client::Sende(const basis::Kontext& ctx, const std::string& art, const basis::RohJson& daten) {
  return anfrage(ctx, *http_, "POST", agentAdresse("signal"), basis::Kodiere(SignalKoerper{art, daten}), nullptr);
}

Erfolg Client::Ereignis(const basis::Kontext& ctx, const std::string& art, const basis::Objekt& details) {
  return anfrage(ctx, *http_, "POST", agentAdresse("ereignis"), basis::Kodiere(EreignisKoerper{art, details}),
                 nullptr);
}

Erfolg Client::Beende(const basis::Kontext& ctx, const std::string& grund) {
  // `agent_` is never cleared once set, so a key seen here is still there when `anfrage` reads it
  // again.
  if (Agent().empty()) return {};
  return anfrage(ctx, *http_, "POST", agentAdresse("beenden"), basis::Kodiere(EndeKoerper{grund}), nullptr);
}

Erfolg Client::Hardware(const basis::Kontext& ctx, const basis::Objekt& bericht) {
  // Unlike `Beende`, this sends the request even while no key is held.
  return anfrage(ctx, *http_, "POST", agentAdresse("hardware"), basis::Kodiere(HardwareKoerper{bericht}), nullptr);
}

}  // namespace tandril::vl
